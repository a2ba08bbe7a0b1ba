// Builder of the CONFIGURE row.
#pragma once

#include "src/cli/commandexecutorfactory.h"

#include <QSharedPointer>

class CCommandExecutor;

namespace configurerows {

QSharedPointer<CCommandExecutor> buildConfigure(const CCommandExecutorFactory::Context& c);

}  // namespace configurerows
