// kelsim never outlives the process that started it.
#include "tests/support/sandbox.h"
#include "tests/zqsrv/kelsim_fixture.h"

#include <QFile>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using KelsimLifetimeTest = oxutest::SandboxTest;

TEST_F(KelsimLifetimeTest, StopsWhenItsStarterDies)
{
    QFile profile(sandbox->path("profile.json"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("{}");
    profile.close();

    // Orphans come to this process, so the simulator is reaped here, not left
    // to a reaper that may not run.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // A starter that is killed outright, as a crashed test or a time-out is.
    QProcess starter;
    starter.start(QStringLiteral("sh"),
                  QStringList{QStringLiteral("-c"),
                              QStringLiteral("\"$0\" --root \"$1\" --profile \"$2\" --port 0 2>&1 & "
                                             "echo $!; sleep 60"),
                              oxutest::Kelsim::binary(), sandbox->root(), profile.fileName()});
    ASSERT_TRUE(starter.waitForReadyRead(10000));
    const pid_t simulator = static_cast<pid_t>(starter.readLine().trimmed().toInt());
    ASSERT_GT(simulator, 0);
    // Killed once it serves, as a test that dies midway does.
    QByteArray said;
    while (!said.contains("ready") && starter.waitForReadyRead(10000))
        said += starter.readAll();
    ASSERT_TRUE(said.contains("ready")) << said.constData();
    ::kill(static_cast<pid_t>(starter.processId()), SIGKILL);
    starter.waitForFinished(10000);

    // Ended means no such process, or one that only waits to be reaped (the
    // orphan belongs to whoever reaps orphans here).
    auto ended = [simulator]() {
        if (::kill(simulator, 0) != 0)
            return true;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(simulator));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        return close > 0 && line.mid(close + 2, 1) == "Z";
    };
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ended();
        if (!gone)
            ::usleep(10000);
    }
    if (!gone)
        ::kill(simulator, SIGKILL);
    ::waitpid(simulator, nullptr, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(gone);
}
