// CKELQueuedUpdateExecutor: the server reset (for a reset item and the walk's
// final reboot), the reset items of this agent with the work-folder record
// of the boot each was taken on, and the settling of agent items an earlier
// run left InProgress: a component it was applying, and the program's own
// package. Called by the queue walk's handlers and its ending.
#include "src/queued/kelqueuedupdateexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/namespaces/risinterface.h"
#include "src/queued/install.h"
#include "src/queued/kelqueuedupdateexecutor_p.h"
#include "src/queued/kelupdatetask.h"
#include "src/queued/walkrecords.h"

using namespace queuedwalk;

namespace {

const QString kBootFormat = QStringLiteral("yyyyMMddhhmmss");

}  // namespace

void CKELQueuedUpdateExecutor::resetServer()
{
    m_resetAsked = false;
    QDateTime boot;
    const bool known = CGlobal::getLastBootTime(boot);
    risInterface.setString(ZQTOOLS_NS, QStringLiteral("LastBootUptime"),
                           known ? boot.toString(kBootFormat) : QString());
    if (!known) {
        printUserMessage(QStringLiteral("Reset server request is not processed by OXU as server uptime is empty or "
                                        "cannot be read"),
                         true, true, MSG_INFO, 0);
        return;
    }
    // Without the activate executor in this graph nobody can reset the host:
    // the reboot stays pending as when it is not allowed.
    if (!m_rebootAllowed || !m_reboot) {
        m_finalStatus = RC_KEL_QUEUED_UPDATE_REBOOT_REQUIRED;
        risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                               convertRetCodeToMessageID(RC_KEL_QUEUED_UPDATE_REBOOT_REQUIRED));
        const bool again = CGlobal::getLastBootTime(boot);
        risInterface.setString(ZQTOOLS_NS, QStringLiteral("LastBootUptime"),
                               again ? boot.toString(kBootFormat) : QString());
        printUserMessage(QStringLiteral("Reset server request is not processed by OXU"), true, true, MSG_INFO, 0);
        printUserMessage(QStringLiteral("Set the oxu service mode to autodeployreboot using command oxu -set "
                                        "mode=autodeployreboot or issue oxu -deployreboot ondemand command"),
                         true, true, MSG_INFO, 0);
        return;
    }
    const QString requestor = risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor"));
    const bool console =
        sameText(requestor, "ZQX Skyloom") || sameText(requestor, "ZQSkyloom") || sameText(requestor, "Kel Tessera");
    if (!console) {
        printUserMessage(QStringLiteral("Processing reset server request"), true, true, MSG_INFO, 0);
        m_finalStatus = RC_KEL_QUEUED_UPDATE_REBOOT_REQUIRED;
        risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                               convertRetCodeToMessageID(RC_KEL_QUEUED_UPDATE_REBOOT_REQUIRED));
        m_resetAsked = m_reboot->execute() == 0;
        return;
    }
    // The messages show the state as it stands in "Settings".
    QString stateText = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    RequestState state = parseRequestState(stateText);
    if (state != RequestState::InstalledPendingReboot) {
        printUserMessage(QStringLiteral("Current state is %1, OXU will Wait for 30 seconds for the state to be moved "
                                        "to InstalledPendingReboot by Skyloom.")
                             .arg(stateText),
                         true, true, MSG_ERROR, 0);
        CGlobal::sleep(static_cast<int>(CHostSettings::number(HostKey::QueuedConsoleRebootWait)));
        risInterface.syncFromRIS(true, true, true, true);
        risInterface.syncOStoZQTools(true);
        stateText = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
        state = parseRequestState(stateText);
    }
    if (state == RequestState::InstalledPendingReboot) {
        printUserMessage(QStringLiteral("Operation requestor is %1 and state is %2 continue processing reset server "
                                        "request")
                             .arg(requestor, stateText),
                         true, true, MSG_INFO, 0);
        m_resetAsked = m_reboot->execute() == 0;
        return;
    }
    printUserMessage(QStringLiteral("Operation requestor is %1 and state is %2, could not honor the reset server "
                                    "request")
                         .arg(requestor, stateText),
                     true, true, MSG_INFO, 0);
    printUserMessage(QStringLiteral("Manually reboot the server or set the oxu service mode to autodeployreboot using "
                                    "command oxu -set mode=autodeployreboot or issue oxu -deployreboot ondemand "
                                    "command once the state is changed to InstalledPendingReboot by Skyloom"),
                     true, true, MSG_INFO, 0);
    setStatusAndMessageID(state, RC_REBOOT_COULD_NOT_BE_HONORED);
}

void CKELQueuedUpdateExecutor::noteResetTaken(const Item& item)
{
    // Kept before the item is marked: whatever cuts the walk off after the
    // marking, the next walk compares with the boot this one saw.
    QDateTime boot;
    if (!CGlobal::getLastBootTime(boot) || !walkrecords::keepResetTaken(item.uri, boot))
        walkrecords::forgetResetTaken();
}

