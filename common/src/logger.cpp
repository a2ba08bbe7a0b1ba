/*
 * Filters log calls, prepares their text and hands them to a worker that formats and writes them.
 * initialize() must come first, then registerLogFile(), and only then does postLog() have a file
 * to write to; out of that order the calls have no effect. The recursive lock covers creation, use
 * and deletion of the worker, while the plain settings are read and set without it.
 */
#include "common/src/logger.h"

#include "common/src/inerttext.h"
#include "common/src/logger_p.h"

#include <QDateTime>
#include <QFile>
#include <QMutexLocker>
#include <QThread>

CLogger::CLogger()
    : m_name(QStringLiteral("General"))
{
}

CLogger::CLogger(const QString& name, LogMode mode, bool withLocation, bool secondFlag, LogFormat format)
    : m_name(name), m_mode(mode), m_format(format), m_withLocation(withLocation), m_secondFlag(secondFlag)
{
}

CLogger::CLogger(const CLogger& other)
    : m_name(other.m_name),
      m_mode(other.m_mode),
      m_format(other.m_format),
      m_columnWidth{other.m_columnWidth[0], other.m_columnWidth[1]},
      m_debugMode(other.m_debugMode)
{
}

CLogger& CLogger::operator=(const CLogger& other)
{
    if (this == &other)
        return *this;
    QMutexLocker lock(&m_lock);
    m_name = other.m_name;
    m_mode = other.m_mode;
    m_debugMode = other.m_debugMode;
    // The worker takes its open files with it, so this logger writes nothing until initialize()
    // and registerLogFile() run again.
    if (m_worker) {
        m_worker->slot_close();
        delete m_worker;
        m_worker = nullptr;
    }
    return *this;
}

CLogger::~CLogger()
{
    QMutexLocker lock(&m_lock);
    if (m_worker) {
        m_worker->slot_close();
        delete m_worker;
        m_worker = nullptr;
    }
}

bool CLogger::initialize()
{
    QMutexLocker lock(&m_lock);
    // A repeated call discards the old worker with its registered files and any health-log text
    // still buffered, so files must be registered again.
    if (m_worker) {
        m_worker->slot_close();
        delete m_worker;
    }
    m_worker = new CLoggerPrivate(m_columnWidth[0], m_columnWidth[1], m_format);
    return true;
}

void CLogger::setDebugMode(bool on)
{
    m_debugMode = on;
}

bool CLogger::getDebugMode() const
{
    return m_debugMode;
}

void CLogger::setLogFormat(LogFormat format)
{
    m_format = format;
}

CLogger::LogFormat CLogger::getLogFormat() const
{
    return m_format;
}

void CLogger::setColumnLength(int index, int width)
{
    if (index == 0 || index == 1)
        m_columnWidth[index] = width;
}

int CLogger::getColumnLength(int index) const
{
    return (index == 0 || index == 1) ? m_columnWidth[index] : 0;
}

QString CLogger::typeToString(LogType level)
{
    switch (level) {
    case LOG_INFO:
        return QStringLiteral("[INFO]");
    case LOG_WARN:
        return QStringLiteral("[WARN]");
    case LOG_ERROR:
        return QStringLiteral("[ERROR]");
    case LOG_DEBUG:
        return QStringLiteral("[DEBUG]");
    }
    return QStringLiteral("UNKNOWN");
}

bool CLogger::registerLogFile(const QString& path, const QString& title)
{
    QMutexLocker lock(&m_lock);
    // The duplicate test comes before opening: slot_addFile() would delete a second QFile for the
    // same path, and this call would still return true.
    if (path.isEmpty() || !m_worker || m_worker->hasFile(path))
        return false;
    auto* file = new QFile(path);
    // Append continues an existing file; never truncated.
    if (!file->open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        delete file;
        return false;
    }
    if (m_thread)
        file->moveToThread(m_thread);
    // From here the worker owns the file and deletes it.
    m_worker->slot_addFile(path, title, file);
    return true;
}

void CLogger::unregisterLogFile(const QString& path)
{
    QMutexLocker lock(&m_lock);
    if (m_worker)
        m_worker->slot_removeFile(path);
}

void CLogger::postLog(const QString& logFile, LogType level, const QByteArray& sourceFile, int line,
                      const QString& message, int category, int)
{
    // Tested before the lock, so suppressed debug entries cost no waiting.
    if (level == LOG_DEBUG && !m_debugMode)
        return;
    // Warnings and errors without a category are buffered under 7; info and debug entries stay at
    // 0, and a category given by the caller is kept.
    if (category == 0 && (level == LOG_WARN || level == LOG_ERROR))
        category = 7;
    QMutexLocker lock(&m_lock);
    if (!m_worker)
        return;
    QString location;
    if (m_withLocation) {
        // The name ends at its first zero byte, if there is one.
        const int end = sourceFile.indexOf('\0');
        const QString file = QString::fromUtf8(end < 0 ? sourceFile : sourceFile.left(end));
        // Both values go into one arg() call, so a "%2" within the file name is not replaced.
        // "src/main.cpp" and 12 give "main.cpp:12".
        location = QStringLiteral("%1:%2").arg(file.section(QLatin1Char('/'), -1), QString::number(line));
    }
    m_worker->slot_logMessage(logFile, typeToString(level), QDateTime::currentDateTime(), location, QString(),
                              inertEntry(message, true), category);
}

QString CLogger::inertEntry(const QString& message, bool keepLineFeeds)
{
    // Messages carry outside text: its control characters are shown, never
    // acted on, and no single entry floods the log or the health log.
    if (message.size() <= kEntryMax)
        return CInertText::escaped(message, keepLineFeeds);
    // The limit counts characters before escaping, so the result can be longer. A message of 70000
    // characters keeps 65536 and ends in "... (cut, 70000 characters)".
    return CInertText::escaped(message.left(kEntryMax), keepLineFeeds) +
           QStringLiteral("... (cut, %1 characters)").arg(message.size());
}
