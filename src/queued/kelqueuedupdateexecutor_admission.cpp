// CKELQueuedUpdateExecutor: construction, admission and the item predicates.
#include "src/queued/kelqueuedupdateexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"
#include "intent/hintent.h"
#include "src/engine/enginechecks.h"
#include "src/namespaces/risinterface.h"
#include "src/queued/install.h"
#include "src/queued/kelupdatetask.h"

#include <QDateTime>

namespace {

// A record whose list cannot be read counts as naming nobody, so the predicates built on this
// answer false for it. The record must not be null; the callers test that first.
QStringList updatableBy(const QSharedPointer<CHIntent>& record)
{
    bool ok = false;
    const QStringList list = record->gsl(QStringLiteral("updatableby"), ok);
    return ok ? list : QStringList();
}

// The list must have exactly one entry: ["Uefi"] passes for "Uefi", while ["Uefi", "Bmc"] passes
// for neither name and an empty list for none.
bool onlyEntry(const QSharedPointer<CHIntent>& record, const char* who)
{
    if (!record)
        return false;
    const QStringList list = updatableBy(record);
    return list.size() == 1 && sameText(list.first(), who);
}

}  // namespace

// Only stores what it is given and creates its helpers. The adapter is held by reference and its
// address is handed to m_task, so it must outlive this object.
CKELQueuedUpdateExecutor::CKELQueuedUpdateExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                                   CRISAdapter& risAdapter,
                                                   QSharedPointer<CCommandExecutor> clearStaging,
                                                   QSharedPointer<CCommandExecutor> reboot,
                                                   QSharedPointer<CSecurityUtility> security, bool rebootAllowed,
                                                   bool offlineEnvironment, QString selfUpdateReturnCode)
    : CCommandExecutor(autoMode, silent, risInterface),
      m_risAdapter(risAdapter),
      m_clearStaging(clearStaging),
      m_reboot(reboot),
      m_task(new CKELUpdateTask(&risAdapter)),
      m_rebootAllowed(rebootAllowed),
      m_offlineEnvironment(offlineEnvironment),
      m_selfUpdateReturnCode(selfUpdateReturnCode),
      m_install(new CInstall()),
      m_patch(new CHIntent()),
      m_security(security)
{
}

// m_task and m_install are plain pointers owned here. The adapter belongs to the caller, and the
// shared pointers release their own part.
CKELQueuedUpdateExecutor::~CKELQueuedUpdateExecutor()
{
    delete m_task;
    delete m_install;
}

// The checks run from the general to the particular, and the first that fails prints its reason
// and refuses: the mode must fit the environment, no other engine may run, and then either the
// requestor or the request state must permit a start.
bool CKELQueuedUpdateExecutor::isCommandAllowed()
{
    const QString mode = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("OperationMode"));
    // The operation mode is compared case-sensitively on purpose.
    if (m_offlineEnvironment && mode != QLatin1String("Offline")) {
        printUserMessage(QStringLiteral("Deploy Command, Mode is recognised as Online but Environment is Offline. "
                                        "Command will not proceed"),
                         true, true, MSG_ERROR, 0);
        return false;
    }
    if (!m_offlineEnvironment && mode == QLatin1String("Offline")) {
        printUserMessage(QStringLiteral("Deploy Command, Mode is recognised as Offline, but the Environment is Online. "
                                        "Command will not proceed"),
                         true, true, MSG_ERROR, 0);
        return false;
    }
    if (isOurEngineRunning(risInterface)) {
        printUserMessage(QStringLiteral("An instance of PUX is already running. Deployment not allowed"), true, true,
                         MSG_INFO, 0);
        return false;
    }
    const QString requestor = risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor"));
    // Shown as it stands in "Settings".
    QString stateText;
    const RequestState state = risInterface.requestState(stateText);
    // Either condition is enough: a request by "OS Administrator" starts in whatever state it is,
    // and a request by anyone else starts only in one of the four listed states, for instance
    // Scheduled.
    if (sameText(requestor, "OS Administrator") ||
        isAnyOf(state, {RequestState::Staged, RequestState::Installing, RequestState::InstalledPendingReboot,
                        RequestState::Scheduled}))
        return true;
    printUserMessage(QStringLiteral("Operation Requestor is %1 and Request state is %2, not starting deployment until "
                                    "staged or installing or scheduled state is reached")
                         .arg(requestor, stateText),
                     true, true, MSG_INFO, 0);
    return false;
}

// One matching entry is enough, whoever else is listed: ["Uefi", "RuntimeAgent"] is true here and
// false in updatableByUefiOnly. Both agent names are accepted, in upper or lower case.
bool CKELQueuedUpdateExecutor::updatableByAgent(QSharedPointer<CHIntent> record)
{
    if (!record)
        return false;
    const QStringList list = updatableBy(record);
    return list.contains(QStringLiteral("RuntimeAgent"), Qt::CaseInsensitive) ||
           list.contains(QStringLiteral("PUX/OXU"), Qt::CaseInsensitive);
}

