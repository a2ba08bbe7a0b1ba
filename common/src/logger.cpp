#include "common/src/logger.h"

// Placeholder until the log files exist: entries are dropped.
void CLogger::postLog(const QString&, LogType, const QByteArray&, int, const QString&, int, int)
{
}
