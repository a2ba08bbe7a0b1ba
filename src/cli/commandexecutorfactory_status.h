// The factory's builders for the status command: the managed-mode status in
// a queued-update mode, the status report (or offline status) otherwise.
#pragma once

#include "src/cli/commandexecutorfactory.h"

#include <QSharedPointer>

class CCommandExecutor;

QSharedPointer<CCommandExecutor> buildStatusExecutor(const CCommandExecutorFactory::Context& context);
