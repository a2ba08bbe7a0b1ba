#include "src/engine/enginetrace.h"

#include "common/src/global.h"
#include "common/src/logger.h"

#include <QTime>

void logEngineEntry(const char* operation)
{
    const QTime neverStarted;
    OXU_LOG(LOG_INFO, QStringLiteral("In CZQPUXAdapter::%1():%2\n")
                          .arg(QLatin1String(operation), neverStarted.toString(QStringLiteral("H:m:s"))));
}
