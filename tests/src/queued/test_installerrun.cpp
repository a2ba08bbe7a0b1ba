// CInstallerRun: an installer group an ended process left running is found
// from its record, waited for or ended at its time limit, and a record that
// names nothing of ours any more is dropped.
#include "tests/support/workfolder_test.h"

#include "common/src/global.h"
#include "src/queued/installerrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace oxutest;

class InstallerRunTest : public WorkFolderTest {
protected:
    void TearDown() override
    {
        if (group > 0)
            ::kill(-group, SIGKILL);
        WorkFolderTest::TearDown();
    }
    // An installer whose own process is gone while its child runs on in its
    // group, as after a kill -9 of the service: returns the group.
    pid_t orphanedGroup(int childSeconds)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            const QByteArray line = "sleep " + QByteArray::number(childSeconds) + " & wait";
            ::execl("/bin/sh", "sh", "-c", line.constData(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        CInstallerRun::record(pid, childSeconds * 1000 + 60000);
        // The child must be running before its parent goes.
        for (int i = 0; i < 200 && CInstallerRun::groupMembers(pid).size() < 2; ++i)
            ::usleep(10000);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        group = pid;
        return pid;
    }
    QByteArray recordText()
    {
        QFile f(CInstallerRun::recordPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void rewriteRecord(int field, const QByteArray& value)
    {
        QList<QByteArray> parts = recordText().trimmed().split(' ');
        ASSERT_EQ(4, parts.size());
        parts[field] = value;
        QFile f(CInstallerRun::recordPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(parts.join(' ') + '\n');
    }

    pid_t group = 0;
};

TEST_F(InstallerRunTest, TheRecordIsPrivateToTheWorkFolderAndGoesWithTheRun)
{
    EXPECT_EQ(CInstallerRun::Settled::Nothing, CInstallerRun::settleEarlier());
    CInstallerRun::record(static_cast<long>(::getpid()), 1000);
    ASSERT_TRUE(QFile::exists(CInstallerRun::recordPath()));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(0, static_cast<int>(QFile::permissions(CInstallerRun::recordPath()) & others));
    CInstallerRun::forget();
    EXPECT_FALSE(QFile::exists(CInstallerRun::recordPath()));
}

TEST_F(InstallerRunTest, AnOrphanedInstallerIsWaitedForUntilItEnds)
{
    const pid_t g = orphanedGroup(1);
    ASSERT_FALSE(CInstallerRun::groupMembers(g).isEmpty());
    EXPECT_EQ(CInstallerRun::Settled::Ended, CInstallerRun::settleEarlier());
    EXPECT_TRUE(CInstallerRun::groupMembers(g).isEmpty());
    EXPECT_FALSE(QFile::exists(CInstallerRun::recordPath()));
}

TEST_F(InstallerRunTest, AnOrphanedInstallerPastItsTimeLimitIsEnded)
{
    const pid_t g = orphanedGroup(60);
    rewriteRecord(3, QByteArray::number(QDateTime::currentMSecsSinceEpoch() - 1));
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(CInstallerRun::Settled::Stopped, CInstallerRun::settleEarlier());
    EXPECT_LT(took.elapsed(), 5000);
    EXPECT_TRUE(CInstallerRun::groupMembers(g).isEmpty());
    EXPECT_FALSE(QFile::exists(CInstallerRun::recordPath()));
}

TEST_F(InstallerRunTest, ARecordThatNamesNothingOfOursIsDropped)
{
    struct Case {
        const char* name;
        int field;
        QByteArray value;
    };
    const Case cases[] = {
        {"another boot", 2, "00000000-0000-0000-0000-000000000000"},
        {"a leader started at another moment", 1, "1"},
        {"unreadable", 0, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A live group leader: this test's own child, still running.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", "sleep 30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        group = pid;
        CInstallerRun::record(pid, 60000);
        rewriteRecord(c.field, c.value);
        EXPECT_EQ(CInstallerRun::Settled::Nothing, CInstallerRun::settleEarlier());
        EXPECT_FALSE(QFile::exists(CInstallerRun::recordPath()));
        // Left alone: it is not taken for ours.
        EXPECT_EQ(0, ::kill(pid, 0));
        ::kill(-pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        group = 0;
    }
}

}  // namespace
