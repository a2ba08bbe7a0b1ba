// Shared fixture of the service tests: a sandbox whose commands run the
// host-tool stand-ins (systemctl, vmware), whose script source folder holds the
// project's init script and unit file, and whose program folder can hold a
// stand-in for "oxu /svc". Every process still running the sandbox's program
// when a test ends is killed.
#pragma once

#include "common/src/hostsettings.h"
#include "tests/common/hosttools_util.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace oxutest {

class ServiceTest : public HostToolsTest {
protected:
    void SetUp() override
    {
        HostToolsTest::SetUp();
        QDir().mkpath(setting(HostKey::ServiceScriptSourceFolder));
        for (const char* name : {"oxud", "oxu.service"})
            ASSERT_TRUE(QFile::copy(projectScript(name), setting(HostKey::ServiceScriptSourceFolder) + name));
        QDir().mkpath(setting(HostKey::ServiceProgramFolder));
    }

    void TearDown() override
    {
        killProgramProcesses();
        HostToolsTest::TearDown();
    }

    static QString setting(HostKey key) { return CHostSettings::text(key); }
    static QString projectScript(const char* name)
    {
        return Sandbox::sourceDir() + QStringLiteral("/scripts/service/") + QLatin1String(name);
    }
    static QString program() { return setting(HostKey::ServiceProgramFolder) + setting(HostKey::ServiceProgramName); }
    static QString pidFile() { return setting(HostKey::ServicePidFile); }

    // The systemd layout: what the host query answers on such a host.
    void useSystemdLayout()
    {
        sandbox->set(HostKey::OsName, QStringLiteral("Red Hat Linux"));
        answer(QStringLiteral("vmware.out"), "Red Hat 7.9\n");
    }

    // Puts a program in place of "oxu" (the stand-in service by default).
    static void installProgram(const QString& from = QStringLiteral(OXU_SERVICE_STANDIN))
    {
        QFile::remove(program());
        ASSERT_TRUE(QFile::copy(from, program())) << qPrintable(from);
        QFile(program()).setPermissions(QFile(program()).permissions() | QFileDevice::ExeOwner);
    }

    static void writePidFile(const QByteArray& content) { writeFile(pidFile(), content); }
    static qint64 pidInFile() { return QString::fromLatin1(readFile(pidFile())).trimmed().toLongLong(); }

    // A process has ended (a zombie nobody reaps counts as ended).
    static bool ended(qint64 pid)
    {
        if (kill(static_cast<pid_t>(pid), 0) != 0)
            return true;
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        return stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
    }

    // Waits (a bounded time) for a condition that a child process brings about.
    template <typename Condition>
    static bool eventually(Condition done, int ms = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > ms)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    // The pid of the stand-in once it has written its pid file.
    static qint64 waitForService()
    {
        qint64 pid = 0;
        eventually([&] {
            pid = pidInFile();
            return pid > 0;
        });
        return pid;
    }

    // The id of a process that existed and has been reaped: no process has it.
    static qint64 deadPid()
    {
        QProcess p;
        p.start(QStringLiteral("true"), QStringList());
        p.waitForFinished();
        return p.processId() > 0 ? p.processId() : 999999;
    }

    static QString exeOf(qint64 pid) { return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)); }

    // Processes running the sandbox's program (or a replaced copy of it).
    static QList<qint64> programProcesses()
    {
        QList<qint64> pids;
        const QString path = QFileInfo(program()).absoluteFilePath();
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool ok = false;
            const qint64 pid = entry.toLongLong(&ok);
            if (!ok)
                continue;
            QString exe = exeOf(pid);
            exe.remove(QStringLiteral(" (deleted)"));
            if (exe == path && !ended(pid))
                pids << pid;
        }
        return pids;
    }

    static void killProgramProcesses()
    {
        for (qint64 pid : programProcesses()) {
            kill(static_cast<pid_t>(pid), SIGKILL);
            EXPECT_TRUE(eventually([pid] { return ended(pid); })) << "process " << pid << " left running";
        }
    }
};

// A child process that a test ends itself.
class ChildGuard {
public:
    explicit ChildGuard(const QString& program, const QStringList& args)
    {
        m_process.start(program, args);
        m_process.waitForStarted();
    }
    ~ChildGuard()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

}  // namespace oxutest
