// The engine's work folder accessor: which folders it lets be used, as the
// engine makes its own (root's, nobody else may write it) or as another local
// user could put one in its place, and that a refused folder is neither
// entered nor removed.
#include "common/src/engineworkfolder.h"
#include "common/src/fd.h"
#include "common/src/hostsettings.h"
#include "tests/common/hosttools_util.h"
#include "tests/support/casefold_mount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using oxutest::SandboxTest;
using oxutest::writeFile;

namespace {

constexpr uid_t kOther = 65534;

bool made(const QString& path, mode_t mode, uid_t owner = 0)
{
    const QByteArray native = QFile::encodeName(path);
    return QDir().mkpath(path) && ::chmod(native.constData(), mode) == 0 && ::chown(native.constData(), owner, owner) == 0;
}

bool linked(const QString& target, const QString& link, uid_t owner)
{
    return QFile::link(target, link) && ::lchown(QFile::encodeName(link).constData(), owner, owner) == 0;
}

class EngineWorkFolderTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "plays another user's files with chown";
    }
};

}  // namespace

// Each layout makes, below `base` (whose "tmp" stands for /tmp: root's,
// sticky, open to all), the engine's work folder at the path it returns and
// puts a cache file at `cache`: inside the folder itself, or wherever a
// refused path would lead.
TEST_F(EngineWorkFolderTest, OnlyAFolderNoOneElseCanChangeIsUsedAndRemoved)
{
    using Layout = std::function<QString(const QString& base, QString& cache)>;
    const auto inside = [](const QString& work, QString& cache, mode_t mode, uid_t owner = 0) {
        cache = work + "/db/x.pdb-wal";
        writeFile(cache, "c");
        return made(work, mode, owner) ? work : QString();
    };
    // A root-only folder outside, where a link or a swapped parent leads.
    const auto secret = [](const QString& base, QString& cache) {
        cache = base + "/secret/db/x.pdb-wal";
        writeFile(cache, "c");
        return made(base + "/secret", 0700);
    };
    struct Case {
        const char* name;
        Layout layout;
        bool usable;
        bool removed;  // removeFrom leaves nothing of it
    };
    const Case cases[] = {
        {"the engine's own folder, root's 0700",
         [&](const QString& b, QString& c) { return inside(b + "/tmp/ZQPUX", c, 0700); }, true, true},
        {"root's, readable by all", [&](const QString& b, QString& c) { return inside(b + "/tmp/ZQPUX", c, 0755); },
         true, true},
        {"open to the group", [&](const QString& b, QString& c) { return inside(b + "/tmp/ZQPUX", c, 0770); }, false,
         false},
        {"sticky and open to all", [&](const QString& b, QString& c) { return inside(b + "/tmp/ZQPUX", c, 01777); },
         false, false},
        {"another user's folder",
         [&](const QString& b, QString& c) { return inside(b + "/tmp/ZQPUX", c, 0700, kOther); }, false, false},
        {"another user's link to a root-only folder",
         [&](const QString& b, QString& c) {
             return secret(b, c) && linked(b + "/secret", b + "/tmp/ZQPUX", kOther) ? b + "/tmp/ZQPUX" : QString();
         },
         false, false},
        {"root's own link to a root-only folder",
         [&](const QString& b, QString& c) {
             return secret(b, c) && linked(b + "/secret", b + "/tmp/ZQPUX", 0) ? b + "/tmp/ZQPUX" : QString();
         },
         false, false},
        {"below a folder another user can write",
         [&](const QString& b, QString& c) {
             return made(b + "/shared", 0755, kOther) ? inside(b + "/shared/ZQPUX", c, 0700) : QString();
         },
         false, false},
        {"below a folder open to all, not sticky",
         [&](const QString& b, QString& c) {
             return made(b + "/shared", 0777) ? inside(b + "/shared/ZQPUX", c, 0700) : QString();
         },
         false, false},
        {"below another user's link to a root's folder",
         [&](const QString& b, QString& c) {
             const QString work = inside(b + "/real/ZQPUX", c, 0700);
             return !work.isEmpty() && linked(b + "/real", b + "/tmp/up", kOther) ? b + "/tmp/up/ZQPUX" : QString();
         },
         false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = sandbox->path(QStringLiteral("case%1").arg(n++));
        ASSERT_TRUE(made(base + "/tmp", 01777));
        QString cache;
        const QString work = c.layout(base, cache);
        ASSERT_FALSE(work.isEmpty());
        sandbox->set(HostKey::EngineWorkFolder, work);
        EXPECT_EQ(engineworkfolder::path(), work + "/");

        QString why;
        bool absent = true;
        Fd fd(engineworkfolder::openForUse(work, why, &absent));
        EXPECT_EQ(fd.get() >= 0, c.usable) << qPrintable(why);
        EXPECT_FALSE(absent);
        EXPECT_EQ(why.isEmpty(), c.usable) << qPrintable(why);
        EXPECT_EQ(engineworkfolder::absentOrUsable(why), c.usable);

        EXPECT_EQ(engineworkfolder::removeFrom(QFileInfo(work).path()), c.removed);
        EXPECT_EQ(QFileInfo::exists(cache), !c.removed);
        EXPECT_EQ(QFileInfo::exists(work), !c.removed);
    }
}

TEST_F(EngineWorkFolderTest, AnAbsentFolderIsNotUsedButLetsTheEngineMakeIt)
{
    const QString tmp = sandbox->path("othertmp");
    ASSERT_TRUE(made(tmp, 01777));
    sandbox->set(HostKey::EngineWorkFolder, tmp + "/ZQPUX");
    QString why;
    bool absent = false;
    EXPECT_LT(engineworkfolder::openForUse(tmp + "/ZQPUX", why, &absent), 0);
    EXPECT_TRUE(absent);
    EXPECT_TRUE(engineworkfolder::absentOrUsable(why));
    EXPECT_TRUE(engineworkfolder::removeFrom(tmp));
    EXPECT_FALSE(QFileInfo::exists(tmp + "/ZQPUX")) << "the program does not make the engine's folder";

    // A file, an empty or a relative value is nothing to use.
    writeFile(tmp + "/ZQPUX", "f");
    EXPECT_LT(engineworkfolder::openForUse(tmp + "/ZQPUX", why, &absent), 0);
    EXPECT_FALSE(absent);
    EXPECT_FALSE(engineworkfolder::absentOrUsable(why));
    for (const QString& value : {QString(), QStringLiteral("ZQPUX"), QStringLiteral("  ")}) {
        EXPECT_LT(engineworkfolder::openForUse(value, why, &absent), 0) << qPrintable(value);
        EXPECT_FALSE(why.isEmpty());
    }
}

TEST_F(EngineWorkFolderTest, RemovalTakesTheNameInItsOwnCaseOnlyAndLeavesAnotherUsersOne)
{
    const QString tmp = sandbox->path("othertmp");
    ASSERT_TRUE(made(tmp, 01777));
    sandbox->set(HostKey::EngineWorkFolder, tmp + "/ZQPUX");
    writeFile(tmp + "/ZQPUX/localhost/r.xml", "r");
    // Other folders on this host, though named alike in other letter case.
    writeFile(tmp + "/zqpux/localhost/r.xml", "r");
    writeFile(tmp + "/Zqpux/keep.txt", "k");
    ASSERT_EQ(::chown(QFile::encodeName(tmp + "/Zqpux").constData(), kOther, kOther), 0);
    writeFile(tmp + "/other/keep.txt", "k");
    EXPECT_TRUE(engineworkfolder::removeFrom(tmp));
    EXPECT_FALSE(QFileInfo::exists(tmp + "/ZQPUX"));
    EXPECT_TRUE(QFileInfo::exists(tmp + "/zqpux/localhost/r.xml"));
    EXPECT_TRUE(QFileInfo::exists(tmp + "/Zqpux/keep.txt"));
    EXPECT_TRUE(QFileInfo::exists(tmp + "/other/keep.txt"));

    writeFile(tmp + "/ZQPUX/keep.txt", "k");
    ASSERT_EQ(::chown(QFile::encodeName(tmp + "/ZQPUX").constData(), kOther, kOther), 0);
    EXPECT_FALSE(engineworkfolder::removeFrom(tmp));
    EXPECT_TRUE(QFileInfo::exists(tmp + "/ZQPUX/keep.txt"));
}

// Where the file system ignores letter case, the folder the engine made as
// "zqpux" is the one its own name reaches, and it is removed; a folder another
// user owns is still refused under that name.
TEST_F(EngineWorkFolderTest, OnAFileSystemIgnoringCaseTheFolderItsNameReachesIsRemoved)
{
    oxutest::CaseFoldMount mount(sandbox->path("casefold"), sandbox->path("ci"));
    ASSERT_TRUE(mount.ok()) << qPrintable(mount.error());
    const QString tmp = sandbox->path("ci/tmp");
    ASSERT_TRUE(made(tmp, 01777));
    sandbox->set(HostKey::EngineWorkFolder, tmp + "/ZQPUX");
    writeFile(tmp + "/zqpux/localhost/r.xml", "r");
    ASSERT_TRUE(QFileInfo(tmp + "/ZQPUX").isDir()) << "the mount ignores case";
    EXPECT_TRUE(engineworkfolder::removeFrom(tmp));
    EXPECT_FALSE(QFileInfo::exists(tmp + "/zqpux"));
    EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    writeFile(tmp + "/Zqpux/keep.txt", "k");
    ASSERT_EQ(::chown(QFile::encodeName(tmp + "/Zqpux").constData(), kOther, kOther), 0);
    EXPECT_FALSE(engineworkfolder::removeFrom(tmp));
    EXPECT_TRUE(QFileInfo::exists(tmp + "/Zqpux/keep.txt"));
}
