// Another process (the sqlite3 tool) holding a database file's exclusive
// lock until the holder is destroyed, as a second program beside ours would.
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace oxutest {

class DatabaseLockHolder {
public:
    explicit DatabaseLockHolder(const QString& file)
    {
        m_tool.start(QStringLiteral("sqlite3"), {file});
        if (!m_tool.waitForStarted(10000))
            return;
        m_tool.write("BEGIN EXCLUSIVE;\n");
        m_tool.waitForBytesWritten(10000);
        sqlite3* probe = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &probe, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            for (int i = 0; i < 1000 && !m_held; ++i) {
                const int rc = sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                if (rc == SQLITE_OK)
                    sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
                m_held = rc == SQLITE_BUSY;
                if (!m_held)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        sqlite3_close(probe);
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