void CKELQueuedUpdateExecutor::askReset(const Item& item, Walk& walk)
{
    resetServer();
    walk.resetOwed = true;
    // A reset the host was asked for is not asked again on the same boot.
    const QDateTime taken = walkrecords::resetTakenBoot(item.uri);
    if (m_resetAsked && taken.isValid())
        walkrecords::keepResetTaken(item.uri, taken, true);
}

CKELQueuedUpdateExecutor::ItemOutcome CKELQueuedUpdateExecutor::settleInProgressReset(const Item& item, Walk& walk)
{
    ItemOutcome outcome;
    QDateTime boot;
    // An unreadable time proves no reset.
    const bool known = CGlobal::getLastBootTime(boot);
    bool asked = false;
    const QDateTime taken = walkrecords::resetTakenBoot(item.uri, &asked);
    // Ours: the boot this agent saw when it took the item decides, whatever
    // "LastBootUptime" holds (a cut-off or refused write leaves it older).
    // Without a record of ours the stored "LastBootUptime" decides.
    QDateTime before = taken;
    if (!taken.isValid() && risInterface.hasMember(ZQTOOLS_NS, QStringLiteral("LastBootUptime")))
        before = QDateTime::fromString(risInterface.getString(ZQTOOLS_NS, QStringLiteral("LastBootUptime")),
                                       kBootFormat);
    if (known && before.isValid() && before.addSecs(5) < boot) {
        setPatch(TASK_STATE_COMPLETE, QStringLiteral("Success"));
        if (taken.isValid())
            walkrecords::forgetResetTaken();
        outcome.write = true;
        return outcome;
    }
    // Still owed: the request stays "reboot required" and the item as it is.
    walk.resetOwed = true;
    if (taken.isValid() && !asked) {
        // Taken by this agent and not asked yet (not allowed, or refused).
        askReset(item, walk);
        return outcome;
    }
    // Asked on this boot already, by this agent or by a run that kept no
    // record: the host is not asked again before it has booted.
    OXU_LOG(LOG_INFO, QStringLiteral("The reset of %1 is awaited: the host has not booted since it was asked")
                          .arg(item.uri));
    // Without a boot time to compare the next boot counts from now.
    if (!taken.isValid() && !before.isValid() && known)
        walkrecords::keepResetTaken(item.uri, boot, true);
    return outcome;
}

void CKELQueuedUpdateExecutor::forgetResetOfEndedItem(const Item& item)
{
    // A reset record outlives its item only until the walk sees it ended;
    // its uri may come again for another item.
    if (walkrecords::resetTakenBoot(item.uri).isValid()) {
        OXU_LOG(LOG_INFO, QStringLiteral("The reset record of %1 is removed: the item has ended").arg(item.uri));
        walkrecords::forgetResetTaken();
    }
}

RetCode CKELQueuedUpdateExecutor::recoverComponentState(QSharedPointer<CHIntent> item)
{
    clearPatch();
    if (carriesAgentMarker(item)) {
        setPatchState(TASK_STATE_EXCEPTION);
        QSharedPointer<CHIntent> result(new CHIntent());
        result->amm(QStringLiteral("MessageId"), QStringLiteral("UpdateFailed"));
        m_patch->amm(QStringLiteral("Result"), result, false);
        return RC_QUEUE_ITEM_FAILED;
    }
    return RC_FAILURE;
}

RetCode CKELQueuedUpdateExecutor::completeSelfUpdate(QSharedPointer<CHIntent> item)
{
    clearPatch();
    bool ok = false;
    const int code = m_selfUpdateReturnCode.trimmed().toInt(&ok);
    eTaskState state = TASK_STATE_EXCEPTION;
    // No return code (the install was cut off, the program restarted without
    // one) proves nothing: the item failed.
    if (!ok)
        OXU_LOG(LOG_ERROR, QStringLiteral("Self update ended without a return code; the item is failed"));
    else
        state = convertRetCodeState(static_cast<RetCode>(code));
    const QString logText = CInstall::getCompUpdateLog();
    // The outcome follows the real state: a failed self-update is no success.
    setPatch(state, state == TASK_STATE_EXCEPTION ? QStringLiteral("UpdateFailed") : QStringLiteral("Success"),
             getCompLogFor2048Bits(logText));
    risInterface.setBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
    risInterface.setInteger(ZQTOOLS_NS, QStringLiteral("ZQPUXPID"), 0);
    const QString fileName = text(item, "Filename");
    if (CInstall::generateComponentLogFile(fileName, logText) == 1)
        OXU_LOG(LOG_WARN, QStringLiteral("Writing compont log failed for component %1").arg(fileName));
    m_rebootAllowed = risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("RebootAllowed"));
    if (state == TASK_STATE_EXCEPTION)
        fail();
    return RC_OK;
}

