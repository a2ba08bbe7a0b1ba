// CQueueWalkLock: one holding process at a time, whose holds count (a second
// take in the process is granted, the file is let go with the last), another
// process's hold is seen and refuses ours until that process ends however it
// ends, and a lock file that is not a plain file of the program's user is
// never used.
#include "tests/support/lock_holder.h"
#include "tests/support/workfolder_test.h"

#include "common/src/global.h"
#include "common/src/queuewalklock.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace oxutest;

class QueueWalkLockTest : public WorkFolderTest {};

// A child process that takes the lock as the program does and stays until
// it is killed.
struct KilledHolder {
    KilledHolder()
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            CQueueWalkLock lock;
            QString why;
            const char ok = lock.take(why) == CQueueWalkLock::Result::Taken ? '1' : '0';
            if (::write(ready[1], &ok, 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char ok = '0';
        holding = child > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
        ::close(ready[0]);
    }
    ~KilledHolder() { kill(); }
    void kill()
    {
        if (child <= 0)
            return;
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        child = -1;
    }
    pid_t child = -1;
    bool holding = false;
};

TEST_F(QueueWalkLockTest, TheProcessesHoldsCountAndAnotherProcessWaitsForTheLastOfThem)
{
    QString why;
    {
        CQueueWalkLock walk;
        ASSERT_EQ(CQueueWalkLock::Result::Taken, walk.take(why)) << why.toStdString();
        {
            // A walk's own clear takes the hold once more: granted.
            CQueueWalkLock clear;
            EXPECT_EQ(CQueueWalkLock::Result::Taken, clear.take(why)) << why.toStdString();
            EXPECT_TRUE(clear.held());
            EXPECT_FALSE(CQueueWalkLock::heldByOthers());
            LockHolder other(CQueueWalkLock::path(), LockHolder::Exclusive);
            EXPECT_FALSE(other.holding);
        }
        // The first hold still stands once the inner one has ended.
        EXPECT_TRUE(walk.held());
        LockHolder other(CQueueWalkLock::path(), LockHolder::Exclusive);
        EXPECT_FALSE(other.holding);
    }
    {
        // The last hold ended: the file is let go.
        LockHolder other(CQueueWalkLock::path(), LockHolder::Exclusive);
        ASSERT_TRUE(other.holding);
        EXPECT_TRUE(CQueueWalkLock::heldByOthers());
        // No on-demand instance is tracked, whoever holds the queue.
        EXPECT_FALSE(CGlobal::isZQOXUOnDemandRunning());
        CQueueWalkLock mine;
        EXPECT_EQ(CQueueWalkLock::Result::HeldByAnother, mine.take(why));
        EXPECT_FALSE(mine.held());
    }
    // The holder ended: the kernel dropped its lock.
    CQueueWalkLock after;
    EXPECT_EQ(CQueueWalkLock::Result::Taken, after.take(why));
}

TEST_F(QueueWalkLockTest, AHolderThatIsKilledLetsTheLockGo)
{
    KilledHolder holder;
    ASSERT_TRUE(holder.holding);
    QString why;
    {
        CQueueWalkLock mine;
        EXPECT_EQ(CQueueWalkLock::Result::HeldByAnother, mine.take(why));
    }
    holder.kill();
    CQueueWalkLock mine;
    EXPECT_EQ(CQueueWalkLock::Result::Taken, mine.take(why)) << why.toStdString();
}

TEST_F(QueueWalkLockTest, ALockFileThatIsNoPlainFileOfOursIsRefused)
{
    const QString path = CQueueWalkLock::path();
    const QString elsewhere = sandbox->path(QStringLiteral("elsewhere.lock"));
    struct Case {
        const char* name;
        void (*make)(const QString& path, const QString& elsewhere);
    };
    const Case cases[] = {
        {"a link", [](const QString& p, const QString& e) {
             QFile(e).open(QIODevice::WriteOnly);
             ASSERT_EQ(0, ::symlink(QFile::encodeName(e).constData(), QFile::encodeName(p).constData()));
         }},
        {"another user's file", [](const QString& p, const QString&) {
             QFile(p).open(QIODevice::WriteOnly);
             ASSERT_EQ(0, ::chown(QFile::encodeName(p).constData(), 65534, 65534));
         }},
        {"a folder", [](const QString& p, const QString&) { ASSERT_TRUE(QDir().mkpath(p)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        QDir(path).removeRecursively();
        c.make(path, elsewhere);
        CQueueWalkLock lock;
        QString why;
        EXPECT_EQ(CQueueWalkLock::Result::Failed, lock.take(why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_FALSE(lock.held());
    }
    QFile::remove(path);
    QDir(path).removeRecursively();
}

}  // namespace
