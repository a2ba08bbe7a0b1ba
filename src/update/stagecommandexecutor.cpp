// CStageCommandExecutor: construction, the admission test and the frame of
// execute().
#include "src/update/stagecommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "src/namespaces/risinterface.h"
#include "src/verify/securityutility.h"

namespace {

bool sameWord(const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

}  // namespace

CStageCommandExecutor::CStageCommandExecutor(bool autoMode, bool silent, CRISAdapter& risAdapter,
                                             CRISInterface& risInterface,
                                             QSharedPointer<CCommandExecutor> clearStagingExecutor,
                                             QSharedPointer<CSecurityUtility> securityUtility,
                                             bool offlineEnvironment, bool kelQueuedMode)
    : CCommandExecutor(autoMode, silent, risInterface),
      risAdapter(risAdapter),
      offlineEnvironment(offlineEnvironment),
      kelQueuedMode(kelQueuedMode),
      clearStagingExecutor(clearStagingExecutor),
      securityUtility(securityUtility)
{
}

CStageCommandExecutor::~CStageCommandExecutor() = default;

bool CStageCommandExecutor::isCommandAllowed()
{
    const QString state = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const QString mode = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("OperationMode"));
    if (offlineEnvironment) {
        if (!sameWord(mode, "Offline")) {
            printUserMessage(
                QStringLiteral("Mode is recognised as Online but Environment is Offline. Command will not proceed"),
                true, true, MSG_ERROR, 0);
            return false;
        }
        OXU_LOG(LOG_INFO, QStringLiteral("Stage Command, Mode is recognised as Offline"));
    } else if (sameWord(mode, "Offline")) {
        printUserMessage(
            QStringLiteral("Mode is recognised as Offline, but the Environment is Online. Command will not proceed"),
            true, true, MSG_ERROR, 0);
        return false;
    }
    if (!sameWord(state, "Pending") && !sameWord(state, "Staged") && !sameWord(state, "Scheduled")) {
        printUserMessage(QStringLiteral("Current deploy status is %1. Staging not allowed").arg(state), true, true,
                         MSG_INFO, 0);
        return false;
    }
    if (CGlobal::checkForRunningZQPUXInstance()) {
        printUserMessage(QStringLiteral("An instance of PUX is already running. Staging not allowed"), true, true,
                         MSG_INFO, 0);
        return false;
    }
    return true;
}

int CStageCommandExecutor::execute()
{
    if (kelQueuedMode) {
        if (clearStagingExecutor && clearStagingExecutor->execute() != 0)
            printUserMessage(QStringLiteral("Failed to clear staging directory"), true, true, MSG_INFO, 0);
        printUserMessage(QStringLiteral("Kel queued updates mode is enabled, staging operation is not required"),
                         true, true, MSG_INFO, 0);
        return RC_FAILURE;
    }
    if (!isCommandAllowed()) {
        if (CGlobal::checkForRunningZQPUXInstance())
            return setAdditionalMessageID(QList<RetCode>{RC_PUX_RUNNING_INSTANCE_FOUND}) == 0
                       ? RC_PUX_RUNNING_INSTANCE_FOUND
                       : RC_FAILURE;
        return kAdmissionRefused;
    }
    // The staging phases (bundle mount, engine preparation, selection and
    // dry run) are not part of this build yet: refuse instead of reporting
    // a stage that did not happen.
    OXU_LOG(LOG_ERROR, QStringLiteral("The staging sequence is not available in this build"));
    return RC_FAILURE;
}
