// A process logger writing into a file of the test's sandbox, so a test can
// read which entries an operation wrote. The previous logger state is put
// back on destruction.
#pragma once

#include "common/src/global.h"
#include "common/src/logger.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable QString values in test failures (internal to each test file).
[[maybe_unused]] static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace oxutest {

class LogCapture {
public:
    explicit LogCapture(const QString& path)
        : m_path(path), m_previousLogger(CGlobal::gp_logger), m_previousPath(CGlobal::g_gLogFilepath)
    {
        m_logger = new CLogger(QStringLiteral("Global"), CLogger::LOG_MODE_PROCESS, true, false,
                               CLogger::LOG_FORMAT_LINE);
        m_logger->initialize();
        m_logger->registerLogFile(path, QStringLiteral("Test Log"));
        CGlobal::gp_logger = m_logger;
        CGlobal::g_gLogFilepath = path;
        m_start = QFile(path).size();
    }
    ~LogCapture()
    {
        CGlobal::gp_logger = m_previousLogger;
        CGlobal::g_gLogFilepath = m_previousPath;
        delete m_logger;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // What was written after the banner.
    QString text() const
    {
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        f.seek(m_start);
        return QString::fromUtf8(f.readAll());
    }

    // The entries as "[LEVEL] message", the message exactly as posted (its
    // pieces joined by line feeds).
    QStringList entries() const
    {
        static const QRegularExpression head(
            QStringLiteral("^(\\[[A-Z]+\\]) :: [A-Z][a-z]{2}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} [ap]m"
                           "(?: :: \\[[^\\]\n]*\\])? :: "),
            QRegularExpression::MultilineOption);
        const QString all = text();
        QStringList out;
        QRegularExpressionMatchIterator it = head.globalMatch(all);
        QRegularExpressionMatch current;
        auto take = [&](int end) {
            QString message = all.mid(current.capturedEnd(), end - current.capturedEnd());
            if (message.endsWith(QLatin1String("\n\n")))
                message.chop(2);
            out.append(current.captured(1) + QLatin1Char(' ') + message);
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

    CLogger* logger() const { return m_logger; }

private:
    QString m_path;
    CLogger* m_logger = nullptr;
    CLogger* m_previousLogger;
    QString m_previousPath;
    qint64 m_start = 0;
};

}  // namespace oxutest
