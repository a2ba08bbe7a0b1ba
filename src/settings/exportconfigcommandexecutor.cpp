// CExportConfigCommandExecutor: the configuration file's writer and reader.
#include "src/settings/exportconfigcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/inerttext.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/executor/command.h"
#include "src/namespaces/risinterface.h"
#include "src/reports/systeminventoryfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes the settings to a text file in which a "[<KEY>]" line is followed by its value line, and
// reads such a file back into entries. execute builds the file text and a console listing side by
// side and hands both to writeAndReport. m_refusedKeys collects the keys that could not be written
// during one run and turns the result into a failure. The reader gets its name and value checks
// from the caller and marks over-long lines, which takeRefusedEntries later sorts out. Writer and
// reader share the line format and the length limit, so a change to one needs the other.
QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

CExportConfigCommandExecutor::CExportConfigCommandExecutor(bool autoMode, bool silent, bool skipSelfUpdateData,
                                                           CRISInterface& risInterface,
                                                           QList<QSharedPointer<CHIntent> > parameters,
                                                           bool backupMode)
    : CCommandExecutor(autoMode, silent, risInterface),
      m_skipSelfUpdateData(skipSelfUpdateData),
      m_backupMode(backupMode),
      m_parameters(std::move(parameters))
{
    // addEntry looks up all its keys in m_codes, so the internal ones are merged in. Where a key
    // is in both tables, the internal code replaces the other.
    QHash<QString, int> internal;
    CCommand::initSetCommandParamHash(m_codes, internal);
    for (auto it = internal.begin(); it != internal.end(); ++it)
        m_codes.insert(it.key(), it.value());
}

// Puts the file in the program's own folder, with the time written using hyphens: 14:07:09 becomes
// 14-07-09. Two exports within one second get the same name, and the later file replaces the
// earlier.
QString CExportConfigCommandExecutor::formConfigFileName()
{
    const QDateTime now = QDateTime::currentDateTime();
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + EXPORT_CONFIG_DEFAULT_FILE_NAME +
           QLatin1Char('_') + now.toString(QStringLiteral("dd-MM-yyyy")) + QLatin1Char('_') +
           now.toString(QStringLiteral("HH-mm-ss")) + QStringLiteral(".dat");
}

bool CExportConfigCommandExecutor::writePrivateFile(const QString& text, const QString& path)
{
    // Made new beside the target and renamed over it, owner-only: a file
    // another user made first under that name, or a link there, is replaced,
    // never written through, and a reader sees the old backup or the new one.
    return replacePlainFile(QFile::encodeName(path), text.toUtf8(), 0600);
}

// Appends a key line and a value line, or nothing at all. A refused key is remembered in
// m_refusedKeys unless its value is blank, which only gives a warning.
void CExportConfigCommandExecutor::addEntry(const QString& key, QString value, QString& fileText)
{
    // Never write what the reader would refuse: a backup must read back.
    const int code = m_codes.value(key.toUpper(), -1);
    // The validator gets a copy, so whatever it does to the text cannot change what is written.
    QString probe = value;
    const QString trimmed = value.trimmed();
    // A line break would split the value over two lines, and a value like "[<MODE>]" would be read
    // as a key; it is tested trimmed because the reader trims lines. The length is counted in
    // UTF-8 bytes, as in the reader, so "é" counts as 2.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) ||
        value.toUtf8().size() > kConfigLineMaxBytes ||
        (trimmed.startsWith(QLatin1String("[<")) && trimmed.endsWith(QLatin1String(">]"))) ||
        !CCommand::validateValuesSetCommandParam(code, probe, true)) {
        // An empty value line is skipped on reading: nothing stored is lost.
        if (trimmed.isEmpty())
            OXU_LOG(LOG_WARN, QStringLiteral("Configuration entry %1 left out: it has no value").arg(key));
        else
            m_refusedKeys.append(key);
        return;
    }
    fileText += QStringLiteral("[<") + key + QStringLiteral(">]\n") + value + QLatin1Char('\n');
}

