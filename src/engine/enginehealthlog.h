// The health-log entry of the engine files: info level, engine category.
// Internal to src/engine; the default arguments keep the caller's file and
// line in the record.
#pragma once

#include "common/src/global.h"
#include "common/src/logger.h"

#include <QByteArray>
#include <QString>

constexpr int kHealthLogEngine = 7;

inline void logEngineHealth(const QString& message, const char* file = __builtin_FILE(),
                            int line = __builtin_LINE())
{
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, QByteArray(file), line, message,
                                    kHealthLogEngine, 3);
}
