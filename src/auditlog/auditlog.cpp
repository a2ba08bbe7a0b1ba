/*
 * Writes audit messages to the system log and to the blackbox, each used only if both the enabled
 * modes and the caller ask for it. A blackbox message gets a GUID, is split into pieces that fit
 * one record, and each piece is logged under a code type that is registered just before. Library,
 * class and feeder must be set up in that order; m_ready tells whether this worked, and the class
 * number and feeder handle are shared by all later calls. A failed registration clears m_ready,
 * and the next write then repeats the whole setup.
 */
#include "src/auditlog/auditlog.h"

#include "common/src/global.h"
#include "common/src/inerttext.h"
#include "common/src/logger.h"
#include "src/auditlog/systemlog.h"

#include <QStringList>
#include <cstring>

const char* const CAuditLog::BB_CLASS_ZQOXU = "OXU";

namespace {

constexpr int kRecordSize = 976;
constexpr unsigned kFeederFlags = 1u << 25;
constexpr uint8_t kCodeFlags = 0x84;
constexpr uint8_t kFieldFlags = 0x0C;  // added to the code descriptor's flags
constexpr int kInvalidHandle = 5;
// Room for the GUID and the text piece of one record together; the flag bytes
// and the zero bytes fit in what is left of the 976.
constexpr int kPieceRoom = 971;
const char kSystemLogIdentity[] = "auditLog";

// Describes the record logToBlackbox builds for installation data: two flag bytes, then two
// zero-terminated texts, which have size 0 here. An entry's index becomes its field number, so
// order and sizes must change together with that method.
const CAuditLog::ZqpuxField kInstallationFields[] = {
    {2, 2, "Installation Flags"},
    {1, 0, "Installation GUID"},
    {1, 0, "Installation Data"},
};
// Event records carry no flag bytes, so their layout starts with the GUID.
const CAuditLog::ZqpuxField kEventFields[] = {
    {1, 0, "Installation GUID"},
    {1, 0, "Event Data"},
};

// Tests the code of a BbInitData record, not the result code a caller passes to write(). It
// selects the layout that begins with flag bytes.
bool isInstallationCode(int code)
{
    return code == 1 || code == 6 || code == 7 || code == 8;
}

// strncpy adds no zero when the source fills the whole count. The memset and the count of 87 keep
// the last byte zero, and longer texts are cut.
void copyText(char (&target)[88], const char* text)
{
    std::memset(target, 0, sizeof target);
    std::strncpy(target, text, sizeof target - 1);  // 87 characters, byte 95 stays zero
}

}  // namespace

CAuditLog::CAuditLog()
{
    checkPreReqs();
}

CAuditLog::~CAuditLog()
{
    cleanup();
}

CAuditLog* CAuditLog::processWriter()
{
    // Never destroyed: the feeder stays registered until the process ends.
    static CAuditLog* const writer = new CAuditLog;
    return writer;
}

// Codes above 2 have no suffix, so the message is then the bare component name.
QString CAuditLog::resultSuffix(int code)
{
    if (code == 0)
        return QStringLiteral(" Installation Success");
    if (code < 0)
        return QStringLiteral(" Installation Failed");
    if (code == 1)
        return QStringLiteral(" Installation Success, Reboot Required");
    if (code == 2)
        return QStringLiteral(" Installation not needed, Upto Date");
    return QString();
}

