// Builders of the update-carrying rows: STAGE, the deploy graphs of both roads
// (engine road and queued updates), deploy-finish, recovery and the
// scheduled run. Each graph gets fresh step executors; a step that two
// executors of one graph run is one object held by both.
#pragma once

#include "src/cli/commandexecutorfactory.h"

#include <QSharedPointer>

namespace deployrows {

// STAGE alone: the stage executor with its clear-staging step.
QSharedPointer<CCommandExecutor> buildStage(const CCommandExecutorFactory::Context& c);
QSharedPointer<CCommandExecutor> buildDeploy(const CCommandExecutorFactory::Context& c);
QSharedPointer<CCommandExecutor> buildDeployReboot(const CCommandExecutorFactory::Context& c);
QSharedPointer<CCommandExecutor> buildDeployFinish(const CCommandExecutorFactory::Context& c);
QSharedPointer<CCommandExecutor> buildRecover(const CCommandExecutorFactory::Context& c);
QSharedPointer<CCommandExecutor> buildSchedule(const CCommandExecutorFactory::Context& c);
// The queued update after a self-update (only while the queued mode holds).
QSharedPointer<CCommandExecutor> buildQueuedUpdate(const CCommandExecutorFactory::Context& c);

// Whether the scheduled run's deploy reboots afterwards: "Mode" is
// "autodeployreboot" in any case (the set command stores the user's
// spelling). An unreadable "Mode" throws.
bool scheduledRunReboots(CRISInterface& risInterface);

}  // namespace deployrows
