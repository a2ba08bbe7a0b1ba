// CKELUpdateTask: the task-queue item and component records, the item PATCH,
// the component download and the queue's words. Called by the queued-update
// executor for each item it walks.
#include "src/queued/kelupdatetask.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/stopquery.h"
#include "src/ris/risadapter.h"

// Turns the queue's and the repository's JSON replies into records with the member names the
// executor reads, and sends changes and downloads through one CRISAdapter. A queue item is
// fetched, flattened by fillItem and then, if it names a component, joined with that component's
// record, whose read is retried with pauses. Members that are absent or empty are mostly left out
// of the record, so a reader has to test for presence. Text bound for the log first passes through
// masking helpers that work on copies.
#define TQLOG(level, message) OXU_LOG_TAG(level, "src/kelupdatetask.cpp", message)

namespace {

// Upper limit of component reads for one queue item; the item itself is read once.
constexpr int kComponentTries = 5;

// The order is fixed by eActivates: position plus one is the enumerator, so "AfterReboot" at index
// 1 gives ACTIVATES_AFTER_REBOOT, which is 2. Reordering the words or inserting one in the middle
// changes what they convert to.
const QStringList kActivatesWords{QStringLiteral("Immediately"), QStringLiteral("AfterReboot"),
                                  QStringLiteral("AfterDeviceReset"), QStringLiteral("AfterHardPowerCycle")};
// Bound to eCriticality in the same way: "Critical" at index 2 gives CRITICALITY_CRITICAL, which
// is 3.
const QStringList kCriticalityWords{QStringLiteral("Optional"), QStringLiteral("Recommended"),
                                    QStringLiteral("Critical")};

// 1-based position of the word in the table, 0 when absent.
int wordValue(const QStringList& words, const QString& word)
{
    // The position is counted from 1 so that 0 stays free for the unknown value of both enums.
    for (int i = 0; i < words.size(); ++i)
        if (word.compare(words[i], Qt::CaseInsensitive) == 0)
            return i + 1;
    return 0;
}

// Inverse of wordValue. With the four activation words, 4 reads words[3], while 0 and 5 fall
// outside the range and give the fallback instead of an index error.
QString valueWord(const QStringList& words, int value, const QString& fallback)
{
    return value >= 1 && value <= words.size() ? words[value - 1] : fallback;
}

// The member as text when it exists, reads as text and is not empty.
bool nonEmpty(const CHIntent& from, const QString& name, QString& text)
{
    bool ok = false;
    text = from.gs(name, ok);
    return ok && !text.isEmpty();
}

// An absent or empty source leaves the target out altogether, so the prefix never ends up in the
// record on its own.
void copyText(const CHIntent& from, const QString& source, CHIntent& to, const QString& target,
              const QString& prefix = QString())
{
    QString text;
    if (nonEmpty(from, source, text))
        to.amm(target, prefix + text);
}

// A list member, or a single value taken as a list of one.
QStringList wordList(const CHIntent& from, const QString& name)
{
    // The kind is asked for first because a list and a single text need different getters. A
    // single "Bmc" comes back as a list holding "Bmc"; a missing member or a failed read gives an
    // empty list, which the callers take as nothing to copy.
    HIntentMemberType kind;
    if (!from.memberKind(name, kind))
        return QStringList();
    bool ok = false;
    if (kind == STRINGLIST)
        return from.gsl(name, ok);
    const QString one = from.gs(name, ok);
    return ok ? QStringList{one} : QStringList();
}

// Edits the record in place and descends into nested records and lists of records, so it must be
// given a copy made for the log. Kinds other than text, lists and records, such as numbers, stay
// as they are unless the member is named "configuration".
void sanitize(CHIntent& record)
{
    for (const QString& name : record.getMemberList()) {
        HIntentMemberType kind;
        if (!record.memberKind(name, kind))
            continue;
        bool ok = false;
        // Tested by name before any kind, so a nested record with this name is replaced whole and
        // not searched for texts to mask.
        if (name.compare(QLatin1String("configuration"), Qt::CaseInsensitive) == 0) {
            // Whatever kind it had, only the mark is shown.
            record.removeMember(name);
            record.amm(name, REPLACINGSTRING);
        } else if (kind == STRING) {
            QString text = record.gs(name, ok);
            CGlobal::maskUsernameAndPassword(text);
            record.amm(name, text);
        } else if (kind == STRINGLIST) {
            QStringList list = record.gsl(name, ok);
            for (QString& text : list)
                CGlobal::maskUsernameAndPassword(text);
            record.amm(name, list);
        } else if (kind == HINTENT) {
            // The child is changed through its pointer, which is why it isn't written back as the
            // texts and lists above are.
            const QSharedPointer<CHIntent> child = record.gh(name, ok);
            if (child)
                sanitize(*child);
        } else if (kind == HINTENTLIST) {
            for (const QSharedPointer<CHIntent>& child : record.ghl(name, ok))
                if (child)
                    sanitize(*child);
        }
    }
}

// Takes the address by value: the log gets the masked copy, while the caller's text keeps the
// credentials the request may need.
QString masked(QString uri)
{
    CGlobal::maskUsernameAndPassword(uri);
    return uri;
}

}  // namespace

