// A process logger writing into a file (of the test's sandbox, or a private
// folder of its own), so a test can read which entries an operation wrote. The
// previous logger state is put back on destruction.
//
// The line format breaks a message into pieces of at most 100 characters, each
// trimmed; the queries that take a message compare it in that written form.
#pragma once

#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/logger_p.h"
#include "tests/support/printers.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace oxutest {

class LogCapture {
public:
    struct Line {
        CLogger::LogType level;
        QString location;  // "file.cpp:line", or the tag's last path step and the line
        QString text;      // as written: the pieces of a long message joined by line feeds
    };

    // Into a file of a private folder, removed with the capture.
    LogCapture() : m_dir(std::make_unique<QTemporaryDir>())
    {
        start(m_dir->filePath(QStringLiteral("capture.log")));
    }
    explicit LogCapture(const QString& path) { start(path); }
    ~LogCapture()
    {
        CGlobal::gp_logger = m_previousLogger;
        CGlobal::g_gLogFilepath = m_previousPath;
        delete m_logger;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // How the logger writes a message (see above).
    static QString asWritten(const QString& message)
    {
        return CLoggerPrivate::columnize(message, 100, false).join(QLatin1Char('\n'));
    }

    // What was written after the banner (or the last clear()).
    QString text() const
    {
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        f.seek(m_start);
        return QString::fromUtf8(f.readAll());
    }

    // Forgets what was written so far.
    void clear() { m_start = QFile(m_path).size(); }

    QList<Line> lines() const
    {
        static const QRegularExpression head(
            QStringLiteral("^(\\[[A-Z]+\\]) :: [A-Z][a-z]{2}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} [ap]m"
                           "(?: :: \\[([^\\]\n]*)\\])? :: "),
            QRegularExpression::MultilineOption);
        const QString all = text();
        QList<Line> out;
        QRegularExpressionMatchIterator it = head.globalMatch(all);
        QRegularExpressionMatch current;
        auto take = [&](int end) {
            QString message = all.mid(current.capturedEnd(), end - current.capturedEnd());
            if (message.endsWith(QLatin1String("\n\n")))
                message.chop(2);
            out.append(Line{levelOf(current.captured(1)), current.captured(2), message});
        };
        while (it.hasNext()) {
            const QRegularExpressionMatch next = it.next();
            if (current.hasMatch())
                take(next.capturedStart());
            current = next;
        }
        if (current.hasMatch())
            take(all.size());
        return out;
    }

    // The entries as "[LEVEL] text".
    QStringList entries() const
    {
        QStringList out;
        for (const Line& l : lines())
            out.append(CLogger::typeToString(l.level) + QLatin1Char(' ') + l.text);
        return out;
    }

    // The texts of the entries of one level.
    QStringList messages(CLogger::LogType level) const
    {
        QStringList out;
        for (const Line& l : lines())
            if (l.level == level)
                out << l.text;
        return out;
    }

    // An entry of that level wrote exactly this message.
    bool has(CLogger::LogType level, const QString& message) const
    {
        return messages(level).contains(asWritten(message));
    }

    // Entries of that level whose message starts with the text.
    int countStarting(CLogger::LogType level, const QString& prefix) const
    {
        const QString written = asWritten(prefix);
        int n = 0;
        for (const QString& t : messages(level))
            n += t.startsWith(written) ? 1 : 0;
        return n;
    }

    // Any entry holds the fragment (ignoring case), also one broken across pieces.
    bool anyContains(const QString& fragment) const
    {
        for (const Line& l : lines()) {
            QString joined = l.text;
            joined.remove(QLatin1Char('\n'));
            if (l.text.contains(fragment, Qt::CaseInsensitive) || joined.contains(fragment, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }

    CLogger* logger() const { return m_logger; }

private:
    void start(const QString& path)
    {
        m_path = path;
        m_previousLogger = CGlobal::gp_logger;
        m_previousPath = CGlobal::g_gLogFilepath;
        m_logger = new CLogger(QStringLiteral("Global"), CLogger::LOG_MODE_PROCESS, true, false,
                               CLogger::LOG_FORMAT_LINE);
        m_logger->initialize();
        m_logger->registerLogFile(path, QStringLiteral("Test Log"));
        CGlobal::gp_logger = m_logger;
        CGlobal::g_gLogFilepath = path;
        m_start = QFile(path).size();
    }

    static CLogger::LogType levelOf(const QString& word)
    {
        for (CLogger::LogType t : {CLogger::LOG_INFO, CLogger::LOG_WARN, CLogger::LOG_ERROR, CLogger::LOG_DEBUG})
            if (CLogger::typeToString(t) == word)
                return t;
        return CLogger::LOG_INFO;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    CLogger* m_logger = nullptr;
    CLogger* m_previousLogger = nullptr;
    QString m_previousPath;
    qint64 m_start = 0;
};

}  // namespace oxutest
