// The status command's row: which executor serves STATUS is decided by the
// update mode at the time the executor is built.
#include "src/cli/commandexecutorfactory_status.h"

#include "src/namespaces/risinterface.h"
#include "src/reports/kestrelstatuscommandexecutor.h"
#include "src/reports/statuscommandexecutor.h"

QSharedPointer<CCommandExecutor> buildStatusExecutor(const CCommandExecutorFactory::Context& c)
{
    if (c.risInterface.isKestrelMode())
        return QSharedPointer<CCommandExecutor>(new CKestrelStatusCommandExecutor(
            c.autoMode, c.silent, c.risInterface, c.offlineEnvironment, c.serverSettings, c.risAdapter));
    return QSharedPointer<CCommandExecutor>(new CStatusCommandExecutor(c.autoMode, c.silent, c.risInterface,
                                                                       c.risAdapter, c.offlineEnvironment,
                                                                       c.serverSettings));
}
