// CKELQueuedUpdateExecutor: the server reset (for a reset item and the walk's
// final reboot) and the settling of agent items an earlier run left
// InProgress: a component it was applying, and the program's own package.
// Called by the queue walk's handlers and its ending.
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

using namespace queuedwalk;

void CKELQueuedUpdateExecutor::resetServer()
{
    QDateTime boot;
    const bool known = CGlobal::getLastBootTime(boot);
    const QString format = QStringLiteral("yyyyMMddhhmmss");
    risInterface.setString(ZQTOOLS_NS, QStringLiteral("LastBootUptime"), known ? boot.toString(format) : QString());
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
        risInterface.setString(ZQTOOLS_NS, QStringLiteral("LastBootUptime"), again ? boot.toString(format) : QString());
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
        m_reboot->execute();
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
        m_reboot->execute();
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

