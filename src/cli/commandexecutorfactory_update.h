// Builders of the engine road's single commands (CLEARSTAGING, ACTIVATE,
// VERIFY) for the factory's table (commandexecutorfactory.cpp).
#pragma once

#include "src/cli/commandexecutorfactory.h"

#include <QSharedPointer>

class CCommandExecutor;

namespace updaterows {

using Context = CCommandExecutorFactory::Context;

QSharedPointer<CCommandExecutor> buildClearStaging(const Context& c);
QSharedPointer<CCommandExecutor> buildActivate(const Context& c);
QSharedPointer<CCommandExecutor> buildVerify(const Context& c);

}  // namespace updaterows