// Returns nullptr for an unknown type, which is why logToBlackbox tests the pointer it picks. The
// description points to a string literal and needs no release. Each new record starts
// unregistered.
std::unique_ptr<CAuditLog::BbInitData> CAuditLog::generateBbInitData(CodeType type)
{
    const char* description = nullptr;
    int severity = 0;
    switch (type) {
    case CODE_COMPONENT_INSTALLATION_LOGS:
        severity = 5;
        description = "OXU Component Installation Logs";
        break;
    case CODE_INFORMATION_LOGS:
        severity = 3;
        description = "OXU Information Logs";
        break;
    case CODE_WARNING_EVENT:
        severity = 2;
        description = "OXU Warning Event";
        break;
    case CODE_CRITICAL_EVENT:
        severity = 1;
        description = "OXU Critical Event";
        break;
    case CODE_ONDEMAND_LOGS:
        severity = 5;
        description = "OXU OnDemand Logs";
        break;
    case CODE_SERVICE_LOGS:
        severity = 5;
        description = "OXU Service Logs";
        break;
    case CODE_INSTALLER_LOGS:
        severity = 5;
        description = "OXU Installer Logs";
        break;
    default:
        return nullptr;
    }
    auto record = std::make_unique<BbInitData>();
    record->severity = severity;
    record->description = description;
    record->code = static_cast<int>(type);
    record->registered = false;
    return record;
}

// Tells a reader how pieces belong together. Three pieces get 1, 2, 3; a single piece gets 3,
// because the test for the last piece comes before the one for the first. A number beyond the
// count gives 0.
int CAuditLog::getFlagValue(int pieceNumber, int pieceCount)
{
    if (pieceNumber > pieceCount)
        return 0;
    if (pieceNumber == pieceCount)
        return 3;
    if (pieceNumber == 1)
        return 1;
    return 2;
}

// The severity fills the lower four bits of severityAndType. The upper four stay 0 here and
// receive the field type in uploadFieldDescriptors, which starts from this descriptor.
BLACKBOX_CODE_DESCRIPTOR CAuditLog::codeDescriptor(const BbInitData& record, int classNumber)
{
    BLACKBOX_CODE_DESCRIPTOR d;
    std::memset(&d, 0, sizeof d);
    d.flags = kCodeFlags;
    d.classNumber = static_cast<uint8_t>(classNumber);
    d.code = static_cast<uint8_t>(record.code);
    d.field = 0;
    d.severityAndType = static_cast<uint8_t>(record.severity & 0x0F);
    d.size = 0;
    d.one = 1;
    d.reserved = 0;
    copyText(d.text, record.description);
    return d;
}

// The limit counts UTF-8 bytes, not characters, since the blackbox record is limited in bytes.
// Joined in order, the pieces give the text again. An empty text yields one empty piece, so a
// record is still written for it.
QStringList CAuditLog::splitPieces(const QString& text, int maxBytes)
{
    const QByteArray utf8 = text.toUtf8();
    QStringList pieces;
    if (utf8.isEmpty()) {
        pieces.append(QString());
        return pieces;
    }
    // A room too small for one character would never advance.
    const int room = qMax(maxBytes, 4);
    int at = 0;
    while (at < utf8.size()) {
        // With a room of 4, "abcéd" takes six bytes, and byte 4 is the second half of the é. The
        // end moves back to 3, giving "abc" and then "éd".
        int end = qMin(at + room, utf8.size());
        // Back off over continuation bytes so no character is cut.
        while (end < utf8.size() && end > at && (static_cast<unsigned char>(utf8.at(end)) & 0xC0) == 0x80)
            --end;
        pieces.append(QString::fromUtf8(utf8.mid(at, end - at)));
        at = end;
    }
    return pieces;
}

// Used by the constructor and again whenever a write finds the blackbox not ready. It replaces all
// seven code records, so each one counts as unregistered afterwards.
void CAuditLog::checkPreReqs()
{
    CSystemLogSink::current()->open(QByteArray(kSystemLogIdentity), 
                                      CSystemLogSink::OPTION_PID | CSystemLogSink::OPTION_CONS
                                          | CSystemLogSink::OPTION_NDELAY,
                                      CSystemLogSink::FACILITY_LOCAL1);
    m_pCriticalBbInitData = generateBbInitData(CODE_CRITICAL_EVENT);
    m_pWarningBbInitData = generateBbInitData(CODE_WARNING_EVENT);
    m_pInfoBbInitData = generateBbInitData(CODE_INFORMATION_LOGS);
    m_pComponentBbInitData = generateBbInitData(CODE_COMPONENT_INSTALLATION_LOGS);
    m_pOnDemandBbInitData = generateBbInitData(CODE_ONDEMAND_LOGS);
    m_pServiceBbInitData = generateBbInitData(CODE_SERVICE_LOGS);
    m_pInstallerBbInitData = generateBbInitData(CODE_INSTALLER_LOGS);
    blackboxInit();
}

