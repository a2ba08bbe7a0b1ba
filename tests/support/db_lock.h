// Another process (the sqlite3 tool) holding a database file's exclusive
// lock until the holder is destroyed, as a second program beside ours would.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace oxutest {

class DatabaseLockHolder {
public:
    explicit DatabaseLockHolder(const QString& file)
    {
        m_tool.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), file});
        if (!m_tool.waitForStarted(10000))
            return;
        // The tool answers only once the lock is taken.
        m_tool.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
        QByteArray out;
        while (!out.contains("held") && m_tool.waitForReadyRead(10000))
            out += m_tool.readAllStandardOutput();
        m_held = out.contains("held");
    }
    ~DatabaseLockHolder() { release(); }
    bool held() const { return m_held; }
    void release()
    {
        if (m_tool.state() == QProcess::NotRunning)
            return;
        m_tool.write("ROLLBACK;\n.quit\n");
        m_tool.closeWriteChannel();
        if (!m_tool.waitForFinished(10000)) {
            m_tool.kill();
            m_tool.waitForFinished(10000);
        }
        m_held = false;
    }

private:
    QProcess m_tool;
    bool m_held = false;
};

}  // namespace oxutest
