// CInstallCommandExecutor: what follows the engine's deploy run, shared with
// deploy-finish: the request's final state by the engine result and the
// environment, and the two ways a deploy fails.
#include "src/update/installcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "src/engine/enginerecord.h"
#include "src/engine/zqpuxadapter.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"
#include "src/update/deployhooks.h"

// Turns a finished engine run into the request's final state and the command's return code.
// postPUXExecute() restores the settings, has the results put into the inventory and then follows
// one of three roads by the engine code: success, success that needs a reboot, or failure. The
// functions are static, so states and messages go through the reporter handed in, which must not
// be null. When the final state cannot be written, that error replaces the result the deploy would
// have given. A timeout has its own entry, but ends in the same state and code as a failed run.
#define DEPLOY_LOG(level, message) OXU_LOG_TAG(level, "src/installcommandexecutor", message)

namespace {

void say(CCommandExecutor* reporter, const QString& text,
         CCommandExecutor::MsgType type = CCommandExecutor::MSG_INFO)
{
    reporter->printUserMessage(text, true, true, type, 0);
}

// Shared by setDeployFailed() and updatePUXTimeOut(), so that a failed run and a timeout give the
// same code for the same kind of engine.
RetCode deployFailedCode(bool debranded)
{
    return debranded ? RC_PUX_DEPLOYMENT_FAILED : RC_ZQPUX_DEPLOYMENT_FAILED;
}

// Report file, then the service registration for a verify after the reboot,
// then (DEPLOYREBOOT) the reboot itself.
int rebootTail(CCommandExecutor* reporter, CRISInterface& ris, CRISAdapter& adapter, bool rebootAfterDeploy,
               QSharedPointer<CCommandExecutor> registerExecutor, QSharedPointer<CCommandExecutor> rebootExecutor)
{
    // The request's state must be stored before this point, because
    // registerServiceForVerification() reads it back from the namespace. After an offline deploy
    // it is Activated, so no service is registered.
    say(reporter, QStringLiteral("Deployment successful"));
    say(reporter, QStringLiteral("Reboot required"));
    QString text;
    CInstallCommandExecutor::printStatusToFile(ris, adapter, text);
    say(reporter, text);
    // The registration leaves the text alone when it registers nothing. Without the clearing, the
    // report line would then be printed twice.
    text.clear();
    CInstallCommandExecutor::registerServiceForVerification(ris, text, registerExecutor);
    say(reporter, text);
    // Without the flag or without an executor the deploy still counts as successful, and the
    // reboot is left to be done later.
    if (rebootAfterDeploy && rebootExecutor)
        return rebootExecutor->execute();
    return RC_SUCCESS;
}

}  // namespace