bool CAuditLog::initializeBlackboxLib()
{
    return InitializeBlackboxLibrary();
}

void CAuditLog::terminateBlackboxLib()
{
    TerminateBlackboxLibrary();
}

// -1 means failure and leaves m_classNumber as it was. The number is needed for the feeder
// registration and goes into every descriptor.
int CAuditLog::allocateClass()
{
    const int result = AllocateBlackboxClass(BB_CLASS_ZQOXU);
    if (result == -1) {
        OXU_LOG(LOG_INFO, QStringLiteral("AllocateBlackboxClass failed"));
        OXU_LOG(LOG_ERROR, QStringLiteral("ZQOXU Allocation class Failed"));
        return -1;
    }
    m_classNumber = result;
    return 0;
}

// Needs the class number from allocateClass. On success the call has stored the handle that all
// later blackbox calls use.
int CAuditLog::registerWithFeeder()
{
    const int result = RegisterBlackboxFeeder(BB_CLASS_ZQOXU, static_cast<unsigned>(m_classNumber), kFeederFlags,
                                              kRecordSize, &m_feederHandle);
    if (result != 0) {
        OXU_LOG(LOG_INFO, QStringLiteral("RegisterBlackboxFeeder failed %1").arg(result));
        OXU_LOG(LOG_INFO, QStringLiteral("Feeder Registration failed %1").arg(m_feederHandle));
        return result;
    }
    return 0;
}

int CAuditLog::unregisterWithFeeder()
{
    // A zero handle means no feeder was registered; there is nothing to undo, and that counts as
    // success.
    if (m_feederHandle == 0)
        return 0;
    const int result = UnregisterBlackboxFeeder(static_cast<unsigned>(m_feederHandle));
    if (result != 0)
        OXU_LOG(LOG_INFO, QStringLiteral("UnregisterBlackboxFeeder failed %1").arg(result));
    return result;
}

// Each step needs the one before it, so the first failure ends the setup. m_ready is set only
// after the last step.
void CAuditLog::blackboxInit()
{
    if (!initializeBlackboxLib()) {
        OXU_LOG(LOG_INFO, QStringLiteral("InitBlackboxLibrary failed"));
        OXU_LOG(LOG_ERROR, QStringLiteral("Initialize blackbox lib failed"));
        return;
    }
    if (allocateClass() != 0)
        return;
    if (registerWithFeeder() != 0)
        return;
    m_ready = true;
}

int CAuditLog::describeCode(const BLACKBOX_CODE_DESCRIPTOR& descriptor)
{
    const int result = DescribeBlackboxCode(m_feederHandle, static_cast<int>(sizeof descriptor), &descriptor);
    if (result != 0)
        OXU_LOG(LOG_INFO, QStringLiteral("DescribeBlackboxCode failed %1").arg(result));
    return result;
}

// LogBlackboxData takes no code, only handle, data and size. The code set here is what the
// feeder's next record goes under, so it must be set before each record of another type.
int CAuditLog::setZqoxuCode(const BbInitData& record)
{
    const int result = SetBlackboxFeederCode(static_cast<unsigned>(m_feederHandle), static_cast<unsigned>(record.code));
    if (result != 0)
        OXU_LOG(LOG_INFO, QStringLiteral("SetBlackboxFeederCode failed %1").arg(result));
    return result;
}

