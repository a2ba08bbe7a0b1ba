// CLogger: the process-wide logger (CGlobal::gp_logger). Entries go to
// registered log files; warnings, errors and tagged messages are also buffered
// for the server health log.
#pragma once

#include <QByteArray>
#include <QString>

class CLogger {
public:
    enum LogType { LOG_INFO = 0, LOG_WARN = 1, LOG_ERROR = 2, LOG_DEBUG = 3 };
    enum LogMode { LOG_MODE_DEFAULT = 0, LOG_MODE_PROCESS = 1 };
    enum LogFormat { LOG_FORMAT_TABLE = 1, LOG_FORMAT_BLOCK = 2, LOG_FORMAT_LINE = 3 };

    // The one log call of the system: callers pass CGlobal::g_gLogFilepath, their
    // source file and line; category 0 keeps the entry out of the health log;
    // the last argument is ignored.
    void postLog(const QString& logFile, LogType level, const QByteArray& sourceFile, int line,
                 const QString& message, int category = 0, int unused = 3);
};

// Logs through the process logger when there is one (every log call tests it first).
#define OXU_LOG(level, message)                                                                  \
    do {                                                                                         \
        if (CGlobal::gp_logger)                                                                  \
            CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::level, QByteArray(__FILE__), \
                                        __LINE__, (message), 0, 3);                              \
    } while (0)
