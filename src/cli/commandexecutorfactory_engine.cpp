// Builders of the engine road's rows.
#include "src/cli/commandexecutorfactory_engine.h"

#include "src/update/stagecommandexecutor.h"
#include "src/verify/securityutilitylinux.h"

namespace enginerows {

QSharedPointer<CCommandExecutor> buildStage(const CCommandExecutorFactory::Context& c)
{
    const QSharedPointer<CSecurityUtility> security(new CSecurityUtilityLinux());
    // The clear-staging step is wired in when its executor lands; until then
    // the stage clears the folder itself under the staging-folder rules.
    const QSharedPointer<CCommandExecutor> clearStaging;
    return QSharedPointer<CCommandExecutor>(new CStageCommandExecutor(
        c.autoMode, c.silent, c.risAdapter, c.risInterface, clearStaging, security, c.offlineEnvironment,
        c.kestrelMode));
}

}  // namespace enginerows