// The listing gets its line even when the file does not get the entry, so the user still sees the
// stored value. The file receives the value as it is, the listing a quoted form. The label is
// filled with dots to 50 characters: Mode gets 46.
void CExportConfigCommandExecutor::addListed(const QString& key, const QString& label, const QString& value,
                                             QString& fileText, QString& listing, bool exact)
{
    // A value the record does not hold as stored (cut at a zero character,
    // say) is never written as if it were the setting.
    if (exact)
        addEntry(key, value, fileText);
    else
        m_refusedKeys.append(key);
    // One bounded line whatever the value holds.
    listing += QStringLiteral("%1:  %2\n")
                   .arg(label.leftJustified(50, QLatin1Char('.')), CInertText::quoted(value).leftJustified(50));
}

bool CExportConfigCommandExecutor::heldExactly(const QString& ns, const char* member)
{
    return risInterface.selectNSObject(ns).heldExactly(QLatin1String(member));
}

// Gives the words of the options that are set, joined by commas, or None if none is set. An
// unreadable record gives an empty string instead, so that a failed read does not look like "no
// options".
QString CExportConfigCommandExecutor::formForceOptions()
{
    QSharedPointer<CHIntent> record = risInterface.getHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("InstallationOptions"));
    if (!record) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to read InstallationOptions"));
        return QString();
    }
    QStringList words;
    // The two arrays are paired by position, FirmwareOnly with FIRMWARE for instance. A new option
    // needs an entry at the same place in both and a higher loop bound.
    const char* members[] = {"Rewrite", "Downgrade", "FirmwareOnly", "SoftwareOnly"};
    const char* names[] = {"REWRITE", "DOWNGRADE", "FIRMWARE", "SOFTWARE"};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // gb sets ok before the && reads it, so a member that cannot be read counts as not set.
        if (record->gb(QLatin1String(members[i]), ok) && ok)
            words << QLatin1String(names[i]);
    }
    return words.isEmpty() ? QStringLiteral("None") : words.join(QLatin1Char(','));
}

// Works like formForceOptions, except that the member name is also the word written: JVR and WBEM
// set gives "JVR,WBEM".
QString CExportConfigCommandExecutor::formOptionalComponents()
{
    QSharedPointer<CHIntent> record = risInterface.getHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("OptionalComponents"));
    if (!record) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to read OptionalComponents"));
        return QString();
    }
    QStringList words;
    for (const char* m : {"JVR", "SNMP", "WBEM"}) {
        bool ok = false;
        if (record->gb(QLatin1String(m), ok) && ok)
            words << QLatin1String(m);
    }
    return words.isEmpty() ? QStringLiteral("None") : words.join(QLatin1Char(','));
}

// Adds the three reboot settings to the file text and the listing. If the record cannot be read,
// neither gets a line for them.
void CExportConfigCommandExecutor::fillRebootOptions(QString& fileText, QString& listing)
{
    QSharedPointer<CHIntent> record = risInterface.getHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"));
    if (!record) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to read RebootOptions"));
        return;
    }
    bool ok = false;
    const QString action = record->gs(QStringLiteral("Action"), ok);
    const QString message = record->gs(QStringLiteral("RebootMessage"), ok);
    // Cleared so that the test below speaks for the delay alone and not for the text reads before
    // it.
    ok = false;
    int delay = record->gi(QStringLiteral("DelaySeconds"), ok);
    // When the delay cannot be read, a fixed negative number is used and goes through addListed in
    // the same way as a stored one.
    if (!ok)
        delay = -3276890;
    addListed(QStringLiteral("ACTION"), QStringLiteral("RebootAction"), action, fileText, listing,
              record->heldExactly(QStringLiteral("Action")));
    addListed(QStringLiteral("REBOOTMESSAGE"), QStringLiteral("RebootMessage"), message, fileText, listing,
              record->heldExactly(QStringLiteral("RebootMessage")));
    addListed(QStringLiteral("REBOOTDELAY"), QStringLiteral("RebootDelay"), QString::number(delay), fileText, listing,
              record->heldExactly(QStringLiteral("DelaySeconds")));
}

int CExportConfigCommandExecutor::exportSystemInventoryNS()
{
    return CSystemInventoryFile::exportSystemInventoryNS(risInterface);
}

