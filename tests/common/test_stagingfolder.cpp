// The staging-folder rules: which paths are refused (decided on paths alone,
// no system folder is touched), making and adopting a folder in the sandbox,
// and clearing only a marked folder of ours, keeping the marker.
#include "common/src/stagingfolder.h"
#include "common/src/hostsettings.h"
#include "tests/common/hosttools_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using oxutest::readFile;
using oxutest::SandboxTest;
using oxutest::writeFile;
using Outcome = CStagingFolder::Outcome;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class StagingFolderTest : public SandboxTest {
public:
    QString p(const QString& relative) const { return sandbox->path(relative); }
    QString marker(const QString& folder) const { return folder + '/' + CStagingFolder::markerName(); }
    bool isFile(const QString& path) const
    {
        const QFileInfo info(path);
        return info.isFile() && !info.isSymLink();
    }
};

}  // namespace

TEST_F(StagingFolderTest, SystemFoldersAndTheirTreesAreRefusedAsPaths)
{
    // A link in the sandbox that leads into a system tree.
    ASSERT_TRUE(QFile::link("/etc", p("to-etc")));
    struct Case {
        QString path;
        bool refused;
    };
    const Case cases[] = {
        {"/", true},
        {"/tmp", true},
        {"/var", true},
        {"/opt/", true},
        {"/home", true},
        {"/usr", true},
        {"/usr/local/oxu/stagingdirectory", true},
        {"/etc/config/oxu", true},
        {"/proc/self/cwd", true},
        {"/sys/x", true},
        {"/dev/shm/stage", true},
        {"/boot/x", true},
        {"/bin/x", true},
        {"/sbin/x", true},
        {"/lib/x", true},
        {"/lib64/x", true},
        {"/tmp/../etc/x", true},
        {"/tmp/oxu/../../usr/x", true},
        {"//etc//x", true},
        {"", true},
        {"   ", true},
        {"relative/stage", true},
        {p("to-etc/stage"), true},
        {"/tmp/oxu/stagingdirectory", false},
        {"/var/tmp/oxu/stagingdirectory", false},
        {"/etcetera/stage", false},
        {"/usrlocal/stage", false},
        {"/home/admin/stage", false},
        {p("stage"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(CStagingFolder::isRefusedPath(c.path), c.refused);
    }
}

TEST_F(StagingFolderTest, PrepareMakesOrAdoptsOnlyARealFolderOfOurs)
{
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(StagingFolderTest&, const QString&)> before;
        Outcome outcome;
        bool needsRoot;
    };
    const Case cases[] = {
        {"missing, with missing parents", [](StagingFolderTest&, const QString&) {}, Outcome::Ready, false},
        {"an older version's folder, open to all, with content",
         [](StagingFolderTest&, const QString& f) {
             ASSERT_TRUE(QDir().mkpath(f));
             ::chmod(QFile::encodeName(f).constData(), 0777);
             writeFile(f + "/old.rpm", "old");
         },
         Outcome::Ready, false},
        {"a marker that is a link out of the folder",
         [](StagingFolderTest& t, const QString& f) {
             ASSERT_TRUE(QDir().mkpath(f));
             writeFile(t.p("outside"), "keep");
             ASSERT_TRUE(QFile::link(t.p("outside"), t.marker(f)));
         },
         Outcome::Ready, false},
        {"a link to a folder of ours",
         [](StagingFolderTest& t, const QString& f) {
             ASSERT_TRUE(QDir().mkpath(t.p("real")));
             ASSERT_TRUE(QDir().mkpath(QFileInfo(f).path()));
             ASSERT_TRUE(QFile::link(t.p("real"), f));
         },
         Outcome::Symlink, false},
        {"a dangling link",
         [](StagingFolderTest& t, const QString& f) {
             ASSERT_TRUE(QDir().mkpath(QFileInfo(f).path()));
             ASSERT_TRUE(QFile::link(t.p("nowhere"), f));
         },
         Outcome::Symlink, false},
        {"a file", [](StagingFolderTest&, const QString& f) { writeFile(f, "x"); }, Outcome::NotAFolder, false},
        {"another user's folder",
         [](StagingFolderTest&, const QString& f) {
             ASSERT_TRUE(QDir().mkpath(f));
             ASSERT_EQ(::chown(QFile::encodeName(f).constData(), 65534, 65534), 0);
         },
         Outcome::NotOwned, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root)
            continue;
        const QString folder = p(QStringLiteral("case%1/oxu/stagingdirectory").arg(++n));
        const mode_t before = modeOf(folder);
        c.before(*this, folder);
        const mode_t given = modeOf(folder);
        EXPECT_EQ(CStagingFolder::prepare(folder), c.outcome);
        if (c.outcome == Outcome::Ready) {
            EXPECT_EQ(modeOf(folder), 0700u);
            EXPECT_TRUE(isFile(marker(folder)));
            EXPECT_TRUE(CStagingFolder::hasMarker(folder));
            if (before == 0 && given == 0) {
                EXPECT_EQ(modeOf(QFileInfo(folder).path()), 0700u) << "a parent made on the way";
            }
        } else {
            EXPECT_EQ(modeOf(folder), given) << "a refused folder is left as it was";
            EXPECT_FALSE(CStagingFolder::hasMarker(folder));
        }
    }
    // What the adopted folder held stays; the linked-to files stay as they were.
    EXPECT_EQ(readFile(p("case2/oxu/stagingdirectory/old.rpm")), "old");
    EXPECT_EQ(readFile(p("outside")), "keep");
    EXPECT_FALSE(QFileInfo::exists(marker(p("real"))));
}

TEST_F(StagingFolderTest, PrepareCreatesNothingBelowARefusedFolder)
{
    sandbox->set(HostKey::StagingRefusedFolders, QStringList{p("system")});
    ASSERT_TRUE(QDir().mkpath(p("system")));
    EXPECT_EQ(CStagingFolder::prepare(p("system/oxu/stage")), Outcome::Refused);
    EXPECT_FALSE(QFileInfo::exists(p("system/oxu")));
    EXPECT_EQ(CStagingFolder::prepare(p("system")), Outcome::Refused);
    EXPECT_FALSE(QFileInfo::exists(marker(p("system"))));
    EXPECT_EQ(CStagingFolder::prepare(p("elsewhere/stage")), Outcome::Ready);
}

TEST_F(StagingFolderTest, ClearEmptiesOnlyAMarkedFolderAndKeepsTheMarker)
{
    // Something outside that links inside the folder point at.
    writeFile(p("outside/keep.txt"), "keep");

    const auto fill = [this](const QString& f) {
        writeFile(f + "/a.rpm", "a");
        writeFile(f + "/x64/zqpux_bin_x64", "bin");
        writeFile(f + "/x64/rest/kelrest", "rest");
        QFile::link(p("outside"), f + "/linked-folder");
        QFile::link(p("outside/keep.txt"), f + "/linked-file");
    };
    struct Case {
        const char* name;
        std::function<QString(StagingFolderTest&)> make;  // the path to clear
        bool cleared;
    };
    const Case cases[] = {
        {"a marked folder",
         [&](StagingFolderTest& t) {
             const QString f = t.p("marked");
             EXPECT_EQ(CStagingFolder::prepare(f), Outcome::Ready);
             fill(f);
             return f;
         },
         true},
        {"a folder without the marker",
         [&](StagingFolderTest& t) {
             const QString f = t.p("unmarked");
             QDir().mkpath(f);
             fill(f);
             return f;
         },
         false},
        {"a marker that is a folder",
         [&](StagingFolderTest& t) {
             const QString f = t.p("markerfolder");
             QDir().mkpath(t.marker(f));
             fill(f);
             return f;
         },
         false},
        {"a link to a marked folder",
         [&](StagingFolderTest& t) {
             const QString f = t.p("marked-target");
             EXPECT_EQ(CStagingFolder::prepare(f), Outcome::Ready);
             fill(f);
             QFile::link(f, t.p("link-to-marked"));
             return t.p("link-to-marked");
         },
         false},
        {"a folder that does not exist", [](StagingFolderTest& t) { return t.p("absent"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.make(*this);
        EXPECT_EQ(CStagingFolder::clear(path), c.cleared);
        const QString real = QFileInfo(path).isSymLink() ? QFileInfo(path).symLinkTarget() : path;
        if (c.cleared) {
            EXPECT_EQ(QDir(real).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                      QStringList{CStagingFolder::markerName()});
            EXPECT_TRUE(isFile(marker(real)));
        } else if (QFileInfo::exists(real)) {
            EXPECT_EQ(readFile(real + "/x64/rest/kelrest"), "rest") << "nothing removed";
        }
        EXPECT_EQ(readFile(p("outside/keep.txt")), "keep");
    }
}

TEST_F(StagingFolderTest, ClearRefusesSystemPathsWithoutLookingAtThem)
{
    sandbox->set(HostKey::StagingRefusedFolders, QStringList{p("system")});
    const QString f = p("system/stage");
    ASSERT_TRUE(QDir().mkpath(f));
    writeFile(marker(f), "OXU staging folder\n");
    writeFile(f + "/a.rpm", "a");
    EXPECT_FALSE(CStagingFolder::clear(f));
    EXPECT_EQ(readFile(f + "/a.rpm"), "a");
    EXPECT_FALSE(CStagingFolder::clear("/"));
    EXPECT_FALSE(CStagingFolder::clear("/tmp"));
}
