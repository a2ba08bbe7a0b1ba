// Builders of the engine road's rows (STAGE).
#pragma once

#include "src/cli/commandexecutorfactory.h"

#include <QSharedPointer>

class CCommandExecutor;

namespace enginerows {

QSharedPointer<CCommandExecutor> buildStage(const CCommandExecutorFactory::Context& c);

}  // namespace enginerows
