// Shared by the crypto tests: captured log lines, the real libcrypto loaded,
// and the openssl command-line tool as the independent reference.
#pragma once

#include "common/src/logger.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace cryptotest {

struct LogLine {
    CLogger::LogType level;
    QString text;
};

// Records every log line posted while it lives (a stand-in process logger is
// installed when there is none, so the log calls are not skipped).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QList<LogLine>& lines() const { return m_lines; }
    QStringList texts(CLogger::LogType level) const;
    bool has(CLogger::LogType level, const QString& text) const;
    // Lines that start with the given text.
    int countStarting(CLogger::LogType level, const QString& prefix) const;
    bool anyContains(const QString& fragment) const;
    void clear() { m_lines.clear(); }
    void add(CLogger::LogType level, const QString& text) { m_lines.append(LogLine{level, text}); }

private:
    QList<LogLine> m_lines;
    LogCapture* m_previous;
    CLogger* m_previousLogger;
};

// Loads the host's libcrypto through the default folders unless it is the
// library in use already; fails the test when it cannot.
void ensureRealCrypto();

// Runs the openssl tool; returns its standard output, or fails the test.
QByteArray openssl(const QStringList& args, const QByteArray& input = QByteArray());

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& data);

}  // namespace cryptotest