// Returns 1 if the file could not be written, RC_COMMAND_NOT_ALLOWED if it was written but lacks
// refused keys, and 0 otherwise. The listing is printed only after the write has worked.
int CExportConfigCommandExecutor::writeAndReport(const QString& text, const QString& listing, const QString& path)
{
    if (!writePrivateFile(text, path)) {
        printUserMessage(QStringLiteral("Failed to export: Unable to create %1 file").arg(path), true, true, MSG_ERROR, 0);
        return 1;
    }
    printUserMessage(listing, false, true, MSG_INFO, 0);
    printUserMessage(QStringLiteral("Exported to %1 successfully").arg(path), true, true, MSG_INFO, 0);
    // The rest of the file is written; a value left out still fails the export.
    for (const QString& key : m_refusedKeys)
        printUserMessage(QStringLiteral("Configuration key %1 not exported: its stored value would not read back").arg(key),
                         true, true, MSG_ERROR, 0);
    return m_refusedKeys.isEmpty() ? 0 : int(RC_COMMAND_NOT_ALLOWED);
}

// Adds the self-update state to the file text only; these entries do not show in the console
// listing.
void CExportConfigCommandExecutor::addSelfUpdateEntries(bool selfUpdate, QString& text)
{
    const QString& R = ZQTOOLS_NS;
    const QString& S = ZQTOOLS_SETTINGS_NS;
    CRISInterface& ri = risInterface;
    // These members appear only once a self-update wrote them: an absent
    // one is left out rather than failing the backup.
    auto text_ = [&](const QString& ns, const char* member) {
        return ri.hasMember(ns, QLatin1String(member)) ? ri.getString(ns, QLatin1String(member)) : QString();
    };
    auto has = [&](const QString& ns, const char* member) { return ri.hasMember(ns, QLatin1String(member)); };
    // A text the record does not hold as stored is named, not written.
    auto textEntry = [&](const QString& key, const QString& ns, const char* member) {
        if (!has(ns, member))
            return;
        // Comes after the presence test on purpose: an absent member is passed over silently,
        // while one that is present but not held exactly is named and fails the export.
        if (!heldExactly(ns, member)) {
            m_refusedKeys.append(key);
            return;
        }
        QString value = text_(ns, member);
        // The baseline address may carry a login, which is masked before the address goes into the
        // file.
        if (key == QLatin1String("BASELINEURI"))
            CGlobal::maskUsernameAndPassword(value);
        addEntry(key, value, text);
    };
    // Outside backup mode execute calls this only when the self-update flag is set, so the fixed
    // true matches the stored value.
    addEntry(QStringLiteral("ISSELFUPDATE"), m_backupMode ? boolText(selfUpdate) : QStringLiteral("true"), text);
    textEntry(QStringLiteral("OXUCOMPNAME"), R, "OXUCompName");
    textEntry(QStringLiteral("SELFUPDATESTATUS"), R, "SelfUpdateStatus");
    textEntry(QStringLiteral("OPERATIONREQUESTOR"), R, "OperationRequestor");
    // Numbers and flags are turned into text here, so they need the presence test but not the
    // check for exactly held text.
    if (has(R, "ZQPUXPID"))
        addEntry(QStringLiteral("ZQPUXPID"), QString::number(ri.getInteger(R, QStringLiteral("ZQPUXPID"))), text);
    textEntry(QStringLiteral("REQUESTSTATUS"), S, "RequestStatus");
    textEntry(QStringLiteral("BASELINEVERSION"), S, "UriBaselineVersion");
    textEntry(QStringLiteral("BASELINEURI"), S, "UriBaseline");
    textEntry(QStringLiteral("INSTALLSTAGEOCCURREDMODE"), S, "InstallOrStageOccurredViaMode");
    textEntry(QStringLiteral("VERIFY"), R, "Verify");
    if (has(S, "DirectDeploy"))
        addEntry(QStringLiteral("DirectDeploy"), boolText(ri.getBool(S, QStringLiteral("DirectDeploy"))), text);
}