// The field layout must match the bytes logToBlackbox writes for the same code type.
bool CAuditLog::describeFieldDescriptor(const BLACKBOX_CODE_DESCRIPTOR& descriptor, const BbInitData& record)
{
    if (isInstallationCode(record.code))
        return uploadFieldDescriptors(descriptor, kInstallationFields,
                                      static_cast<int>(sizeof kInstallationFields / sizeof kInstallationFields[0]));
    return uploadFieldDescriptors(descriptor, kEventFields,
                                  static_cast<int>(sizeof kEventFields / sizeof kEventFields[0]));
}

// Each field descriptor starts as a copy of the code descriptor, which gives it the same class and
// code; the parts that differ are then overwritten. The first rejected field ends the upload with
// false.
bool CAuditLog::uploadFieldDescriptors(const BLACKBOX_CODE_DESCRIPTOR& descriptor, const ZqpuxField* fields,
                                       int count)
{
    for (int i = 0; i < count; ++i) {
        BLACKBOX_FIELD_DESCRIPTOR field;
        std::memcpy(static_cast<BLACKBOX_DESCRIPTOR*>(&field), &descriptor, sizeof descriptor);
        // 0x84 with 0x0C added gives 0x8C.
        field.flags = static_cast<uint8_t>(descriptor.flags | kFieldFlags);
        field.field = static_cast<uint8_t>(i);
        // Severity in the lower half, field type in the upper: severity 5 with type 2 gives 0x25,
        // with type 1 it gives 0x15.
        field.severityAndType = static_cast<uint8_t>((descriptor.severityAndType & 0x0F) | ((fields[i].type & 0x0F) << 4));
        field.size = static_cast<uint8_t>(fields[i].size);
        field.one = 1;
        field.reserved = 0;
        copyText(field.text, fields[i].name);
        if (!uploadSingleFieldDescriptor(field))
            return false;
    }
    return true;
}

// An invalid handle is answered by allocating the class and registering the feeder again, followed
// by one more try. The descriptor is not const because its class number has to be renewed for
// that. If the class can't be allocated, the first error stands and the result is false.
bool CAuditLog::uploadSingleFieldDescriptor(BLACKBOX_FIELD_DESCRIPTOR& descriptor)
{
    int result = DescribeBlackboxField(m_feederHandle, static_cast<int>(sizeof descriptor), &descriptor);
    if (result == kInvalidHandle) {
        OXU_LOG(LOG_INFO, QStringLiteral("UploadFieldDescriptor: Invalid handle; calling InitFeeders"));
        m_feederHandle = -1;
        if (allocateClass() == 0) {
            if (registerWithFeeder() != 0)
                return false;
            descriptor.classNumber = static_cast<uint8_t>(m_classNumber);
            result = DescribeBlackboxField(m_feederHandle, static_cast<int>(sizeof descriptor), &descriptor);
        }
    }
    if (result != 0) {
        OXU_LOG(LOG_INFO, QStringLiteral("UploadFieldDescriptor: DescribeBlackboxField failed %1").arg(result));
        return false;
    }
    return true;
}

// Describes the code, then its fields, then makes it the feeder's current code; a failing step
// skips the rest. On failure m_ready is cleared so that the next write sets everything up again.
// The registered mark is not taken back, so a record type that was registered earlier is still
// tried.
void CAuditLog::registerCodeType(BbInitData& record)
{
    const BLACKBOX_CODE_DESCRIPTOR descriptor = codeDescriptor(record, m_classNumber);
    bool ok = describeCode(descriptor) == 0;
    if (ok)
        ok = describeFieldDescriptor(descriptor, record);
    if (ok)
        ok = setZqoxuCode(record) == 0;
    if (ok) {
        record.registered = true;
        return;
    }
    m_ready = false;
    if (!record.registered)
        OXU_LOG(LOG_WARN, QStringLiteral("Describe code failed."));
}

