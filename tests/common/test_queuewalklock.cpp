// CQueueWalkLock: one holder at a time, another process's hold is seen and
// this process's own is not, and a lock file that is not a plain file of the
// program's user is never used.
#include "tests/support/lock_holder.h"
#include "tests/support/workfolder_test.h"

#include "common/src/global.h"
#include "common/src/queuewalklock.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace oxutest;

class QueueWalkLockTest : public WorkFolderTest {};

TEST_F(QueueWalkLockTest, OneHolderAtATimeAndOnlyAnotherProcessCountsAsRunning)
{
    QString why;
    {
        CQueueWalkLock first;
        ASSERT_EQ(CQueueWalkLock::Result::Taken, first.take(why)) << why.toStdString();
        EXPECT_FALSE(CQueueWalkLock::heldByOthers());
        CQueueWalkLock second;
        EXPECT_EQ(CQueueWalkLock::Result::HeldByAnother, second.take(why));
    }
    EXPECT_FALSE(CQueueWalkLock::heldByOthers());
    {
        LockHolder other(CQueueWalkLock::path(), LockHolder::Exclusive);
        ASSERT_TRUE(other.holding);
        EXPECT_TRUE(CQueueWalkLock::heldByOthers());
        EXPECT_TRUE(CGlobal::isZQOXUOnDemandRunning());
        CQueueWalkLock mine;
        EXPECT_EQ(CQueueWalkLock::Result::HeldByAnother, mine.take(why));
    }
    // The holder ended: the kernel dropped its lock.
    CQueueWalkLock after;
    EXPECT_EQ(CQueueWalkLock::Result::Taken, after.take(why));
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