// The result is that of the settings file alone; trouble with the inventory afterwards is only
// logged.
int CExportConfigCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    QString path;
    // Only the first parameter is looked at. If it is not FILENAME or has no value, the default
    // name is used.
    if (!m_parameters.isEmpty() && m_parameters.first()) {
        bool ok = false;
        const QString name = m_parameters.first()->gs(QStringLiteral("parameter_name"), ok);
        const QString value = m_parameters.first()->gs(QStringLiteral("parameter_value"), ok);
        if (name == QLatin1String("FILENAME") && !value.isEmpty())
            path = value;
    }
    if (path.isEmpty())
        path = formConfigFileName();
    // Without this, a second run on the same object would report the refused keys of the first.
    m_refusedKeys.clear();

    const QString& R = ZQTOOLS_NS;
    const QString& S = ZQTOOLS_SETTINGS_NS;
    CRISInterface& ri = risInterface;
    const bool selfUpdate = ri.getBool(R, QStringLiteral("IsSelfUpdate"));
    // A backup takes the self-update data in any case, so the skip flag has a say only in a plain
    // export, and only while a self-update is recorded.
    const bool withSelfUpdate = m_backupMode || (selfUpdate && !m_skipSelfUpdateData);
    QString text;
    if (withSelfUpdate)
        addSelfUpdateEntries(selfUpdate, text);
    QString listing = QStringLiteral("Exporting configuration setting to %1\n").arg(path);
    // Values put together here from flags and numbers go without the last argument.
    // StagingDirectory and Mode are stored texts, so they bring the answer of heldExactly along.
    addListed(QStringLiteral("FORCE"), QStringLiteral("ForceOptions"), formForceOptions(), text, listing);
    fillRebootOptions(text, listing);
    // This is a test for contained text, so a longer version such as 2.3.5-1 also leaves the
    // staging directory out of both the file and the listing.
    if (!ri.getString(R, QStringLiteral("ServiceVersion")).contains(QLatin1String("2.3.5")))
        addListed(QStringLiteral("STAGINGDIRECTORY"), QStringLiteral("StagingDirectory"),
                  ri.getString(R, QStringLiteral("StagingDirectory")), text, listing,
                  heldExactly(R, "StagingDirectory"));
    addListed(QStringLiteral("SAVELOGS"), QStringLiteral("SaveLogs"), boolText(ri.getBool(S, QStringLiteral("SaveLogs"))),
              text, listing);
    addListed(QStringLiteral("TPMBYPASSFLAG"), QStringLiteral("TpmByPassFlag"),
              boolText(ri.getBool(S, QStringLiteral("TpmByPassFlag"))), text, listing);
    addListed(QStringLiteral("POLLINGINTERVALINMINUTES"), QStringLiteral("PollingIntervalInMinutes"),
              QString::number(ri.getInteger(R, QStringLiteral("PollingIntervalInMinutes"))), text, listing);
    addListed(QStringLiteral("IGNOREWARNINGS"), QStringLiteral("IgnoreWarnings"),
              boolText(ri.getBool(S, QStringLiteral("IgnoreWarnings"))), text, listing);
    addListed(QStringLiteral("OPTIONALCOMPONENTS"), QStringLiteral("OptionalComponents"), formOptionalComponents(), text,
              listing);
    addListed(QStringLiteral("MODE"), QStringLiteral("Mode"), ri.getString(R, QStringLiteral("Mode")), text, listing,
              heldExactly(R, "Mode"));
    addListed(QStringLiteral("STAGERETRYCOUNT"), QStringLiteral("StageRetryCount"),
              QString::number(ri.getInteger(S, QStringLiteral("StageRetryCount"))), text, listing);
    addListed(QStringLiteral("ENABLEKELQUEUEDUPDATES"), QStringLiteral("EnableKelQueuedUpdates"),
              boolText(ri.getBool(S, QStringLiteral("EnableKelQueuedUpdates"))), text, listing);
    addListed(QStringLiteral("REBOOTALLOWED"), QStringLiteral("RebootAllowed"),
              boolText(ri.getBool(S, QStringLiteral("RebootAllowed"))), text, listing);

    const int result = writeAndReport(text, listing, path);
    if (withSelfUpdate) {
        OXU_LOG(LOG_INFO, QStringLiteral("Exporting system inventory content"));
        // Starts as a failure, so an exception from the export ends in the error branch below.
        int exported = 1;
        try {
            exported = exportSystemInventoryNS();
        } catch (const std::exception& e) {
            // The settings file is written; a missing inventory only loses the inventory.
            OXU_LOG(LOG_ERROR, QString::fromUtf8(e.what()));
        }
        if (exported != 0)
            OXU_LOG(LOG_ERROR, QStringLiteral("Failed to export system inventory content"));
        else
            OXU_LOG(LOG_INFO, QStringLiteral("Successfully exported system inventory content"));
    }
    return result;
}