// The adapter is borrowed: with m_ownsAdapter false the destructor leaves it alone.
CKELUpdateTask::CKELUpdateTask(CRISAdapter* adapter) : m_adapter(adapter), m_ownsAdapter(false)
{
    initialize();
}

// The ownership flag is set but the pointer is null, so the destructor has nothing to delete, and
// the reads, the PATCH and the download return RC_FAILURE.
CKELUpdateTask::CKELUpdateTask() : m_adapter(nullptr), m_ownsAdapter(true)
{
    initialize();
}

// Defined here and not in the header, because deleting the adapter needs the complete CRISAdapter
// type and the header has just a forward declaration.
CKELUpdateTask::~CKELUpdateTask()
{
    if (m_ownsAdapter && m_adapter) {
        delete m_adapter;
        m_adapter = nullptr;
    }
}

// ---------------------------------------------------------------- reads

RetCode CKELUpdateTask::getUpdateTaskQueueItem(QString uri, QSharedPointer<CHIntent>& item)
{
    // Done before the first check, so the caller holds a valid, empty record even when the call
    // fails.
    item = QSharedPointer<CHIntent>::create();
    if (!m_adapter)
        return RC_FAILURE;
    QSharedPointer<CHIntent> reply = QSharedPointer<CHIntent>::create();
    const RetCode read = m_adapter->executeRawGetCommand(uri, reply);
    if (read != RC_OK || !reply)
        return read;
    TQLOG(LOG_DEBUG, QStringLiteral("Content of : %1").arg(masked(uri)));
    TQLOG(LOG_DEBUG, loggableJson(*reply));

    // The item's own members are filled before the component is tried, so they are there even if
    // the component can't be read.
    fillItem(*reply, *item);

    QString componentUri;
    // An item without a component is complete as it stands and counts as a success, with no
    // "component" member.
    if (!nonEmpty(*reply, QStringLiteral("Component"), componentUri))
        return RC_OK;
    const int pause = static_cast<int>(CHostSettings::number(HostKey::TaskQueueComponentRetryPause));
    RetCode result = RC_OK;
    // Each round reads into a new record, so nothing from a failed attempt can reach the item. The
    // first success attaches the component and ends the loop; otherwise the last error code is
    // kept for the return.
    for (int attempt = 1; attempt <= kComponentTries; ++attempt) {
        QSharedPointer<CHIntent> component = QSharedPointer<CHIntent>::create();
        result = getComponentData(componentUri, component);
        if (result == RC_OK) {
            item->amm(QStringLiteral("component"), component, false);
            break;
        }
        // A stop asked for ends the retries: the service is going down.
        if (!CStopQuery::pause(pause))
            break;
        // The waited time is worked out from the attempt number: with a pause of 30000, the third
        // failure logs 90. The product is widened to long long before multiplying so that a large
        // setting can't overflow an int.
        TQLOG(LOG_ERROR, QStringLiteral("Component URI [%1] is unavailable, retry count %2, total waited time=%3\n")
                             .arg(masked(componentUri))
                             .arg(attempt)
                             .arg(static_cast<long long>(attempt) * pause / 1000));
    }
    // Reports how the component read went, not the item read. On failure the item is filled but
    // lacks "component".
    return result;
}

// The pointer is passed by value, so the caller has to create the record; a null one is refused.
// The record is touched only after the read succeeded.
RetCode CKELUpdateTask::getComponentData(QString uri, QSharedPointer<CHIntent> component)
{
    if (!m_adapter || !component)
        return RC_FAILURE;
    QSharedPointer<CHIntent> reply = QSharedPointer<CHIntent>::create();
    const RetCode read = m_adapter->executeRawGetCommand(uri, reply);
    if (read != RC_OK || !reply)
        return read;
    fillComponent(*reply, *component);
    return RC_OK;
}

