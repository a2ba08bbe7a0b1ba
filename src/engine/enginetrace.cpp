/*
 * Formats the log line that names an adapter operation; the one-argument form passes a null QTime,
 * whose text is empty.
 */
#include "src/engine/enginetrace.h"

#include "common/src/global.h"
#include "common/src/logger.h"

void logEngineEntry(const char* operation)
{
    logEngineEntry(operation, QTime());
}

void logEngineEntry(const char* operation, const QTime& traceTime)
{
    OXU_LOG(LOG_INFO, QStringLiteral("In CZQPUXAdapter::%1():%2\n")
                          .arg(QLatin1String(operation), traceTime.toString(QStringLiteral("H:m:s"))));
}