// Returns 0 only if the blackbox took the record. The result code is read in two ways: for an
// event it gives the seriousness, otherwise it names the kind of log.
int CAuditLog::logToBlackbox(int code, const QString& piece, const QString& guid, int pieceNumber, int pieceCount,
                             bool isEvent)
{
    QByteArray record;
    // The two bytes form the "Installation Flags" field: a zero, then the position of the piece.
    if (!isEvent) {
        record.append('\0');
        record.append(static_cast<char>(getFlagValue(pieceNumber, pieceCount)));
    }
    record.append(guid.toUtf8());
    record.append('\0');
    record.append(piece.toUtf8());
    record.append('\0');

    BbInitData* chosen = nullptr;
    QString failure;
    // Stays 1 when no record type is chosen or registration fails. An event code above 2 matches
    // no branch and ends this way.
    int result = 1;
    if (isEvent) {
        if (code == 0) {
            chosen = m_pInfoBbInitData.get();
            failure = QStringLiteral("Registering OXU Code Type for success, failed");
            if (!chosen)
                OXU_LOG(LOG_INFO, QStringLiteral("m_pInfoBbInitData is NULL"));
        } else if (code < 0) {
            chosen = m_pCriticalBbInitData.get();
            failure = QStringLiteral("Registering OXU Code Type for failure, failed");
        } else if (code == 1) {
            chosen = m_pWarningBbInitData.get();
            failure = QStringLiteral("Registering OXU Code Type for non-critical, failed");
        } else if (code == 2) {
            chosen = m_pInfoBbInitData.get();
            failure = QStringLiteral("Registering OXU Code Type for information, failed");
        }
    } else if (code == 1) {
        chosen = m_pComponentBbInitData.get();
        failure = QStringLiteral("Registering OXU Code Type for component configuration log, failed");
    } else if (code == 7) {
        // One code serves two kinds of log; the mode the process runs in decides between service
        // and on-demand.
        if (CGlobal::isAutoMode()) {
            chosen = m_pServiceBbInitData.get();
            failure = QStringLiteral("Registering OXU Code Type for service log, failed");
        } else {
            chosen = m_pOnDemandBbInitData.get();
            failure = QStringLiteral("Registering OXU Code Type for onDemand log, failed");
        }
    } else if (code == 8) {
        chosen = m_pInstallerBbInitData.get();
        failure = QStringLiteral("Registering OXU Code Type for Installer log, failed");
    } else {
        // Any other code goes under component installation, the same type as code 1 but with its
        // own failure text.
        chosen = m_pComponentBbInitData.get();
        failure = QStringLiteral("Registering OXU Code Type for Installation log, failed");
    }

    if (chosen) {
        // Repeated for every record, even a registered type, because another type may have become
        // the feeder's current code in between.
        registerCodeType(*chosen);
        if (chosen->registered)
            result = LogBlackboxData(m_feederHandle, record.constData(), record.size());
        else
            OXU_LOG(LOG_INFO, failure);
    }
    if (result != 0)
        OXU_LOG(LOG_INFO, QStringLiteral("Failed to Logged the Message to Blackbox with error code %1").arg(result));
    return result;
}

// For the event of an installation, the text is replaced by the component name and the outcome;
// the caller's own text goes out in a separate call.
bool CAuditLog::writeToBlackbox(int code, QString text, QString guid, bool isInstall, const QString& componentName,
                                bool isEvent)
{
    if (isEvent && isInstall)
        text = componentName + resultSuffix(code);
    // With a GUID of 36 bytes, 971 - 36 leaves 935 bytes for each piece. Two flag bytes, the GUID,
    // the piece and two zero bytes then make 975, within the limit of 976.
    const QStringList pieces = splitPieces(text, kPieceRoom - guid.toUtf8().size());
    int last = 1;
    for (int i = 0; i < pieces.size(); ++i) {
        last = logToBlackbox(code, pieces.at(i), guid, i + 1, pieces.size(), isEvent);
        OXU_LOG(LOG_INFO, QStringLiteral("The return code from Blackbox is: %1").arg(last));
    }
    return last == 0;
}