namespace {

// What a refused value shows in the log: masked, then cut short.
QString shownValue(const QString& value)
{
    constexpr int kShown = 80;
    QString shown = value;  // a baseline address may carry credentials
    // A value of up to 80 characters can be masked whole, since no cut can break up its login.
    if (shown.size() <= kShown) {
        CGlobal::maskUsernameAndPassword(shown);
        return shown;
    }
    // Cut short, nothing before the last '@' is shown: a cut must never
    // leave a piece of a password that the mask no longer recognises.
    const int at = shown.lastIndexOf(QLatin1Char('@'));
    // With 100 characters and the last '@' at position 30, the 69 characters after it are kept
    // behind the replacement text. The count added at the end is that of the full value.
    if (at >= 0)
        shown = REPLACINGSTRING + shown.mid(at + 1);
    return shown.left(kShown) + QStringLiteral("... (%1 characters)").arg(value.size());
}

// The whole file, read once and bounded: a larger file is refused unread.
bool readBounded(const QString& path, QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        OXU_LOG(LOG_INFO, QStringLiteral("File read operation failed"));
        return false;
    }
    const qint64 limit = CExportConfigCommandExecutor::kConfigFileMaxBytes;
    // Asking for one byte more than allowed shows whether the file is too large without relying on
    // a reported size. A file of exactly the limit passes.
    data = file.read(limit + 1);
    if (data.size() > limit) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Config file %1 is refused: it is larger than %2 bytes").arg(path).arg(limit));
        return false;
    }
    return true;
}

// Stands in the entries for an over-long line: the pending key's, or the line's.
QSharedPointer<CHIntent> refusedLine(const QSharedPointer<CHIntent>& pending, int number, const QString& path)
{
    // With a pending key the message names that key; otherwise only the line number can tell the
    // user where to look.
    const int bound = CExportConfigCommandExecutor::kConfigLineMaxBytes;
    bool ok = false;
    const QString why =
        pending ? QStringLiteral("Configuration key %1 refused: its value is longer than %2 bytes")
                      .arg(pending->gs(QStringLiteral("parameter_name"), ok))
                      .arg(bound)
                : QStringLiteral("Configuration file %1: line %2 refused: it is longer than %3 bytes")
                      .arg(path)
                      .arg(number)
                      .arg(bound);
    OXU_LOG(LOG_ERROR, why);
    auto refused = QSharedPointer<CHIntent>::create();
    // This member marks the entry as refused and carries the message. The entry has no
    // parameter_name, so it must not be used as a setting.
    refused->amm(QLatin1String(CExportConfigCommandExecutor::kRefusedMember), why);
    return refused;
}

}  // namespace

// Splits the reader's result: the messages of refused lines are returned, and entries keeps the
// usable ones in their order. It has to run before the entries are applied.
QStringList CExportConfigCommandExecutor::takeRefusedEntries(QList<QSharedPointer<CHIntent> >& entries)
{
    QStringList refusals;
    QList<QSharedPointer<CHIntent> > kept;
    for (const auto& e : entries) {
        bool refused = false;
        // The flag that gs sets is the test itself: it tells whether the entry has the refusal
        // member.
        const QString why = e->gs(QLatin1String(kRefusedMember), refused);
        if (refused)
            refusals.append(why);
        else
            kept.append(e);
    }
    entries = kept;
    return refusals;
}