// Members in the order the executor's log lines expect them.
void CKELUpdateTask::fillItem(const CHIntent& reply, CHIntent& item) const
{
    // The same address goes into the item twice: an "@odata.id" of "/a/5" gives the id "T/a/5"
    // here and the unprefixed uri "/a/5" further down, the form a request needs.
    copyText(reply, QStringLiteral("@odata.id"), item, QStringLiteral("id"), QStringLiteral("T"));
    copyText(reply, QStringLiteral("Name"), item, QStringLiteral("name"));
    copyText(reply, QStringLiteral("Filename"), item, QStringLiteral("Filename"));

    bool ok = false;
    const long long timeout = reply.gll(QStringLiteral("ExecutionTimeoutMinutes"), ok);
    // Written in every case: a missing, unreadable, zero or negative timeout becomes 0, so the
    // reader needs no presence test for it.
    item.amm(QStringLiteral("executiontimeoutminutes"), ok && timeout >= 1 ? timeout : 0LL);

    QString text;
    // Stored as the number of eTaskState, not as the word. Without a state text the member is
    // missing, which differs from a word the parser had to judge.
    if (nonEmpty(reply, QStringLiteral("State"), text))
        item.amm(QStringLiteral("state"), static_cast<int>(getaTaskStateFromString(text)));
    // The words are passed on as the processor wrote them; the renaming to the agent's names
    // happens in fillComponent alone.
    const QStringList updatableBy = wordList(reply, QStringLiteral("UpdatableBy"));
    if (!updatableBy.isEmpty())
        item.amm(QStringLiteral("updatableby"), updatableBy);
    copyText(reply, QStringLiteral("Command"), item, QStringLiteral("command"));
    copyText(reply, QStringLiteral("@odata.id"), item, QStringLiteral("uri"));
    copyText(reply, QStringLiteral("Created"), item, QStringLiteral("date"));
    copyText(reply, QStringLiteral("Modified"), item, QStringLiteral("modified"));
    // "StartAfter" is also copied under its own name below, so a change to one copy has to
    // consider readers of the other.
    copyText(reply, QStringLiteral("StartAfter"), item, QStringLiteral("scheduledatetime"));
    copyText(reply, QStringLiteral("ResultLog"), item, QStringLiteral("resultlog"));
    const QSharedPointer<CHIntent> result = reply.gh(QStringLiteral("Result"), ok);
    if (ok && result)
        item.amm(QStringLiteral("result"), result, false);
    copyText(reply, QStringLiteral("CurrentTime"), item, QStringLiteral("CurrentTime"));
    copyText(reply, QStringLiteral("StartAfter"), item, QStringLiteral("StartAfter"));
    copyText(reply, QStringLiteral("Expire"), item, QStringLiteral("Expire"));
    // The seconds a "Wait" item lasts, as the executor reads them.
    copyText(reply, QStringLiteral("WaitTimeSeconds"), item, QStringLiteral("waittimeseconds"));
}