// An installation is written as an event with the outcome, followed by the text itself as
// installation data. Both carry the same new GUID, which ties them together. If the event fails,
// the data is not tried. Anything else is a single event with the given text.
bool CAuditLog::writeInstallLog(QString text, int code, const QString& componentName, bool isInstall)
{
    m_guid = CGlobal::generateUUID();
    if (!isInstall)
        return writeToBlackbox(code, text, m_guid, false, componentName, true);
    if (!writeToBlackbox(code, text, m_guid, true, componentName, true))
        return false;
    return writeToBlackbox(code, text, m_guid, false, QString(), false);
}

// Repeats the complete setup and then makes one attempt; a setup that fails again ends it with
// false.
bool CAuditLog::retryWriteToBlackbox(QString text, int code, const QString& componentName, bool isInstall)
{
    checkPreReqs();
    if (!m_ready)
        return false;
    return writeInstallLog(text, code, componentName, isInstall);
}

// The category takes the place of the result code in logToBlackbox: 7 leads to the service or
// on-demand log, 8 to the installer log.
bool CAuditLog::writeLogger(QString text, int category)
{
    if (!m_ready) {
        // Only prepares the next call. Even if the setup works now, this text is not written and
        // false is returned.
        checkPreReqs();
        return false;  // the caller keeps its buffer
    }
    m_guid = CGlobal::generateUUID();
    return writeToBlackbox(category, text, m_guid, false, QString(), false);
}

bool CAuditLog::writeToSystemLog(QString message, int code, LogTo, QString componentName, bool isInstall)
{
    if (isInstall)
        message = componentName + resultSuffix(code);
    // A system-log record is one line: a line feed from outside is shown.
    CSystemLogSink::current()->write(CSystemLogSink::PRIORITY_INFO, CInertText::escaped(message, false).toUtf8());
    return true;
}

// The system log comes first and doesn't depend on the blackbox. When both are asked for, the
// result tells whether the blackbox took the message.
bool CAuditLog::write(QString message, int code, const QString& componentName, bool isInstall, LogMode mode,
                      LogTo logTo)
{
    // A target is used only if its bit is set both in the enabled modes and in the caller's mode.
    // If no bit is left, nothing is written and the result is true.
    const int effective = m_enabledModes & static_cast<int>(mode);
    bool result = true;
    if (effective & LOG_MODE_SYSTEM) {
        result = writeToSystemLog(message, code, logTo, componentName, isInstall);
        if (!result)
            return false;
    }
    if (!(effective & LOG_MODE_BLACKBOX))
        return result;
    if (m_ready) {
        if (writeInstallLog(message, code, componentName, isInstall))
            return true;
        // Tells the two kinds of failure apart. If m_ready is still set, registration held and the
        // write itself failed, so it is not repeated. If registerCodeType cleared it, control
        // falls through to the retry with a new setup.
        if (m_ready) {
            OXU_LOG(LOG_WARN, QStringLiteral("Log to Blackbox failed"));
            return false;
        }
    }
    // Also the road for a writer whose first setup failed, so a blackbox that becomes available
    // later is picked up by the next write.
    if (retryWriteToBlackbox(message, code, componentName, isInstall))
        return true;
    OXU_LOG(LOG_WARN, QStringLiteral("Log to Blackbox failed"));
    return false;
}

void CAuditLog::cleanup()
{
    OXU_LOG(LOG_INFO, QStringLiteral("In cleanup of AuditLog"));
    CSystemLogSink::current()->close();
    // The feeder is unregistered while the library is still initialised. Clearing m_ready keeps a
    // second call from doing this twice.
    if (m_ready) {
        unregisterWithFeeder();
        terminateBlackboxLib();
        m_ready = false;
    }
}