bool CKELQueuedUpdateExecutor::updatableByUefiOnly(QSharedPointer<CHIntent> record)
{
    return onlyEntry(record, "Uefi");
}

bool CKELQueuedUpdateExecutor::updatableByKELOnly(QSharedPointer<CHIntent> record)
{
    return onlyEntry(record, "Bmc");
}

// Measures the item against the management processor's clock, not the host's, so a wrong host
// clock does not shift the window. A null record has no bounds and counts as in the window.
RetCode CKELQueuedUpdateExecutor::withinSchedule(QSharedPointer<CHIntent> record)
{
    const QDateTime now = QDateTime::fromString(risInterface.getKelCurrentTime(), Qt::ISODate);
    bool ok = false;
    const QString startText = record ? record->gs(QStringLiteral("StartAfter"), ok) : QString();
    const QString expireText = record ? record->gs(QStringLiteral("Expire"), ok) : QString();
    // A text with an offset or "Z" is compared as that instant; one without is read as local time
    // of the host.
    const QDateTime start = QDateTime::fromString(startText, Qt::ISODate);
    const QDateTime expire = QDateTime::fromString(expireText, Qt::ISODate);
    // An unreadable clock or bound cannot prove the window closed: such a
    // bound does not hold the item back.
    if (!expireText.isEmpty() && now.isValid() && expire.isValid() && expire < now)
        return RC_QUEUE_ITEM_EXPIRED;
    if (!startText.isEmpty() && now.isValid() && start.isValid() && now < start)
        return RC_QUEUE_ITEM_NOT_STARTED;
    return RC_QUEUE_ITEM_IN_WINDOW;
}

// The index in the table is the enum value, so "ResetBmc" at index 2 becomes RESET_BMC. A new
// command needs its word at the matching place here and in getCommandStringFromEnum, and a larger
// loop bound. Any other word, the empty one included, is UNKNOWN.
CKELQueuedUpdateExecutor::command CKELQueuedUpdateExecutor::getCommandEnumFromString(QString word)
{
    static const char* const kWords[] = {"ApplyUpdate", "ResetServer", "ResetBmc", "HardPowerCycle", "Wait"};
    for (int i = 0; i < 5; ++i) {
        if (sameText(word, kWords[i]))
            return static_cast<command>(i);
    }
    return UNKNOWN;
}

QString CKELQueuedUpdateExecutor::getCommandStringFromEnum(command value)
{
    static const char* const kWords[] = {"ApplyUpdate", "ResetServer", "ResetBmc", "HardPowerCycle", "Wait", "unknown"};
    const int i = static_cast<int>(value);
    // The range check keeps a value cast from a stray number from reading past the table: 5 gives
    // "unknown", while 6 or -1 gives a null string.
    return i >= 0 && i <= 5 ? QString::fromLatin1(kWords[i]) : QString();
}

// RC_OK means the item is finished and can be passed over, and RC_QUEUE_ITEM_NOT_STARTED that it
// is still open. flag matters for a pending item only, where true turns the answer into
// RC_FAILURE.
RetCode CKELQueuedUpdateExecutor::skipThisEntry(QSharedPointer<CHIntent> record, bool flag)
{
    bool ok = false;
    // A null record leaves ok false, so it takes the same exit as a state that cannot be read.
    const int state = record ? record->gi(QStringLiteral("state"), ok) : 0;
    if (!ok)
        return RC_FAILURE;
    switch (state) {
    case TASK_STATE_COMPLETE:
    case TASK_STATE_EXPIRED: return RC_OK;
    case TASK_STATE_INPROGRESS: return RC_QUEUE_ITEM_NOT_STARTED;
    case TASK_STATE_PENDING: return flag ? RC_FAILURE : RC_QUEUE_ITEM_NOT_STARTED;
    default: return RC_FAILURE;
    }
}

// Only RC_QUEUE_ITEM_FAILED becomes an exception. Every other code ends as complete, so a caller
// has to express a failed item with exactly that code.
eTaskState CKELQueuedUpdateExecutor::convertRetCodeState(RetCode code)
{
    return code == RC_QUEUE_ITEM_FAILED ? TASK_STATE_EXCEPTION : TASK_STATE_COMPLETE;
}

// The record is not looked at: the answer comes from one program-wide setting and is the same
// whichever item is asked about.
bool CKELQueuedUpdateExecutor::isSelfUpdateSet(QSharedPointer<CHIntent>)
{
    return risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"));
}
