// Builders of the queued-update rows of the executor factory.
#pragma once

#include "src/cli/commandexecutorfactory.h"

#include <QSharedPointer>

namespace queuedrows {

// The deploy request in the queued-update mode.
QSharedPointer<CCommandExecutor> buildQueuedDeploy(const CCommandExecutorFactory::Context& c);
// The deploy-with-reboot request: the only one that may reset the server.
QSharedPointer<CCommandExecutor> buildQueuedDeployReboot(const CCommandExecutorFactory::Context& c);
// The queued update after a self-update, with its "oxureturncode".
QSharedPointer<CCommandExecutor> buildQueuedUpdate(const CCommandExecutorFactory::Context& c);

}  // namespace queuedrows
