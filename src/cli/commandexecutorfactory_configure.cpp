// Builder of the CONFIGURE row: "serversettings" among the parameters makes
// the command work on the console's task settings.
#include "src/cli/commandexecutorfactory_configure.h"

#include "src/settings/configurecommandexecutor.h"

namespace configurerows {

QSharedPointer<CCommandExecutor> buildConfigure(const CCommandExecutorFactory::Context& c)
{
    return QSharedPointer<CCommandExecutor>(new CConfigureCommandExecutor(
        c.autoMode, c.silent, c.parameters, c.risInterface, c.risAdapter, c.offlineEnvironment, c.serverSettings));
}

}  // namespace configurerows
