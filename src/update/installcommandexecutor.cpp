// CInstallCommandExecutor: construction, the admission test, the refusal and
// the frame of execute().
#include "src/update/installcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/engine/enginechecks.h"
#include "src/engine/zqpuxadapter.h"
#include "src/namespaces/risinterface.h"
#include "src/verify/securityutility.h"

// Takes one update request through the admission test to a deploy or a reboot and hands back a
// single result. execute() asks isCommandAllowed() first; a request that is installed and waits
// for its reboot goes to the reboot executor, while the others are staged if needed and then
// deployed by deployStaged(). The request state lives in the RIS namespace and is read again after
// staging instead of being passed along, because staging can move it. Both roads end in the log
// gathering, which leaves the result untouched.
#define DEPLOY_LOG(level, message) OXU_LOG_TAG(level, "src/installcommandexecutor", message)

CInstallCommandExecutor::CInstallCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                                 CRISAdapter& risAdapter,
                                                 QSharedPointer<CCommandExecutor> stageExecutor,
                                                 QSharedPointer<CCommandExecutor> rebootExecutor,
                                                 QSharedPointer<CCommandExecutor> registerExecutor,
                                                 QSharedPointer<CCommandExecutor> verifyExecutor,
                                                 QSharedPointer<CSecurityUtility> securityUtility,
                                                 bool rebootAfterDeploy, bool offlineEnvironment)
    : CCommandExecutor(autoMode, silent, risInterface),
      risAdapter(risAdapter),
      stageExecutor(stageExecutor),
      rebootExecutor(rebootExecutor),
      registerExecutor(registerExecutor),
      verifyExecutor(verifyExecutor),
      securityUtility(securityUtility),
      rebootAfterDeploy(rebootAfterDeploy),
      offlineEnvironment(offlineEnvironment)
{
}

CInstallCommandExecutor::~CInstallCommandExecutor() = default;

bool CInstallCommandExecutor::isCommandAllowed()
{
    // "Offline" is compared exactly here, unlike the request states.
    const QString mode = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("OperationMode"));
    // The environment flag and the stored mode have to agree. An offline environment passes only
    // with the exact word "Offline", so "offline" or an empty value is refused; an online one
    // passes with every word but "Offline".
    if (offlineEnvironment) {
        if (mode != QLatin1String("Offline")) {
            printUserMessage(
                QStringLiteral("Mode is recognised as Online but Environment is Offline. Command will not proceed"),
                true, true, MSG_ERROR, 0);
            return false;
        }
        DEPLOY_LOG(LOG_INFO, QStringLiteral("Deploy Command, Mode is recognised as Offline"));
        // registerServiceForVerification() registers the service only for "autoVerify", so this
        // value keeps an offline deploy from registering it. A failed write only loses the log
        // line and the command goes on.
        if (risInterface.setString(ZQTOOLS_NS, QStringLiteral("Verify"), QStringLiteral("noVerify")) == RC_OK)
            DEPLOY_LOG(LOG_INFO, QStringLiteral("successfully set verify field to noverify\n"));
    } else if (mode == QLatin1String("Offline")) {
        printUserMessage(
            QStringLiteral("Mode is recognised as Offline, but the Environment is Online. Command will not proceed"),
            true, true, MSG_ERROR, 0);
        return false;
    }
    // The raw word for the refusal message, the value for the decision.
    QString stateText;
    const RequestState state = risInterface.requestState(stateText);
    // A request in InstalledPendingReboot gets through only when rebootAfterDeploy is set, which
    // is what makes the reboot branch of execute() reachable. Without the flag the same state is
    // refused.
    const bool admitted = isAnyOf(state, {RequestState::Pending, RequestState::Staged, RequestState::Scheduled})
                          || (rebootAfterDeploy && state == RequestState::InstalledPendingReboot);
    if (!admitted) {
        printUserMessage(QStringLiteral("Current deploy status is %1. Deployment not allowed").arg(stateText), true,
                         true, MSG_INFO, 0);
        return false;
    }
    if (isOurEngineRunning(risInterface)) {
        printUserMessage(QStringLiteral("An instance of PUX is already running. Deployment not allowed"), true, true,
                         MSG_INFO, 0);
        return false;
    }
    return true;
}

int CInstallCommandExecutor::checkIfPUXisRunningAndUpdate()
{
    // Runs after every refusal, whatever its cause, and asks about the engine afresh. A request
    // refused for its state while an engine runs therefore also gives
    // RC_PUX_RUNNING_INSTANCE_FOUND.
    if (!isOurEngineRunning(risInterface))
        return RC_COMMAND_NOT_ALLOWED;
    // Only the additional message ID is set here and no new request state, since the running
    // engine may still be working on the request. If the ID cannot be set the caller gets
    // RC_FAILURE.
    return setAdditionalMessageID(QList<RetCode>{RC_PUX_RUNNING_INSTANCE_FOUND}) == 0 ? RC_PUX_RUNNING_INSTANCE_FOUND
                                                                                      : RC_FAILURE;
}

int CInstallCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return checkIfPUXisRunningAndUpdate();

    const RequestState state = risInterface.requestState();
    const QStringList additionalIds = CRISInterface::getAddMsgIDStrList(
        risInterface.getHIntentList(ZQTOOLS_SETTINGS_NS, QStringLiteral("AdditionalMessageIDs")));

    // Stays false unless deployStaged() sets it through the reference, so a reboot or a failed
    // staging gathers logs with false.
    bool debranded = false;
    int result = 0;
    if (state == RequestState::InstalledPendingReboot) {
        // A missing reboot executor counts as a failure, because no reboot was started.
        result = rebootExecutor ? rebootExecutor->execute() : RC_FAILURE;
    } else {
        result = doStagingIfNeeded(state, additionalIds);
        // Staging can answer with the program's own success code or with one of the engine's, so
        // all four values mean that the deploy may go on.
        const bool staged = result == RC_SUCCESS || result == RC_ENGINE_SUCCESS
                            || result == RC_ENGINE_SUCCESS_REBOOT_REQUIRED || result == RC_ENGINE_ALREADY_UP_TO_DATE;
        if (!staged) {
            printUserMessage(QStringLiteral("Staging failed; could not proceed to deploy"), true, true, MSG_ERROR, 0);
        } else {
            // The earlier copy may still say Pending, so the state is read again. If it is neither
            // Staged nor Scheduled now, nothing is deployed and the staging result is returned.
            if (isAnyOf(risInterface.requestState(), {RequestState::Staged, RequestState::Scheduled}))
                result = deployStaged(debranded);
        }
    }
    collectLogsAndWriteToBlobIfNeeded(debranded);
    return result;
}