// pending holds the state between lines: null means a key line is due, set means the value of that
// key is due. The first wrong line ends the reading with false, and entries may then hold part of
// the file, so it should be used only after true. An over-long line is no such error and leaves a
// refused entry instead.
bool CExportConfigCommandExecutor::readConfigFileContents(QString path, QList<QSharedPointer<CHIntent> >& entries,
                                                          const std::function<bool(const QString&, int&)>& nameCheck,
                                                          const std::function<bool(int, const QString&)>& valueCheck)
{
    QByteArray data;
    if (!readBounded(path, data))
        return false;
    entries.clear();
    QSharedPointer<CHIntent> pending;
    int number = 0;
    // A byte-order mark is not part of the first line.
    for (int from = data.startsWith("\xEF\xBB\xBF") ? 3 : 0; from < data.size();) {
        // A last line without a line break runs to the end of the data; the next start then lies
        // beyond it and ends the loop.
        int end = data.indexOf('\n', from);
        if (end < 0)
            end = data.size();
        // Blank and comment lines are counted as well, so the number in a message matches the line
        // in the file.
        ++number;
        // Measured on the raw bytes before trimming, so spaces around the text count too.
        if (end - from > kConfigLineMaxBytes) {
            // An over-long line costs its own entry only, never the rest of the file;
            // an over-long key line takes its value line with it.
            const bool keyLine = QByteArray(data.constData() + from, 64).trimmed().startsWith("[<");
            entries.append(refusedLine(pending, number, path));
            // A refused key line stays pending so that its value line can be dropped further down.
            // In the other cases nothing stays pending: an over-long value has used up its key,
            // and a stray long line has none.
            pending = keyLine && !pending ? entries.last() : QSharedPointer<CHIntent>();
            from = end + 1;
            continue;
        }
        const QString line = QString::fromUtf8(data.constData() + from, end - from).trimmed();
        from = end + 1;
        // Such lines may also stand between a key and its value, as pending is left untouched.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("//")))
            continue;
        if (line.startsWith(QLatin1String("[<")) && line.endsWith(QLatin1String(">]")) && line.size() >= 4) {
            // "[<mode>]" has 8 characters, so the 4 from position 2 are taken and become MODE.
            // "[<>]" gives an empty name and is rejected.
            const QString name = line.mid(2, line.size() - 4).trimmed().toUpper();
            if (name.isEmpty()) {
                OXU_LOG(LOG_INFO, QStringLiteral("Parameter name is an empty string; config file incorrect"));
                return false;
            }
            int code = -1;
            // nameCheck also fills in the code, which is kept with the entry so that the value
            // line can be checked against it.
            if (!nameCheck(name, code)) {
                OXU_LOG(LOG_INFO, QStringLiteral("Parameter name %1 is invalid").arg(shownValue(name)));
                return false;
            }
            // Replaces a key still waiting for its value, so a key with no value line leaves no
            // entry and is not an error.
            pending = QSharedPointer<CHIntent>::create();
            pending->amm(QStringLiteral("parameter_name"), name);
            pending->amm(QStringLiteral("parameter_index"), code);
            continue;
        }
        // A value needs a key directly before it, apart from blank and comment lines; a second
        // value line for the same key ends up here.
        if (!pending) {
            OXU_LOG(LOG_INFO, QStringLiteral("Parameter followed by multiple values"));
            return false;
        }
        bool ok = false;
        // Must come before the index is read, because a refused entry has none and its value is
        // not to be checked.
        if (pending->hasMember(QLatin1String(kRefusedMember))) {
            pending.reset();  // the value of a refused key line
            continue;
        }
        const int code = pending->gi(QStringLiteral("parameter_index"), ok);
        if (!valueCheck(code, line)) {
            const QString name = pending->gs(QStringLiteral("parameter_name"), ok);
            OXU_LOG(LOG_INFO, QStringLiteral("Parameter value %1 for parameter %2 is invalid").arg(shownValue(line), name));
            return false;
        }
        pending->amm(QStringLiteral("parameter_value"), line);
        // Entries are added only when the value has passed, so a key at the very end of the file
        // without a value leaves nothing behind and the result is still true.
        entries.append(pending);
        pending.reset();
    }
    return true;
}
