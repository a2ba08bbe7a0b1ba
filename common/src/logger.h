// CLogger: the process-wide logger (CGlobal::gp_logger). Entries go to
// registered log files; warnings, errors and tagged messages are also buffered
// for the server health log.
#pragma once

#include <QByteArray>
#include <QRecursiveMutex>
#include <QString>

class CLoggerPrivate;
class QThread;

class CLogger {
public:
    enum LogType : int { LOG_INFO = 0, LOG_WARN = 1, LOG_ERROR = 2, LOG_DEBUG = 3 };
    enum LogMode : int { LOG_MODE_DEFAULT = 0, LOG_MODE_PROCESS = 1 };
    enum LogFormat : int { LOG_FORMAT_TABLE = 1, LOG_FORMAT_BLOCK = 2, LOG_FORMAT_LINE = 3 };

    CLogger();
    CLogger(const QString& name, LogMode mode, bool withLocation, bool secondFlag, LogFormat format);
    // Copies carry the settings but never the open files.
    CLogger(const CLogger& other);
    CLogger& operator=(const CLogger& other);
    ~CLogger();

    // Creates the worker with the current widths and format; files are
    // registered after it.
    bool initialize();

    void setDebugMode(bool on);
    bool getDebugMode() const;
    // Format and widths reach the worker only at the next initialize().
    void setLogFormat(LogFormat format);
    LogFormat getLogFormat() const;
    void setColumnLength(int index, int width);
    int getColumnLength(int index) const;

    static QString typeToString(LogType level);

    // Opens the file for appending and writes its banner. False for an empty
    // path, before initialize(), for a path already registered, or when the
    // file cannot be opened.
    bool registerLogFile(const QString& path, const QString& title);
    void unregisterLogFile(const QString& path);

    // The one log call of the system: callers pass CGlobal::g_gLogFilepath, their
    // source file and line; category 0 keeps the entry out of the health log;
    // the last argument is ignored.
    void postLog(const QString& logFile, LogType level, const QByteArray& sourceFile, int line,
                 const QString& message, int category = 0, int unused = 3);

    // Health-log hand-off (through the installed CHealthLogSink). An audit
    // event for the audit writer; callers pass mode 3 and logTo 1.
    void postEventLog(const QString& message, int code, const QString& componentName, bool isInstall, int mode,
                      int logTo);
    // Sends every buffered health-log text now; makes the writer first.
    void postLogsToVTL();
    // What is buffered for a health-log category (1, 7 or 8), for diagnosis.
    QByteArray healthLogBuffer(int category) const;

    // A message as every writer takes it: control characters escaped (line
    // feeds kept only where asked), cut to kEntryMax characters.
    static QString inertEntry(const QString& message, bool keepLineFeeds);
    static constexpr int kEntryMax = 64 * 1024;

private:
    CLoggerPrivate* m_worker = nullptr;
    QThread* m_thread = nullptr;  // when set, newly opened files move to it
    QString m_name;
    LogMode m_mode = LOG_MODE_DEFAULT;
    LogFormat m_format = LOG_FORMAT_LINE;
    int m_columnWidth[2] = {33, 90};
    bool m_debugMode = false;
    bool m_withLocation = true;
    [[maybe_unused]] bool m_secondFlag = false;  // stored only
    // Recursive: the health-log writer logs through postLog while a flush runs.
    mutable QRecursiveMutex m_lock;
};

// Logs through the process logger when there is one (every log call tests it first).
#define OXU_LOG(level, message)                                                                  \
    do {                                                                                         \
        if (CGlobal::gp_logger)                                                                  \
            CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::level, QByteArray(__FILE__), \
                                        __LINE__, (message), 0, 3);                              \
    } while (0)

// The same under a fixed source tag instead of this file's name (the location
// then reads "<last component of tag>:<line>").
#define OXU_LOG_TAG(level, tag, message)                                                         \
    do {                                                                                         \
        if (CGlobal::gp_logger)                                                                  \
            CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::level, QByteArray(tag), \
                                        __LINE__, (message), 0, 3);                              \
    } while (0)
