// A process that looks like the update engine's service, for the tests of
// the running-engine check: a copy of sleep under the engine service's name
// in a given folder, run by root or by another user, or a shell whose command
// line only names the engine. Killed and reaped with the object. While it
// lives it holds the listing turn shared, so a test reading the whole
// process listing never sees it. Also the process-listing stand-in the
// update tests' fixtures show the program.
#pragma once

#include "tests/support/listing_turn.h"
#include "tests/support/sandbox.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace oxutest {

class EngineLookAlike {
public:
    enum class Kind { OwnProgram, NameOnlyInCommandLine };

    // folder/name, a copy of sleep, run as uid (0: as the test itself).
    // takeTurn false: a look-alike of another program than the engine, which
    // the listing tests need not wait for.
    EngineLookAlike(const QString& folder, const QString& name, uid_t uid = 0, Kind kind = Kind::OwnProgram,
                    bool takeTurn = true)
    {
        if (takeTurn)
            m_turn = std::make_unique<ListingTurn>(ListingTurn::Kind::RunsEngineLookAlikes);
        const QString program = folder + QLatin1Char('/') + name;
        if (kind == Kind::OwnProgram) {
            QDir().mkpath(folder);
            QFile::remove(program);
            if (!QFile::copy(QStringLiteral("/bin/sleep"), program) ||
                ::chmod(QFile::encodeName(program).constData(), 0755) != 0)
                return;
        }
        // Opened before the user changes: the other user need not reach the folder.
        const int fd = kind == Kind::OwnProgram ? ::open(QFile::encodeName(program).constData(), O_RDONLY | O_CLOEXEC)
                                                : -1;
        const QByteArray nameBytes = QFile::encodeName(name);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);  // a group of its own: the shell's sleep goes with it
            if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0))
                ::_exit(127);
            if (kind == Kind::OwnProgram) {
                char* const argv[] = {const_cast<char*>(nameBytes.constData()), const_cast<char*>("60"), nullptr};
                ::fexecve(fd, argv, environ);
            } else {
                char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                                      const_cast<char*>("sleep 60"), const_cast<char*>(nameBytes.constData()),
                                      nullptr};
                ::execv("/bin/sh", argv);
            }
            ::_exit(127);
        }
        if (m_pid > 0)
            ::setpgid(m_pid, m_pid);
        if (fd >= 0)
            ::close(fd);
        // Started once its executable is the one asked for.
        for (int i = 0; i < 500 && m_pid > 0; ++i) {
            const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(m_pid));
            if (kind == Kind::OwnProgram ? exe.endsWith(QLatin1Char('/') + name) : exe.endsWith(QLatin1String("sh")))
                break;
            ::usleep(2000);
        }
    }
    ~EngineLookAlike()
    {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    EngineLookAlike(const EngineLookAlike&) = delete;
    EngineLookAlike& operator=(const EngineLookAlike&) = delete;

    pid_t pid() const { return m_pid; }

private:
    std::unique_ptr<ListingTurn> m_turn;
    pid_t m_pid = -1;
};

// Points the program's process listing at the stand-in script `ps`, which shows
// an engine service process, or only others. The program knows its engine by
// its executable, so a running engine is also a real one of root's in the
// install folder, kept in `engine`.
inline void showEngineRunning(Sandbox& sandbox, const QString& ps, bool running,
                              std::unique_ptr<EngineLookAlike>& engine)
{
    QFile script(ps);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write(running ? "#!/bin/sh\necho ARGS\necho /sbin/init\necho /opt/engine/pux_service_x64\n"
                         : "#!/bin/sh\necho ARGS\necho /sbin/init\necho /usr/bin/vim pux_notes.txt\n");
    script.close();
    ASSERT_EQ(0, ::chmod(QFile::encodeName(ps).constData(), 0755));
    sandbox.set(HostKey::PsCommand, ps);
    engine.reset();
    if (running)
        engine = std::make_unique<EngineLookAlike>(CHostSettings::text(HostKey::InstallFolder) + QStringLiteral("/x64"),
                                                   QStringLiteral("pux_service_x64"));
}

}  // namespace oxutest