int CInstallCommandExecutor::postPUXExecute(CCommandExecutor* reporter, CRISInterface& risInterface,
                                            CRISAdapter& risAdapter, bool offlineEnvironment, bool autoMode,
                                            bool rebootAfterDeploy, QSharedPointer<CCommandExecutor> registerExecutor,
                                            QSharedPointer<CCommandExecutor> rebootExecutor,
                                            QSharedPointer<CCommandExecutor> verifyExecutor)
{
    // Has to be a named object: it then lives until the function returns, on whichever path, while
    // an unnamed temporary would be destroyed at the end of this line.
    const enginerecord::DeployOutcomeWritten outcomeWritten;
    // Comes before the other steps because they read settings from the namespace that the engine's
    // install may have removed. The result is not looked at, so a failed restore does not change
    // the road taken below.
    CDeployHooks::current()->restoreProvider(autoMode, risInterface, risAdapter, offlineEnvironment);
    // Empty when the folder may not be used now: nothing is read from it.
    const QString stagingDir = stagingaccess::folderForUse(risInterface);

    QString text;
    QStringList failedComponents;
    // This code alone picks the branch. The text and the list of failed components only serve the
    // messages.
    const RetCode engineResult =
        updateDeployResults(stagingDir, offlineEnvironment, risInterface, risAdapter, text, failedComponents);
    say(reporter, text);

    // An engine that found nothing newer to install counts as a success too, so such a request is
    // still activated.
    const bool success = engineResult == RC_ENGINE_SUCCESS || engineResult == RC_ENGINE_ALREADY_UP_TO_DATE;
    if (success && offlineEnvironment) {
        DEPLOY_LOG(LOG_INFO, QStringLiteral("Deploy finished, putting the F/W deployment status to ACTIVATED since "
                                            "Mode is Offline"));
        text.clear();
        updateActivationResults(stagingDir, risInterface, risAdapter, text);
        say(reporter, text);
        // Offline, the state goes straight to Activated and no verify executor runs. It is written
        // before the wait, so that a client reading during the wait finds the final state.
        const int written = reporter->setStatusAndMessageID(RequestState::Activated, RC_SUCCESS);
        waitForOffline(risInterface);
        // A write result of 0 is returned as it is. RC_SUCCESS coming back from the write means
        // that the state was not stored, and notWritten() turns it into RC_FAILURE.
        return notWritten(written);
    }
    if (success) {
        // The verify executor decides the end state; this write only shows progress.
        reporter->setStatusAndMessageID(RequestState::Activating, RC_SUCCESS);
        DEPLOY_LOG(LOG_INFO, QStringLiteral("reboot not required"));
        DEPLOY_LOG(LOG_INFO, QStringLiteral("verifying before moving the state to activated"));
        say(reporter, QStringLiteral("Deployment successful"));
        text.clear();
        printStatusToFile(risInterface, risAdapter, text);
        say(reporter, text);
        // A graph without a verify step has verified nothing: fail the
        // activation rather than report success.
        const int verified = verifyExecutor ? verifyExecutor->execute() : RC_FAILURE;
        if (verified == RC_SUCCESS) {
            const int written = reporter->setStatusAndMessageID(RequestState::Activated, RC_SUCCESS);
            return written != 0 ? notWritten(written) : RC_SUCCESS;
        }
        // The verify result is stored with the state as the reason, while the caller gets the
        // general RC_ACTIVATION_FAILED. With no verify executor the stored reason is RC_FAILURE.
        const int written =
            reporter->setStatusAndMessageID(RequestState::ActivateFailed, static_cast<RetCode>(verified));
        return written != 0 ? written : RC_ACTIVATION_FAILED;
    }
    if (engineResult == RC_ENGINE_SUCCESS_REBOOT_REQUIRED) {
        int result = 0;
        if (offlineEnvironment) {
            DEPLOY_LOG(LOG_INFO, QStringLiteral("Deploy finished, putting the F/W deployment status to ACTIVATED "
                                                "since Mode is Offline"));
            text.clear();
            updateActivationResults(stagingDir, risInterface, risAdapter, text);
            say(reporter, text);
            setLastRebootTime(risInterface);
            result = reporter->setStatusAndMessageID(RequestState::Activated, RC_SUCCESS);
        } else {
            // The boot time is stored before the state, so a request seen as
            // InstalledPendingReboot already has the value to compare with after the reboot.
            setLastRebootTime(risInterface);
            result = reporter->setStatusAndMessageID(RequestState::InstalledPendingReboot, RC_SUCCESS);
        }
        // The report, the registration and the reboot follow only a stored state. Otherwise the
        // machine could restart with a request that does not say why.
        if (result == 0)
            result = rebootTail(reporter, risInterface, risAdapter, rebootAfterDeploy, registerExecutor,
                                rebootExecutor);
        else
            result = notWritten(result);
        if (offlineEnvironment)
            waitForOffline(risInterface);
        return result;
    }

    // Every engine code other than the three successes ends here.
    const bool debranded = CZQPUXAdapter::isPUXDebranded(stagingDir);
    DEPLOY_LOG(LOG_INFO, QStringLiteral("Failed Components are ") + failedComponents.join(QLatin1Char(',')));
    const int result = setDeployFailed(reporter, debranded, engineResult, failedComponents);
    if (offlineEnvironment)
        waitForOffline(risInterface);
    return result;
}

int CInstallCommandExecutor::setDeployFailed(CCommandExecutor* reporter, bool debranded, RetCode engineResult,
                                             QStringList failedComponents)
{
    const RetCode code = deployFailedCode(debranded);
    int written = 0;
    if (engineResult == RC_COMPONENT_FAILED_TO_DEPLOY) {
        // The names travel as one argument: components A and B give "A,B". With no names known the
        // message gets an empty argument list instead of one blank argument.
        const QStringList args = failedComponents.isEmpty()
                                     ? QStringList()
                                     : QStringList{failedComponents.join(QLatin1Char(','))};
        written = reporter->setStatusAndMessageID(RequestState::InstallFailed, code,
                                                  QList<RetCode>{RC_COMPONENT_FAILED_TO_DEPLOY}, false, QStringList(),
                                                  QList<QStringList>{args});
    } else {
        // For other failures no component can be blamed, so the message ID is taken from the
        // engine's execution details.
        written = reporter->setStatusAndMessageID(RequestState::InstallFailed, code, QList<RetCode>(), false,
                                                  QStringList(), QList<QStringList>(),
                                                  CZQPUXAdapter::getMessageIDFromPUXExecutionDetailsXML());
    }
    // An unwritten state is returned as its own error, and the failure text below is then not
    // printed.
    if (written != 0)
        return written;
    say(reporter, QStringLiteral("Deployment Failed"), CCommandExecutor::MSG_ERROR);
    return code;
}

int CInstallCommandExecutor::updatePUXTimeOut(CCommandExecutor* reporter, bool debranded)
{
    // Said before the state is written, so the user learns of the timeout even if the write fails.
    say(reporter, QStringLiteral("PUX process is still running after 6 hour; timeout happened"),
        CCommandExecutor::MSG_ERROR);
    const RetCode code = deployFailedCode(debranded);
    // No engine result is at hand after a timeout, so the state carries the general code without
    // additional IDs or component names.
    const int written = reporter->setStatusAndMessageID(RequestState::InstallFailed, code);
    if (written != 0)
        return written;
    say(reporter, QStringLiteral("Deployment Failed"), CCommandExecutor::MSG_ERROR);
    return code;
}