void CKELUpdateTask::fillComponent(const CHIntent& reply, CHIntent& component) const
{
    // The "C" marks a component id, as the "T" in fillItem marks a task id.
    copyText(reply, QStringLiteral("@odata.id"), component, QStringLiteral("id"), QStringLiteral("C"));
    copyText(reply, QStringLiteral("Name"), component, QStringLiteral("name"));
    copyText(reply, QStringLiteral("Filename"), component, QStringLiteral("filename"));
    copyText(reply, QStringLiteral("Version"), component, QStringLiteral("version"));
    bool ok = false;
    const bool locked = reply.gb(QStringLiteral("Locked"), ok);
    // Tests that the read worked, not the value, so a component reported as unlocked carries an
    // explicit false and an unreported one has no member.
    if (ok)
        component.amm(QStringLiteral("locked"), locked);
    copyText(reply, QStringLiteral("ComponentType"), component, QStringLiteral("componenttype"));
    copyText(reply, QStringLiteral("ComponentUri"), component, QStringLiteral("componenturi"));
    QString text;
    if (nonEmpty(reply, QStringLiteral("Activates"), text))
        component.amm(QStringLiteral("activates"), static_cast<int>(geteActivateFromString(text)));

    // The processor's own words become the agent's names for the two parties.
    QStringList updatableBy = wordList(reply, QStringLiteral("UpdatableBy"));
    // Words are replaced by reference inside the list: "Uefi" and "Bmc" become "Uefi" and "KEL".
    // Words other than the two known ones pass through unchanged.
    for (QString& word : updatableBy) {
        if (word.compare(QLatin1String("Bmc"), Qt::CaseInsensitive) == 0)
            word = QStringLiteral("KEL");
        else if (word.compare(QLatin1String("RuntimeAgent"), Qt::CaseInsensitive) == 0)
            word = QStringLiteral("PUX/OXU");
    }
    if (!updatableBy.isEmpty())
        component.amm(QStringLiteral("updatableby"), updatableBy);

    if (nonEmpty(reply, QStringLiteral("Criticality"), text))
        component.amm(QStringLiteral("citicality"), static_cast<int>(getCriticalityFromString(text)));
    const long long size = reply.gll(QStringLiteral("SizeBytes"), ok);
    // A size of 0 is recorded too; the member is left out only if the number can't be read.
    if (ok)
        component.amm(QStringLiteral("sizebytes"), size);
    copyText(reply, QStringLiteral("DeviceClass"), component, QStringLiteral("deviceguid"));
    const QStringList targets = wordList(reply, QStringLiteral("Targets"));
    if (!targets.isEmpty())
        component.amm(QStringLiteral("targetguids"), targets);
    // Present even when the item has none: the executor splits it unconditionally.
    if (!nonEmpty(reply, QStringLiteral("ExecutionParameters"), text))
        text = QStringLiteral("");
    component.amm(QStringLiteral("executionparameters"), text);
    // Held in clear text in the record, so a component must go through loggableJson before it is
    // written to the log.
    copyText(reply, QStringLiteral("Configuration"), component, QStringLiteral("configuration"));
}

// ---------------------------------------------------------------- writes

RetCode CKELUpdateTask::updateUpdateTaskQUeueItem(QString uri, QSharedPointer<CHIntent> body)
{
    if (!m_adapter)
        return RC_FAILURE;
    return m_adapter->executeRawPatchCommand(body, uri, false);
}

RetCode CKELUpdateTask::downloadComponent(QString fileName, QString destinationPath)
{
    if (fileName.isEmpty() || destinationPath.isEmpty() || !m_adapter)
        return RC_FAILURE;
    // The name comes from the repository and is joined to a local folder.
    if (!isPlainFileName(fileName)) {
        TQLOG(LOG_ERROR, QStringLiteral("Component file name [%1] is not a plain file name").arg(masked(fileName)));
        return RC_FAILURE;
    }
    return m_adapter->executeDownloadCommand(fileName, destinationPath, false);
}

// ---------------------------------------------------------------- words

eActivates CKELUpdateTask::geteActivateFromString(QString word)
{
    // The cast stays within the enum, as the table yields 0 to 4; a word that isn't in it becomes
    // ACTIVATES_UNKNOWN.
    return static_cast<eActivates>(wordValue(kActivatesWords, word));
}

QString CKELUpdateTask::getStringFromeActivates(eActivates value)
{
    return valueWord(kActivatesWords, value, QStringLiteral("unknown"));
}

eCriticality CKELUpdateTask::getCriticalityFromString(QString word)
{
    return static_cast<eCriticality>(wordValue(kCriticalityWords, word));
}

QString CKELUpdateTask::getStringFromeCriticality(eCriticality value)
{
    return valueWord(kCriticalityWords, value, QStringLiteral("unknown"));
}

// ---------------------------------------------------------------- checks and logs

bool CKELUpdateTask::isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Both separators are refused on either platform. An embedded null character is refused
    // because C interfaces would end the name there and see a different one from the one checked
    // here.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return false;
    // The part before ".zip" names the folder the archive is unpacked into.
    const int zip = name.indexOf(QLatin1String(".zip"));
    // The first ".zip" counts, so "pkg.zip" gives the stem "pkg". "..zip" passes the checks above
    // but has the stem ".", and "...zip" has "..", which would unpack into the folder itself or
    // its parent.
    if (zip >= 0) {
        const QString stem = name.left(zip);
        if (stem.isEmpty() || stem == QLatin1String(".") || stem == QLatin1String(".."))
            return false;
    }
    return true;
}

QString CKELUpdateTask::loggableJson(const CHIntent& record)
{
    // sanitize rewrites members and follows child pointers, so the caller's nested records stay
    // unchanged only as long as copying a CHIntent copies its children as well.
    CHIntent copy(record);
    sanitize(copy);
    return copy.toJsonFromHIntent();
}
