// The staging-folder rules: which paths are refused (decided on paths alone,
// no system folder is touched), making and adopting a folder in the sandbox,
// and clearing only a marked folder of ours, keeping the marker; every change
// only under the queue hold.
#include "common/src/stagingfolder.h"
#include "common/src/folderidentity.h"
#include "common/src/hostsettings.h"
#include "common/src/queuewalklock.h"
#include "tests/common/hosttools_util.h"
#include "tests/support/bind_mount.h"
#include "tests/support/casefold_mount.h"
#include "tests/support/lock_holder.h"
#include "tests/support/subfolder_open_change.h"
#include "tests/support/workfolder_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using oxutest::readFile;
using oxutest::SandboxTest;
using oxutest::writeFile;
using Outcome = CStagingFolder::Outcome;

namespace {

// Gives the mode of the name itself, since lstat does not follow a link. The mask 07777 keeps the
// setuid, setgid and sticky bits beside the nine permission bits, so 01777 comes back whole. A
// result of 0 stands for a path that is missing or cannot be looked at, which the tests use to
// tell a folder that was not there before.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The work folder in the sandbox holds the queue lock that every change takes.
class StagingFolderTest : public oxutest::WorkFolderTest {
public:
    QString p(const QString& relative) const { return sandbox->path(relative); }
    QString marker(const QString& folder) const { return folder + '/' + CStagingFolder::markerName(); }
    bool isFile(const QString& path) const
    {
        // QFileInfo::isFile follows links, so a link to a plain file would pass without the second
        // test. The marker has to be a file in its own right.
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
    // The rows come in pairs that fix the edges of the rule. A path is judged after its dots and
    // doubled slashes are resolved, so /tmp/../etc/x counts as /etc/x. Names are compared by whole
    // parts: /etc/config/oxu is refused, while /etcetera/stage is not, although it starts with the
    // same letters. For some folders, such as /home, just the folder itself is refused and
    // /home/admin/stage is allowed; for others, such as /usr, the whole tree is.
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
        {"null", true},
        {"./null", true},
        {p("to-etc/stage"), true},
        {"/tmp/oxu/stagingdirectory", false},
        {"/var/tmp/oxu/stagingdirectory", false},
        {"/etcetera/stage", false},
        {"/usrlocal/stage", false},
        {"/home/admin/stage", false},
        // The hierarchy's shared folders themselves, but not what lies below them.
        {"/run", true},
        {"/run/lock", true},
        {"/run/user", true},
        {"/var/local", true},
        {"/var/lib", true},
        {"/var/tmp", true},
        {"/var/tmp/", true},
        {"/var/log", true},
        {"/var/spool", true},
        {"/srv", true},
        {"/mnt", true},
        {"/media", true},
        {"/root", true},
        {"/tmp/.X11-unix", true},
        {"/var/lib/oxu/stagingdirectory", false},
        {"/run/oxu/stagingdirectory", false},
        {p("stage"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(CStagingFolder::isRefusedPath(c.path), c.refused);
    }
}

TEST_F(StagingFolderTest, PrepareMakesOrAdoptsOnlyARealFolderOfOurs)
{
    // Giving a folder to another user with chown needs root, so the rows marked needsRoot are left
    // out for an ordinary user.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(StagingFolderTest&, const QString&)> before;
        Outcome outcome;
        bool needsRoot;
    };
    // The order of the rows matters: their position becomes the number in the folder's path, and
    // the checks after the loop name case2 and case4. A row added near the top has to be followed
    // by a change there.
    const Case cases[] = {
        {"missing, with missing parents", [](StagingFolderTest&, const QString&) {}, Outcome::Ready, false},
        {"someone's folder of ours, with content, not made by the program",
         [](StagingFolderTest&, const QString& f) {
             // Owner and mode are fine here, so the content without a marker is the one reason for
             // NotEmpty. The next row has the same folder without the file and is adopted.
             ASSERT_TRUE(QDir().mkpath(f));
             ::chmod(QFile::encodeName(f).constData(), 0755);
             writeFile(f + "/old.rpm", "old");
         },
         Outcome::NotEmpty, false},
        {"an older version's empty folder, closed to others",
         [](StagingFolderTest&, const QString& f) {
             ASSERT_TRUE(QDir().mkpath(f));
             ::chmod(QFile::encodeName(f).constData(), 0755);
         },
         Outcome::Ready, false},
        {"a marked folder of ours with staged content",
         [](StagingFolderTest&, const QString& f) {
             // The first prepare writes the marker, and with it the second prepare in the loop
             // accepts a folder that already has content. The mode is loosened to 0755 in between,
             // so the second call also has to bring it back to 0700.
             ASSERT_EQ(CStagingFolder::prepare(f), Outcome::Ready);
             writeFile(f + "/staged.rpm", "staged");
             ::chmod(QFile::encodeName(f).constData(), 0755);
         },
         Outcome::Ready, false},
        {"an empty folder of another user",
         [](StagingFolderTest&, const QString& f) {
             ASSERT_TRUE(QDir().mkpath(f));
             ::chmod(QFile::encodeName(f).constData(), 0777);
             ASSERT_EQ(::chown(QFile::encodeName(f).constData(), 65534, 65534), 0);
         },
         Outcome::NotOwned, true},
        {"a marker that is a link out of the folder",
         [](StagingFolderTest& t, const QString& f) {
             // The link at the marker's name is the folder's single entry. Ready here means that
             // prepare put a real file in its place: the loop wants a plain file there, and the
             // read of outside after the loop shows that nothing was written through the link.
             ASSERT_TRUE(QDir().mkpath(f));
             writeFile(t.p("outside"), "keep");
             ASSERT_TRUE(QFile::link(t.p("outside"), t.marker(f)));
         },
         Outcome::Ready, false},
        {"a link to a folder of ours",
         [](StagingFolderTest& t, const QString& f) {
             ASSERT_TRUE(QDir().mkpath(t.p("real")));
             // The parent has to exist before a link can be made at the folder's name; the folder
             // itself must stay missing, or the link could not be made.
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
        // A skipped row does not raise the number, so an ordinary user gets other numbers from the
        // first root row on. Rows 2 and 4 come before it, which keeps the paths read after the
        // loop the same for every user.
        const QString folder = p(QStringLiteral("case%1/oxu/stagingdirectory").arg(++n));
        // The mode is taken before and after the row's setup. Both are 0 when the setup made
        // nothing, as in the first row, and just then is the parent known to be made by prepare
        // and expected to be 0700.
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
            // For the rows with a link this compares the mode of the link, not of its target. A
            // path that was missing would compare 0 with 0.
            EXPECT_EQ(modeOf(folder), given) << "a refused folder is left as it was";
            EXPECT_FALSE(CStagingFolder::hasMarker(folder));
            // Passes when nothing is found at the marker's name or when a link stands there; a
            // real marker in a refused folder fails.
            EXPECT_FALSE(QFileInfo::exists(marker(folder)) && !QFileInfo(marker(folder)).isSymLink());
        }
    }
    // What the refused and the marked folder held stays; the linked-to files stay as they were.
    EXPECT_EQ(readFile(p("case2/oxu/stagingdirectory/old.rpm")), "old");
    EXPECT_EQ(readFile(p("case4/oxu/stagingdirectory/staged.rpm")), "staged");
    EXPECT_EQ(readFile(p("outside")), "keep");
    // The link to this folder was refused with Symlink, so no marker may have been written through
    // it into the target either.
    EXPECT_FALSE(QFileInfo::exists(marker(p("real"))));
}

TEST_F(StagingFolderTest, AnExistingSharedFolderIsNeverAdoptedAndAnEmptyOneOfOursIs)
{
    struct Case {
        const char* name;
        mode_t mode;
        bool marked;
        Outcome outcome;
    };
    // A folder counts as shared when its group or others may write, or when it carries the sticky
    // or setgid bit. 0770 has the group's write bit 020 and 0703 has the others' write bit 002.
    // 02755 and 01755 have neither and are refused for the special bit alone. 0755 has none of
    // these, so it is adopted and closed to 0700. The marked 0777 row shows that a marker does not
    // outweigh the mode.
    const Case cases[] = {
        {"sticky and open to all, as a lock folder", 01777, false, Outcome::Shared},
        {"setgid and group-writable, as a local folder", 02775, false, Outcome::Shared},
        {"setgid only", 02755, false, Outcome::Shared},
        {"sticky only", 01755, false, Outcome::Shared},
        {"group-writable", 0770, false, Outcome::Shared},
        {"writable by others", 0703, false, Outcome::Shared},
        {"marked, but open to all", 0777, true, Outcome::Shared},
        {"empty, ours, closed to others", 0755, false, Outcome::Ready},
        {"marked, ours, readable by others", 0755, true, Outcome::Ready},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = p(QStringLiteral("shared%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.marked)
            writeFile(marker(folder), "OXU staging folder\n");
        // The mode is set with chmod because the mode mkpath gives depends on the umask, and a
        // typical umask would take the write bits away that the row is about.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.mode), 0);
        EXPECT_EQ(CStagingFolder::prepare(folder), c.outcome);
        if (c.outcome == Outcome::Ready) {
            EXPECT_EQ(modeOf(folder), 0700u);
            EXPECT_TRUE(CStagingFolder::hasMarker(folder));
            continue;
        }
        EXPECT_EQ(modeOf(folder), c.mode) << "a shared folder is left as it was";
        // The marker must be there exactly when the row put it there: prepare neither adds one to
        // a refused folder nor takes one away.
        EXPECT_EQ(QFileInfo::exists(marker(folder)), c.marked);
        // Nor is it ever emptied or used.
        writeFile(folder + "/theirs", "theirs");
        EXPECT_NE(CStagingFolder::checkForUse(folder), Outcome::Ready);
        EXPECT_EQ(readFile(folder + "/theirs"), "theirs");
    }
}

TEST_F(StagingFolderTest, PrepareCreatesNothingBelowARefusedFolder)
{
    // Puts a sandbox folder on the list of refused folders, so the rule can be tried on a real
    // tree without touching one of the system's.
    sandbox->set(HostKey::StagingRefusedFolders, QStringList{p("system")});
    ASSERT_TRUE(QDir().mkpath(p("system")));
    EXPECT_EQ(CStagingFolder::prepare(p("system/oxu/stage")), Outcome::Refused);
    // The folder between the refused one and the wanted one is checked, not just the last: the
    // refusal has to come before any parent is made.
    EXPECT_FALSE(QFileInfo::exists(p("system/oxu")));
    EXPECT_EQ(CStagingFolder::prepare(p("system")), Outcome::Refused);
    EXPECT_FALSE(QFileInfo::exists(marker(p("system"))));
    // The control: a path outside the listed tree is still made, so the refusals above come from
    // the list and not from the sandbox.
    EXPECT_EQ(CStagingFolder::prepare(p("elsewhere/stage")), Outcome::Ready);
}

TEST_F(StagingFolderTest, ClearEmptiesOnlyAMarkedFolderAndKeepsTheMarker)
{
    // Something outside that links inside the folder point at.
    writeFile(p("outside/keep.txt"), "keep");

    // Fills a folder with a file at the top, files one and two levels down, and links to a folder
    // and a file outside. A clear that followed a link would delete outside/keep.txt, which the
    // loop reads after each row.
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
             // The folder is made with mkpath and not with prepare, so it has no marker; its
             // content is the same as in the row above.
             const QString f = t.p("unmarked");
             QDir().mkpath(f);
             fill(f);
             return f;
         },
         false},
        {"a marker that is a folder",
         [&](StagingFolderTest& t) {
             const QString f = t.p("markerfolder");
             // The marker's name is taken by a folder, so a test that merely asks whether the name
             // exists would clear this one.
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
             // The target is marked and could be cleared under its own name. What is refused is
             // reaching it through a link at the last part of the path.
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
        // For the link row the content is looked up in the target, since that is where a wrong
        // clear would have done its damage.
        const QString real = QFileInfo(path).isSymLink() ? QFileInfo(path).symLinkTarget() : path;
        if (c.cleared) {
            // Hidden is needed to list a marker whose name starts with a dot, and System to list
            // broken links and special files; without them something left behind would not show.
            EXPECT_EQ(QDir(real).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                      QStringList{CStagingFolder::markerName()});
            EXPECT_TRUE(isFile(marker(real)));
        } else if (QFileInfo::exists(real)) {
            // The missing folder of the last row has nothing to read, so it ends with the return
            // value alone.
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
    // With its marker in place this folder would pass for one of the program's, so the path alone
    // has to bring the refusal.
    writeFile(marker(f), "OXU staging folder\n");
    writeFile(f + "/a.rpm", "a");
    EXPECT_FALSE(CStagingFolder::clear(f));
    EXPECT_EQ(readFile(f + "/a.rpm"), "a");
    EXPECT_FALSE(CStagingFolder::clear("/"));
    EXPECT_FALSE(CStagingFolder::clear("/tmp"));
}

namespace {

// Gives a path to a user and to the group of the same number. With link set the link itself
// changes hands through lchown; chown would follow it and change the target. A failed ASSERT
// leaves this helper but not the test that called it, so the test goes on.
void chownPath(const QString& path, uid_t uid, bool link = false)
{
    const QByteArray native = QFile::encodeName(path);
    ASSERT_EQ(link ? ::lchown(native.constData(), uid, uid) : ::chown(native.constData(), uid, uid), 0);
}

}  // namespace

TEST_F(StagingFolderTest, AFolderBelowOneAnotherUserOwnsOrCanWriteIsNeverUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "plays another user with chown";
    struct Case {
        const char* name;
        std::function<void(StagingFolderTest&, const QString& top)> before;  // top stands in for /tmp
        const char* below;  // the staging folder, below top
        Outcome outcome;
    };
    // Every folder on the way down has to be beyond the reach of other users, since whoever
    // controls one can swap what lies below it. The sticky top is open to all and still accepted,
    // because the sticky bit keeps users from renaming or removing each other's entries; oxu with
    // 0777 and no sticky bit is not.
    const Case cases[] = {
        {"another user made oxu first, open to all",
         [](StagingFolderTest&, const QString& top) {
             ASSERT_TRUE(QDir().mkpath(top + "/oxu"));
             ::chmod(QFile::encodeName(top + "/oxu").constData(), 0777);
             chownPath(top + "/oxu", 65534);
         },
         "oxu/stagingdirectory", Outcome::Unsafe},
        {"another user's oxu, closed to others",
         [](StagingFolderTest&, const QString& top) {
             // With 0700 nobody but the owner can write, so here the owner alone makes the folder
             // Unsafe.
             ASSERT_TRUE(QDir().mkpath(top + "/oxu"));
             ::chmod(QFile::encodeName(top + "/oxu").constData(), 0700);
             chownPath(top + "/oxu", 65534);
         },
         "oxu/stagingdirectory", Outcome::Unsafe},
        {"root's oxu that anyone may write",
         [](StagingFolderTest&, const QString& top) {
             ASSERT_TRUE(QDir().mkpath(top + "/oxu"));
             ::chmod(QFile::encodeName(top + "/oxu").constData(), 0777);
         },
         "oxu/stagingdirectory", Outcome::Unsafe},
        {"root's oxu that its group may write",
         [](StagingFolderTest&, const QString& top) {
             ASSERT_TRUE(QDir().mkpath(top + "/oxu"));
             ::chmod(QFile::encodeName(top + "/oxu").constData(), 0770);
         },
         "oxu/stagingdirectory", Outcome::Unsafe},
        {"another user's folder two levels up",
         [](StagingFolderTest&, const QString& top) {
             // The direct parent, deep, belongs to root and is in order. The refusal shows that
             // the check goes on upwards and does not stop at the parent.
             ASSERT_TRUE(QDir().mkpath(top + "/oxu/deep"));
             chownPath(top + "/oxu", 65534);
         },
         "oxu/deep/stagingdirectory", Outcome::Unsafe},
        {"oxu is another user's link to a folder of ours",
         [](StagingFolderTest& t, const QString& top) {
             // The target is root's, so looking at the target alone would find nothing wrong. The
             // link belongs to another user, who could point it elsewhere, and is therefore judged
             // by its own owner.
             ASSERT_TRUE(QDir().mkpath(t.p("ours")));
             ASSERT_TRUE(QFile::link(t.p("ours"), top + "/oxu"));
             chownPath(top + "/oxu", 65534, true);
         },
         "oxu/stagingdirectory", Outcome::Unsafe},
        {"oxu is a link to another user's folder",
         [](StagingFolderTest& t, const QString& top) {
             // The reverse of the row above: the link is root's but the folder it leads to is not,
             // so both ends of a link count.
             ASSERT_TRUE(QDir().mkpath(t.p("theirs")));
             chownPath(t.p("theirs"), 65534);
             ASSERT_TRUE(QFile::link(t.p("theirs"), top + "/oxu"));
         },
         "oxu/stagingdirectory", Outcome::Unsafe},
        {"a missing oxu in the sticky folder is made ours",
         [](StagingFolderTest&, const QString&) {}, "oxu/stagingdirectory", Outcome::Ready},
        {"root's own link in the chain",
         [](StagingFolderTest& t, const QString& top) {
             // Link and target are both root's. This keeps the rule from turning into a ban on
             // links in the chain; a link is refused outright just at the staging folder's own
             // name.
             ASSERT_TRUE(QDir().mkpath(t.p("rootreal")));
             ASSERT_TRUE(QFile::link(t.p("rootreal"), top + "/oxu"));
         },
         "oxu/stagingdirectory", Outcome::Ready},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A stand-in for /tmp: root's, sticky, open to all.
        const QString top = p(QStringLiteral("tmp%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(top));
        // The sticky bit is what makes this folder acceptable as a parent, and chmod sets the
        // exact mode whatever the umask is.
        ASSERT_EQ(::chmod(QFile::encodeName(top).constData(), 01777), 0);
        c.before(*this, top);
        const QString folder = top + "/" + c.below;
        EXPECT_EQ(CStagingFolder::prepare(folder), c.outcome);
        if (c.outcome == Outcome::Ready) {
            EXPECT_TRUE(CStagingFolder::hasMarker(folder));
            // For the link row modeOf would give the mode of the link, which says nothing of the
            // folder behind it.
            if (!QFileInfo(top + "/oxu").isSymLink()) {
                EXPECT_EQ(modeOf(top + "/oxu"), 0700u) << "made owner-only";
            }
            continue;
        }
        EXPECT_FALSE(QFileInfo::exists(folder)) << "nothing made below a folder others control";
        EXPECT_FALSE(CStagingFolder::hasMarker(folder));
        // A marked folder planted there is not cleared either.
        ASSERT_TRUE(QDir().mkpath(folder));
        // The planted folder is made by root and holds a proper marker, so nothing but the chain
        // above it can make hasMarker and clear say no.
        writeFile(marker(folder), "OXU staging folder\n");
        writeFile(folder + "/theirs.rpm", "theirs");
        EXPECT_FALSE(CStagingFolder::hasMarker(folder));
        EXPECT_FALSE(CStagingFolder::clear(folder));
        EXPECT_EQ(readFile(folder + "/theirs.rpm"), "theirs");
    }
}

TEST_F(StagingFolderTest, AFolderAboveThatChangesHandsAfterPrepareStopsEveryLaterUse)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "plays another user with chown";
    const QString folder = p("run/oxu/stagingdirectory");
    ASSERT_EQ(CStagingFolder::prepare(folder), Outcome::Ready);
    writeFile(folder + "/a.rpm", "a");

    // The folder above is handed to another user while the run goes on.
    chownPath(p("run/oxu"), 65534);
    // The state of the chain is looked at anew in each call; the Ready that prepare gave earlier
    // does not carry over.
    EXPECT_FALSE(CStagingFolder::hasMarker(folder));
    EXPECT_FALSE(CStagingFolder::clear(folder));
    EXPECT_EQ(CStagingFolder::prepare(folder), Outcome::Unsafe);
    EXPECT_EQ(readFile(folder + "/a.rpm"), "a");
    // Hands the folder back first, so that the next step is refused for the link and not for the
    // folder's owner.
    chownPath(p("run/oxu"), 0);

    // Swapped for another user's link to a copy.
    ASSERT_TRUE(QDir().rename(p("run/oxu"), p("run/real")));
    // The path now leads through the link to the very folder prepared above, with marker and
    // content unchanged. The owner of the link is the only thing wrong.
    ASSERT_TRUE(QFile::link(p("run/real"), p("run/oxu")));
    chownPath(p("run/oxu"), 65534, true);
    EXPECT_FALSE(CStagingFolder::clear(folder));
    EXPECT_EQ(readFile(p("run/real/stagingdirectory/a.rpm")), "a");

    // Back in root's hands the folder is ours again.
    ASSERT_TRUE(QFile::remove(p("run/oxu")));
    // The link had to be removed before this, as the rename needs the name to be free.
    ASSERT_TRUE(QDir().rename(p("run/real"), p("run/oxu")));
    // No new prepare is needed: the marker stayed in the folder through both renames, and with the
    // chain in order again the clear is allowed.
    EXPECT_TRUE(CStagingFolder::clear(folder));
    EXPECT_FALSE(QFileInfo::exists(folder + "/a.rpm"));
}

TEST_F(StagingFolderTest, ARelativeOrEmptyValueMakesNothingInTheWorkingFolder)
{
    const QString before = QDir::currentPath();
    // An empty folder becomes the working folder, so a relative value that was used after all
    // would leave a trace in it, which the check after the loop finds.
    ASSERT_TRUE(QDir().mkpath(p("cwd")));
    ASSERT_TRUE(QDir::setCurrent(p("cwd")));
    for (const QString& value : {QString("null"), QString("relative/dir"), QString(), QString("./x")}) {
        SCOPED_TRACE(value.toStdString());
        EXPECT_EQ(CStagingFolder::prepare(value), Outcome::Refused);
        EXPECT_FALSE(CStagingFolder::clear(value));
        EXPECT_FALSE(CStagingFolder::hasMarker(value));
    }
    EXPECT_TRUE(QDir(p("cwd")).isEmpty()) << QDir(p("cwd")).entryList().join(',').toStdString();
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow.
    QDir::setCurrent(before);
}

TEST_F(StagingFolderTest, AFolderIsUsedOnlyWhenItAndEverythingBelowItAreOursAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "plays another user with setpriv and chown";
    // Another user must reach the stand-in for /tmp inside the sandbox.
    ASSERT_EQ(::chmod(QFile::encodeName(p("")).constData(), 0711), 0);
    // Gives the command's exit code. QProcess::execute returns a negative number when the shell
    // cannot start or crashes, so a comparison with 0 catches that too.
    const auto shell = [](const QString& command) {
        return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    };
    struct Case {
        const char* name;
        // f: the prepared staging folder with an engine tree; top: the stand-in for /tmp.
        std::function<void(StagingFolderTest&, const QString& f, const QString& top)> before;
        Outcome outcome;
    };
    // Each row breaks one thing in a tree that passes, as the first row shows. Trouble at the
    // folder itself or above it has an outcome of its own; trouble with something inside it gives
    // UnsafeEntry.
    const Case cases[] = {
        {"the program's own folder and files", [](StagingFolderTest&, const QString&, const QString&) {},
         Outcome::Ready},
        {"gone, and remade by another user with the engine's files and a named pipe",
         [](StagingFolderTest&, const QString&, const QString& top) {
             // Root clears the name so that the other user can make it again in the sticky top.
             // The command ends by closing the tree to group and others, so the modes look right
             // and the owner gives it away.
             ASSERT_TRUE(QDir(top + "/oxu").removeRecursively());
             ASSERT_EQ(oxutest::asOtherUser(QStringLiteral("mkdir -p %1/oxu/stagingdirectory/x64 && cd %1/oxu/"
                                                           "stagingdirectory && echo 'OXU staging folder' > "
                                                           ".oxu_staging && mkfifo x64/zqpux_bin_x64 && chmod -R "
                                                           "go-rwx %1/oxu")
                                                .arg(top)),
                       0);
         },
         Outcome::Unsafe},
        {"a named pipe below it",
         [=](StagingFolderTest&, const QString& f, const QString&) {
             // Opening a named pipe for reading can block until someone opens the other end, so a
             // pipe below the folder is refused by its kind.
             ASSERT_EQ(shell("mkfifo " + f + "/x64/zqpux_service_x64.new"), 0);
         },
         Outcome::UnsafeEntry},
        {"a socket below it",
         [=](StagingFolderTest&, const QString& f, const QString&) {
             // The socket's name stays in the folder after the python process has ended, so there
             // is still an entry to find.
             ASSERT_EQ(shell("python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('" + f +
                             "/x64/rest.sock')\""),
                       0);
         },
         Outcome::UnsafeEntry},
        {"a link in place of the engine",
         [](StagingFolderTest& t, const QString& f, const QString&) {
             // The target is a plain file of our own; the entry is refused for being a link,
             // whatever it leads to.
             writeFile(t.p("elsewhere/engine"), "#!/bin/sh\n");
             ASSERT_TRUE(QFile::remove(f + "/x64/zqpux_bin_x64"));
             ASSERT_TRUE(QFile::link(t.p("elsewhere/engine"), f + "/x64/zqpux_bin_x64"));
         },
         Outcome::UnsafeEntry},
        {"another user's file below it",
         [](StagingFolderTest&, const QString& f, const QString&) { chownPath(f + "/gatherlogs.sh", 65534); },
         Outcome::UnsafeEntry},
        {"a file its group may write",
         [](StagingFolderTest&, const QString& f, const QString&) {
             // The setup gives the engine 0755, which passes. The write bit for the group is the
             // one difference.
             ASSERT_EQ(::chmod(QFile::encodeName(f + "/x64/zqpux_bin_x64").constData(), 0775), 0);
         },
         Outcome::UnsafeEntry},
        {"a subfolder anyone may write",
         [](StagingFolderTest&, const QString& f, const QString&) {
             ASSERT_EQ(::chmod(QFile::encodeName(f + "/x64").constData(), 0777), 0);
         },
         Outcome::UnsafeEntry},
        {"the folder open to others",
         [](StagingFolderTest&, const QString& f, const QString&) {
             // prepare accepts an empty or marked folder with 0755 and closes it to 0700. The
             // check before use repairs nothing, so the same mode is refused as Shared here.
             ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0755), 0);
         },
         Outcome::Shared},
        {"the folder without the marker",
         [](StagingFolderTest& t, const QString& f, const QString&) { ASSERT_TRUE(QFile::remove(t.marker(f))); },
         Outcome::Unmarked},
        {"the folder above handed to another user",
         [](StagingFolderTest&, const QString&, const QString& top) { chownPath(top + "/oxu", 65534); },
         Outcome::Unsafe},
        {"the folder above writable by others",
         [](StagingFolderTest&, const QString&, const QString& top) {
             ASSERT_EQ(::chmod(QFile::encodeName(top + "/oxu").constData(), 0777), 0);
         },
         Outcome::Unsafe},
        {"the folder itself a link to one of ours",
         [](StagingFolderTest& t, const QString& f, const QString&) {
             // The folder moves with its marker and files, so everything behind the link would
             // pass; the link at the folder's own name decides.
             ASSERT_TRUE(QDir().rename(f, t.p("moved")));
             ASSERT_TRUE(QFile::link(t.p("moved"), f));
         },
         Outcome::Symlink},
        // As a copy into itself leaves it: a folder of ours, only too deep.
        {"folders nested deeper than is checked",
         [](StagingFolderTest&, const QString& f, const QString&) {
             ASSERT_TRUE(QDir().mkpath(f + QString("/next").repeated(70)));
             // New folders may be open to others, depending on the umask. Closing them all leaves
             // the depth as the one thing to object to.
             ASSERT_EQ(QProcess::execute("chmod", {"-R", "go-rwx", f}), 0);
         },
         Outcome::TooDeep},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString top = p(QStringLiteral("usetmp%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(top));
        ASSERT_EQ(::chmod(QFile::encodeName(top).constData(), 01777), 0);
        const QString folder = top + "/oxu/stagingdirectory";
        // A new top for each row keeps one row's damage away from the next.
        ASSERT_EQ(CStagingFolder::prepare(folder), Outcome::Ready);
        writeFile(folder + "/gatherlogs.sh", "#!/bin/sh\n");
        writeFile(folder + "/x64/zqpux_bin_x64", "engine");
        ASSERT_EQ(::chmod(QFile::encodeName(folder + "/x64/zqpux_bin_x64").constData(), 0755), 0);
        c.before(*this, folder, top);
        // A failed ASSERT inside a row's function leaves only that function. Without this test the
        // loop would go on to judge a tree that was not set up.
        if (HasFatalFailure())
            return;
        EXPECT_EQ(CStagingFolder::checkForUse(folder), c.outcome);
    }
}

TEST_F(StagingFolderTest, OnlyAPlainFileOfThatNameInsideTheFolderIsRemoved)
{
    const QString folder = p("own/stagingdirectory");
    ASSERT_EQ(CStagingFolder::prepare(folder), Outcome::Ready);
    writeFile(p("own/outside.rpm"), "outside");
    writeFile(p("etc/passwd"), "keep");
    struct Case {
        QString name;
        bool removed;
    };
    // A name has to be a single part of a path. Joined to the folder without a test,
    // ../outside.rpm would reach a real file beside it, and sub/oxu.rpm one that lies inside but
    // deeper. The last rows are proper names of things that are not to go: a folder, a link and
    // the marker.
    const Case cases[] = {
        {"oxu.rpm", true},
        {p("etc/passwd"), false},
        {"../outside.rpm", false},
        {"../../../../../../../../" + p("etc/passwd"), false},
        {"sub/oxu.rpm", false},
        {"..", false},
        {".", false},
        {"", false},
        {"folder.rpm", false},
        {"link.rpm", false},
        {CStagingFolder::markerName(), false},
    };
    // The refused names are given real files, folders or links where possible, so that false means
    // refused and not simply missing.
    writeFile(folder + "/oxu.rpm", "own");
    writeFile(folder + "/sub/oxu.rpm", "sub");
    ASSERT_TRUE(QDir().mkpath(folder + "/folder.rpm"));
    ASSERT_TRUE(QFile::link(p("etc/passwd"), folder + "/link.rpm"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(CStagingFolder::removeFile(folder, c.name), c.removed);
    }
    EXPECT_FALSE(QFileInfo::exists(folder + "/oxu.rpm"));
    EXPECT_EQ(readFile(folder + "/sub/oxu.rpm"), "sub");
    EXPECT_EQ(readFile(p("own/outside.rpm")), "outside");
    EXPECT_EQ(readFile(p("etc/passwd")), "keep");
    EXPECT_TRUE(QFileInfo(folder + "/folder.rpm").isDir());
    EXPECT_TRUE(QFileInfo(folder + "/link.rpm").isSymLink());

    // Nothing is removed from a folder that is not the program's.
    const QString unmarked = p("unmarked");
    writeFile(unmarked + "/oxu.rpm", "theirs");
    // The name is a good one and the file is there. The folder lacks the marker, and that alone
    // stops the removal.
    EXPECT_FALSE(CStagingFolder::removeFile(unmarked, "oxu.rpm"));
    EXPECT_EQ(readFile(unmarked + "/oxu.rpm"), "theirs");
}

// While another run holds the queue (a walk installing from the folder), no
// operation that makes, adopts, clears, moves or removes changes anything and
// each says so; under this process's own hold (a walk's own clear, a command
// that took the hold first) each works as usual.
TEST_F(StagingFolderTest, EveryChangeWaitsForTheQueueHoldAndRunsUnderTheProcesssOwn)
{
    const QString folder = p("staging");
    const QString target = p("target");
    const QString fresh = p("fresh");
    // Builds the state each row starts from: a filled staging folder and an empty, marked target.
    // It goes through prepare, so it works when no other process has the queue.
    auto seed = [&] {
        ASSERT_EQ(Outcome::Ready, CStagingFolder::prepare(folder));
        writeFile(folder + "/driver.zip", "staged");
        writeFile(folder + "/configure/program", "program");
        ASSERT_EQ(Outcome::Ready, CStagingFolder::prepare(target));
    };
    seed();
    struct Case {
        const char* name;
        // True means the operation reported success, so the same call can be expected to fail in
        // the first half of the loop and to work in the second.
        std::function<bool()> change;
    };
    const Case cases[] = {
        {"prepare", [&] { return CStagingFolder::prepare(fresh) == Outcome::Ready; }},
        {"clear", [&] { return CStagingFolder::clear(folder); }},
        {"move", [&] { return CStagingFolder::move(folder, target) == Outcome::Ready; }},
        {"remove", [&] { return CStagingFolder::remove(folder); }},
        {"removeFile", [&] { return CStagingFolder::removeFile(folder, "driver.zip"); }},
        {"removeEntry", [&] { return CStagingFolder::removeEntry(folder, "configure"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The holder lives in an inner block because it has to end before this process takes
            // the lock below; otherwise that take would give HeldByAnother.
            oxutest::LockHolder walk(CQueueWalkLock::path(), oxutest::LockHolder::Exclusive);
            ASSERT_TRUE(walk.holding);
            // The return value alone would not show a half-done change, so the files, the target
            // and the folder to be made are all looked at after it.
            EXPECT_FALSE(c.change());
            EXPECT_EQ(readFile(folder + "/driver.zip"), "staged");
            EXPECT_EQ(readFile(folder + "/configure/program"), "program");
            EXPECT_FALSE(QFileInfo::exists(target + "/driver.zip"));
            EXPECT_FALSE(QFileInfo::exists(fresh));
        }
        // The operation runs while this process has the hold, and still succeeds, since a second
        // take in the same process is granted. The hold ends with the loop's body, which frees the
        // lock for the next row's holder.
        CQueueWalkLock own;
        QString why;
        ASSERT_EQ(CQueueWalkLock::Result::Taken, own.take(why)) << why.toStdString();
        EXPECT_TRUE(c.change());
        // The rows leave different things behind: a clear empties the folder and a move fills the
        // target. All three folders go, and the seed starts again from nothing.
        QDir(fresh).removeRecursively();
        QDir(folder).removeRecursively();
        QDir(target).removeRecursively();
        seed();
    }
    EXPECT_EQ(CStagingFolder::outcomeText(Outcome::Held), "a queue walk of another run is using the staging directory");
}

// Two names of one folder are one folder where the file system says so (one
// entry through a mount that ignores case, a bind mount); where a name does
// not exist, only the same text is the same folder.
TEST_F(StagingFolderTest, OneFolderUnderTwoNamesIsTheSameAndIsNeverMovedIntoItself)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts file systems";
    // Needed to have one folder answer to two spellings; on the sandbox's own file system stage
    // and STAGE would be two names.
    oxutest::CaseFoldMount mount(p("casefold"), p("ci"));
    ASSERT_TRUE(mount.ok()) << qPrintable(mount.error());
    const QString folder = p("ci/stage/stagingdirectory");
    ASSERT_EQ(Outcome::Ready, CStagingFolder::prepare(folder));
    writeFile(folder + "/x64/engine.bin", "engine");
    const QString otherCase = p("ci/STAGE/StagingDirectory");
    // The same folder bound at a name of another file system.
    const QString bound = p("bound");
    oxutest::BindMount bind(folder, bound);
    ASSERT_TRUE(bind.mounted());
    // The name starts with the whole text of the first folder's name, so a comparison of path
    // beginnings without a slash would take it for something inside.
    const QString sibling = p("ci/stage/stagingdirectory2");
    ASSERT_EQ(Outcome::Ready, CStagingFolder::prepare(sibling));
    const QString caseSensitive = p("plain/stagingdirectory");
    ASSERT_EQ(Outcome::Ready, CStagingFolder::prepare(caseSensitive));

    struct Case {
        QString a, b;
        bool same, below;  // below: a lies inside b
    };
    // A name that does not exist is placed by the part of its path that does: not-yet lies below
    // the folder although the other side is spelled differently. On the plain file system
    // StagingDirectory does not exist, so it stays apart from stagingdirectory. With nothing there
    // at all the text decides: none/a is itself, and none/A is another folder.
    const Case cases[] = {
        {folder, folder, true, false},
        {folder, otherCase, true, false},
        {folder, bound, true, false},
        {otherCase + "/x64", folder, false, true},
        {bound + "/x64/engine.bin", otherCase, false, true},
        {folder + "/not-yet", otherCase, false, true},
        {folder, sibling, false, false},
        {caseSensitive, p("plain/StagingDirectory"), false, false},
        {p("plain/StagingDirectory/x64"), caseSensitive, false, false},
        {p("none/a"), p("none/a"), true, false},
        {p("none/a/b"), p("none/a"), false, true},
        {p("none/a"), p("none/A"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.a + " | " + c.b).toStdString());
        EXPECT_EQ(c.same, folderidentity::same(c.a, c.b));
        // Being the same holds both ways round, so the swapped call must agree.
        EXPECT_EQ(c.same, folderidentity::same(c.b, c.a));
        EXPECT_EQ(c.below, folderidentity::isBelow(c.a, c.b));
    }

    // A move onto another name of the folder, or into a folder inside it,
    // would overwrite what it reads or never end: refused, nothing changed.
    const QString inside = otherCase + "/x64/next";
    // Prepared and marked, this folder would be a proper target anywhere else; its place inside
    // the source is what rules it out.
    ASSERT_EQ(Outcome::Ready, CStagingFolder::prepare(inside));
    for (const QString& to : {otherCase, bound, inside}) {
        SCOPED_TRACE(to.toStdString());
        EXPECT_EQ(Outcome::Refused, CStagingFolder::move(folder, to));
        // The other direction is refused too: moving from a folder inside into the one that holds
        // it overlaps just the same.
        EXPECT_EQ(Outcome::Refused, CStagingFolder::move(to, folder));
        EXPECT_EQ(readFile(folder + "/x64/engine.bin"), "engine");
    }
    // The marker is all that prepare left there, so nothing was copied before the refusal.
    EXPECT_EQ(QDir(inside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{CStagingFolder::markerName()});
    // The control: the sibling with the similar name is another folder, and a move there goes
    // through.
    EXPECT_EQ(Outcome::Ready, CStagingFolder::move(folder, sibling));
    EXPECT_EQ(readFile(sibling + "/x64/engine.bin"), "engine");
}

// A folder inside the one moved from, reached through a link on the way or
// shown at another name by a bind mount, is where the copy would descend into
// itself: the move is refused before anything is written, under either name.
// A different folder reached through a link is moved to.
TEST_F(StagingFolderTest, AMoveIntoAFolderInsideItsSourceThroughALinkOrABindMountIsRefusedWithNothingWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts file systems";
    const QString folder = p("var/tmp/oxu/stagingdirectory");
    ASSERT_EQ(Outcome::Ready, CStagingFolder::prepare(folder));
    writeFile(folder + "/x64/engine.bin", "engine");
    // A file of 64 KiB is compared byte for byte later, so one cut short or partly overwritten
    // would show where a list of names would not.
    writeFile(folder + "/top.bin", QByteArray(65536, 'x'));
    ASSERT_TRUE(QDir().mkpath(folder + "/spare"));
    ASSERT_EQ(::chmod(QFile::encodeName(folder + "/spare").constData(), 0700), 0);
    // current is a link to the staging folder, so current/next is really stagingdirectory/next
    // although its path does not say so.
    ASSERT_TRUE(QFile::link(folder, p("var/tmp/oxu/current")));
    const QString viaLink = p("var/tmp/oxu/current/next");
    ASSERT_EQ(Outcome::Ready, CStagingFolder::prepare(viaLink));
    const QString elsewhere = p("var/tmp/oxu/elsewhere");
    // Shows the spare folder at a path beside the source. There is no link to follow here, so
    // resolving the path would not reveal that it lies inside.
    oxutest::BindMount bind(folder + "/spare", elsewhere);
    ASSERT_TRUE(bind.mounted());
    ASSERT_EQ(Outcome::Ready, CStagingFolder::prepare(elsewhere));
    ASSERT_TRUE(QDir().mkpath(p("srv/data")));
    ASSERT_TRUE(QFile::link(p("srv/data"), p("data")));

    struct Case {
        QString name;
        bool within;  // name is, or would be made, strictly inside folder
    };
    // For a name not made yet the nearest folder that exists decides: current/not-yet would land
    // in the source. The folder itself does not count as within, also when it is reached through
    // the link.
    const Case cases[] = {
        {viaLink, true},
        {p("var/tmp/oxu/current/not-yet"), true},
        {elsewhere, true},
        {elsewhere + "/not-yet", true},
        {p("var/tmp/oxu/current"), false},  // the folder itself, through the link
        {folder, false},
        {p("data/stage"), false},
        {p("var/tmp/oxu/stagingdirectory2"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(c.within, folderidentity::within(c.name, folder));
        // Being within is one-way, so the swapped question gets no for each row, the row with the
        // folder itself included.
        EXPECT_FALSE(folderidentity::within(folder, c.name));
    }
    EXPECT_TRUE(folderidentity::isBelow(viaLink + "/x64", folder));

    // Taken after all setup and before the first move, so it already holds next and spare with
    // their markers, and any difference afterwards comes from a move.
    const QStringList before = oxutest::tree(folder);
    for (const QString& to : {viaLink, elsewhere}) {
        SCOPED_TRACE(to.toStdString());
        EXPECT_EQ(Outcome::Refused, CStagingFolder::move(folder, to));
        EXPECT_EQ(oxutest::tree(to), QStringList{CStagingFolder::markerName()});
        EXPECT_EQ(oxutest::tree(folder), before);
        EXPECT_EQ(readFile(folder + "/top.bin"), QByteArray(65536, 'x'));
    }
    const QString different = p("data/stage");
    // The target is made through the link data, so the folder really lies in srv/data, where the
    // copied file is read afterwards. A link on the way is no reason to refuse when it leads out
    // of the source.
    ASSERT_EQ(Outcome::Ready, CStagingFolder::prepare(different));
    EXPECT_EQ(Outcome::Ready, CStagingFolder::move(folder, different));
    EXPECT_EQ(readFile(p("srv/data/stage/x64/engine.bin")), "engine");
}

namespace {

// The names in the folder as a walk's listing gives them.
QStringList listingOrder(const QString& folder)
{
    QStringList names;
    // readdir gives the names as the file system hands them out. QDir::entryList sorts by name
    // unless told otherwise and would hide the order this is about. A folder that cannot be opened
    // gives an empty list.
    DIR* listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing)
        return names;
    while (const dirent* entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(listing);
    return names;
}

// Makes folder/zz/sub and beside zz an empty folder for a view of it, named
// and made so that a listing of folder gives the view first, whatever order
// the file system lists in (by a hash of the name, newest first, or as
// made): the view's path, empty where no name would do.
QString viewListedBeforeZz(const QString& folder)
{
    // Tries the view made after zz and then before it, with the names v1 to v32 each time, so 64
    // tries at most. The order of making settles it where the listing follows age, and the change
    // of name where it follows a hash.
    for (const bool viewMadeFirst : {false, true}) {
        for (int i = 1; i <= 32; ++i) {
            const QString view = folder + QStringLiteral("/v%1").arg(i);
            if (viewMadeFirst)
                QDir().mkpath(view);
            QDir().mkpath(folder + "/zz/sub");
            if (!viewMadeFirst)
                QDir().mkpath(view);
            // The whole list is compared, so the view has to come first and nothing else may be in
            // the folder.
            if (listingOrder(folder) == QStringList{QFileInfo(view).fileName(), "zz"})
                return view;
            // Starts the next try in a new folder, since entries left from this one would be
            // listed as well.
            QDir(folder).removeRecursively();
        }
    }
    return QString();
}

}  // namespace

// The walk behind within holds one descriptor whatever the depth, so a tree
// deeper than the descriptors a process may open is walked to its end. It
// tells folders apart by their mount too: a view of a folder that does not
// carry the folder's own mounts (a bind mount that is not recursive), listed
// first (so made on the sandbox's file system and on a tmpfs), never hides
// the folder and the mount on it.
TEST_F(StagingFolderTest, TheTreeWalkReachesAnyDepthWithOneDescriptorAndSeesEveryMount)
{
    const QString top = p("deep");
    const QString bottom = top + QString("/n").repeated(300);
    ASSERT_TRUE(QDir().mkpath(bottom));
    struct stat target {};
    // The folder is looked for by its stat data and not by its path, so the search has to come
    // upon it in the tree.
    ASSERT_EQ(::stat(QFile::encodeName(bottom).constData(), &target), 0);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int open = int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
    // Puts the limit back on any way out of the test, an early return by a failed ASSERT included;
    // otherwise later tests in the process would run short of descriptors.
    struct Restore {
        struct rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};
    struct rlimit few = saved;
    // Leaves 16 above the number listed as open. The tree is 300 folders deep, so a walk that kept
    // one descriptor open for each level would run out long before the bottom. Only the soft limit
    // is lowered, which lets the process raise it again.
    few.rlim_cur = rlim_t(open + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    EXPECT_EQ(folderidentity::Found::Below, folderidentity::findInTree(top, target, false));
    // new does not exist, so the answer rests on its parent at the very bottom of the tree.
    EXPECT_TRUE(folderidentity::within(bottom + "/new", top));
    EXPECT_FALSE(folderidentity::within(p("elsewhere"), top));
    ::setrlimit(RLIMIT_NOFILE, &saved);

    if (::geteuid() != 0)
        return;
    const QString elsewhere = p("srv/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    struct stat shown {};
    ASSERT_EQ(::stat(QFile::encodeName(elsewhere).constData(), &shown), 0);
    // On the sandbox's file system and on a tmpfs: each lists in its own order.
    const std::unique_ptr<oxutest::BindMount> memory = oxutest::BindMount::tmpfs(p("memory"));
    ASSERT_TRUE(memory->mounted());
    int n = 0;
    for (const QString& tree : {p("viewed"), p("memory/viewed")}) {
        SCOPED_TRACE(tree.toStdString());
        const QString view = viewListedBeforeZz(tree);
        ASSERT_FALSE(view.isEmpty()) << "no folder for the view is listed before zz";
        // This mount has to come before the view is bound. A plain bind leaves out mounts that lie
        // inside its source, so the view shows sub as the empty folder while zz/sub shows
        // elsewhere.
        oxutest::BindMount sub(elsewhere, tree + "/zz/sub");
        ASSERT_TRUE(sub.mounted());
        // The view shows zz as it is on its own device, without the mount at sub.
        oxutest::BindMount viewed(tree + "/zz", view);
        ASSERT_TRUE(viewed.mounted());
        // The view and zz have the same device and inode. A walk that remembered folders by these
        // two alone would meet the view first, take zz for already seen and miss the mount inside
        // it.
        EXPECT_EQ(folderidentity::Found::Below, folderidentity::findInTree(tree, shown, false));
        EXPECT_TRUE(folderidentity::within(elsewhere + "/new", tree));
        EXPECT_TRUE(folderidentity::within(elsewhere, tree));
        // The other way: a folder that holds the tree through a mount below it.
        const QString holder = p(QStringLiteral("srv/holder%1").arg(n++));
        // Now the tree is shown at holder/m, so a walk down from holder comes to it.
        oxutest::BindMount held(tree, holder + "/m");
        ASSERT_TRUE(held.mounted());
        EXPECT_TRUE(folderidentity::within(tree, holder));
        // isBelow goes by the path upwards, and going up from the tree's own path does not meet
        // holder. The two functions are meant to differ here.
        EXPECT_FALSE(folderidentity::isBelow(tree, holder));
    }
}

// What a mount below the staging folder shows is not the program's: the
// folder is not used for anything (the mount named), and no clear, removal or
// move ever enters it, nor removes anything of the folder holding it below
// the top, also at a hidden name. A mount of the folder itself (a disk of its
// own) is used and cleared as any folder.
TEST_F(StagingFolderTest, AFolderHoldingAMountIsNeverUsedNorEnteredAndTheMountIsNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts file systems";
    const QString elsewhere = p("srv/elsewhere");
    writeFile(elsewhere + "/keep.txt", "theirs");
    writeFile(elsewhere + "/sub/deep.bin", "deep");
    writeFile(p("srv/their.txt"), "their file");
    enum Kind { Bind, Tmpfs, File };
    struct Case {
        const char* name;
        Kind kind;
        const char* at;  // below the staging folder
    };
    // The rows vary what is mounted and how deep. The same-device row cannot be found by comparing
    // device numbers, and the hidden name cannot be found by a listing that leaves out dot names.
    const Case cases[] = {
        {"a bind mount of a folder on the same device, deep", Bind, "zz/sub"},
        {"a tmpfs, at the top", Tmpfs, "t"},
        {"a file's bind mount, at the top", File, "f.txt"},
        {"a bind mount at a hidden name, deep", Bind, "zz/.snap"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = p(QStringLiteral("var/tmp/oxu/case%1/stagingdirectory").arg(n));
        // The number goes up here, on its second use, so that both folders of a row share one case
        // folder.
        const QString other = p(QStringLiteral("var/tmp/oxu/case%1/other").arg(n++));
        ASSERT_EQ(Outcome::Ready, CStagingFolder::prepare(folder));
        ASSERT_EQ(Outcome::Ready, CStagingFolder::prepare(other));
        writeFile(folder + "/x64/engine.bin", "engine");
        ASSERT_TRUE(QDir().mkpath(folder + "/zz"));
        // Closes the folder to others, so that the mount is what the check before use finds and
        // not a folder mode left by the umask.
        ASSERT_EQ(::chmod(QFile::encodeName(folder + "/zz").constData(), 0700), 0);
        writeFile(folder + "/zz/own.bin", "own");
        const QString at = folder + "/" + c.at;
        // True when the mount's parent is not the staging folder itself: zz/sub lies in zz, while
        // t lies at the top.
        const bool deep = QFileInfo(at).path() != folder;
        std::unique_ptr<oxutest::BindMount> mount;
        QString shown = elsewhere;
        if (c.kind == Bind) {
            mount = std::make_unique<oxutest::BindMount>(elsewhere, at);
        } else if (c.kind == Tmpfs) {
            mount = oxutest::BindMount::tmpfs(at);
            writeFile(at + "/kept.bin", "in memory");
            // A tmpfs has no other path to look at, so its content is read through the mount
            // point. For the bind mount the source folder is read instead.
            shown = at;
        } else {
            // A file can be bound only over a file that exists, so one is put there first.
            writeFile(at, "placeholder");
            ASSERT_EQ(::chmod(QFile::encodeName(at).constData(), 0600), 0);
            mount = std::make_unique<oxutest::BindMount>(p("srv/their.txt"), at);
        }
        ASSERT_TRUE(mount->mounted());
        // Takes names and file contents together, so both a deleted and a changed file would show.
        // The calls before and after read the same places, so a file that a row does not have
        // makes no difference.
        const auto content = [&]() {
            return c.kind == File ? QStringList{QString::fromLatin1(readFile(at))} : oxutest::tree(shown) +
                                        QStringList{QString::fromLatin1(readFile(shown + "/keep.txt")),
                                                    QString::fromLatin1(readFile(shown + "/kept.bin"))};
        };
        const QStringList before = content();

        CWalkStop named;
        EXPECT_EQ(Outcome::MountInside, CStagingFolder::checkForUse(folder, &named));
        EXPECT_EQ(named.path.toStdString(), at.toStdString());
        EXPECT_EQ(CStagingFolder::reasonText(Outcome::MountInside, named),
                  "the staging directory holds a mount at " + at);
        // The mount is first in the folder moved from and then in the one moved to. Either stops
        // the move before anything arrives in the other folder.
        for (const bool outward : {true, false}) {
            // Emptied before each call, or the path from the call before would satisfy the check
            // even if this one reported nothing.
            named = CWalkStop();
            EXPECT_EQ(Outcome::MountInside, outward ? CStagingFolder::move(folder, other, &named)
                                                    : CStagingFolder::move(other, folder, &named));
            EXPECT_EQ(named.path.toStdString(), at.toStdString());
            EXPECT_EQ(oxutest::tree(other), QStringList{CStagingFolder::markerName()});
        }
        named = CWalkStop();
        EXPECT_FALSE(CStagingFolder::clear(folder, &named));
        EXPECT_EQ(named.kind, CWalkStop::Kind::Mount);
        EXPECT_EQ(named.path.toStdString(), at.toStdString());
        EXPECT_EQ(CStagingFolder::stopText(named), "the staging directory holds a mount at " + at);
        EXPECT_EQ(content(), before);
        // The file beside a deep mount has to stay, because nothing goes from the folder that
        // holds the mount. For a mount at the top nothing is claimed here about zz.
        if (deep) {
            EXPECT_EQ(readFile(folder + "/zz/own.bin"), "own");
        }
        named = CWalkStop();
        EXPECT_FALSE(CStagingFolder::remove(folder, &named));
        EXPECT_EQ(named.path.toStdString(), at.toStdString());
        // The marker has to outlast the failed removal, since without it the removal after the
        // unmount would be refused.
        EXPECT_TRUE(isFile(marker(folder)));
        // Takes the first part of the place, so zz/sub gives zz: asking for the folder that holds
        // the mount is refused as well as asking for the mount itself.
        EXPECT_FALSE(CStagingFolder::removeEntry(folder, QString::fromLatin1(c.at).section('/', 0, 0)));
        EXPECT_EQ(content(), before);
        EXPECT_TRUE(QFileInfo::exists(at));
        // Ends the mount, after which the same folder can be removed. That shows the mount was the
        // only thing in the way.
        mount.reset();
        // Hidden entries below the top stay in any removal: the empty mount
        // point goes by hand.
        if (QFileInfo(at).fileName().startsWith('.')) {
            ASSERT_TRUE(QDir().rmdir(at));
        }
        EXPECT_TRUE(CStagingFolder::remove(folder));
    }

    const QString disk = p("var/tmp/oxu/disk");
    // Here the mount is the staging folder itself and not something inside it, so the same calls
    // that failed above have to work.
    std::unique_ptr<oxutest::BindMount> tmpfs = oxutest::BindMount::tmpfs(disk);
    ASSERT_TRUE(tmpfs->mounted());
    ASSERT_EQ(Outcome::Ready, CStagingFolder::prepare(disk));
    writeFile(disk + "/x64/engine.bin", "engine");
    EXPECT_EQ(Outcome::Ready, CStagingFolder::checkForUse(disk));
    EXPECT_TRUE(CStagingFolder::clear(disk));
    EXPECT_EQ(oxutest::tree(disk), QStringList{CStagingFolder::markerName()});
}

// An entry of the staging folder that answers every look with an error (a
// FUSE mount whose daemon died: ENOTCONN) is never passed over as gone: the
// folder is not used nor moved from or to (the entry named with its error),
// and a clear or removal fails naming it. At the top the rest is still
// cleared; one level down nothing of the folder holding it goes.
TEST_F(StagingFolderTest, AnEntryThatCannotBeReadIsNeverPassedOverAndIsNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a file system";
    const char* const places[] = {"fz", "zz/fz"};
    int n = 0;
    for (const char* place : places) {
        SCOPED_TRACE(place);
        const QString folder = p(QStringLiteral("var/tmp/oxu/case%1/stagingdirectory").arg(n));
        const QString other = p(QStringLiteral("var/tmp/oxu/case%1/other").arg(n));
        ASSERT_EQ(Outcome::Ready, CStagingFolder::prepare(folder));
        ASSERT_EQ(Outcome::Ready, CStagingFolder::prepare(other));
        writeFile(folder + "/x64/engine.bin", "engine");
        writeFile(folder + "/zz/own.txt", "own");
        ASSERT_EQ(::chmod(QFile::encodeName(folder + "/zz").constData(), 0700), 0);
        const QString at = folder + "/" + place;
        const bool deep = QFileInfo(at).path() != folder;
        oxutest::CaseFoldMount mount(p(QStringLiteral("backing%1").arg(n++)), at);
        ASSERT_TRUE(mount.ok()) << qPrintable(mount.error());
        // The mount stays in place with nobody left to answer for it, so each look at it fails
        // with ENOTCONN. It had to work once before this, or there would be no entry to test.
        ASSERT_TRUE(mount.killDaemon());
        // The text in brackets is the system's own wording for ENOTCONN, so the reason has to
        // carry the error and not just the path.
        const QString text =
            "the staging directory holds an entry that cannot be read at " + at + " (Transport endpoint is not connected)";
        // Kind, path and error number are checked together after each call, as a caller builds its
        // message from all three.
        const auto expectNamed = [&](const CWalkStop& stop) {
            EXPECT_EQ(stop.kind, CWalkStop::Kind::Unreadable);
            EXPECT_EQ(stop.path.toStdString(), at.toStdString());
            EXPECT_EQ(stop.error, ENOTCONN);
        };

        CWalkStop stop;
        EXPECT_EQ(Outcome::UnreadableEntry, CStagingFolder::checkForUse(folder, &stop));
        expectNamed(stop);
        EXPECT_EQ(CStagingFolder::reasonText(Outcome::UnreadableEntry, stop).toStdString(), text.toStdString());
        for (const bool outward : {true, false}) {
            SCOPED_TRACE(outward ? "moved from" : "moved to");
            stop = CWalkStop();
            EXPECT_EQ(Outcome::UnreadableEntry, outward ? CStagingFolder::move(folder, other, &stop)
                                                        : CStagingFolder::move(other, folder, &stop));
            expectNamed(stop);
            EXPECT_EQ(oxutest::tree(other), QStringList{CStagingFolder::markerName()});
        }
        stop = CWalkStop();
        EXPECT_FALSE(CStagingFolder::clear(folder, &stop));
        expectNamed(stop);
        EXPECT_EQ(CStagingFolder::stopText(stop).toStdString(), text.toStdString());
        // The clear has failed but was not without effect: x64 is gone and the marker stays, so
        // the folder is still known as the program's and can be cleared again later.
        EXPECT_TRUE(isFile(marker(folder)));
        EXPECT_FALSE(QFileInfo::exists(folder + "/x64"));
        // With the dead mount at zz/fz the folder zz is kept with its file. With it at the top, zz
        // is an ordinary folder and goes with the rest.
        if (deep) {
            EXPECT_EQ(readFile(folder + "/zz/own.txt"), "own");
        } else {
            EXPECT_FALSE(QFileInfo::exists(folder + "/zz"));
        }
        stop = CWalkStop();
        // By now the clear has taken what it could, so the dead entry is what keeps the folder and
        // its marker from going.
        EXPECT_FALSE(CStagingFolder::remove(folder, &stop));
        expectNamed(stop);
        EXPECT_TRUE(isFile(marker(folder)));
    }
}

// A mount made on a folder below the staging folder after the test at the
// moment of use looked at it, just before it steps in, is found by the look
// again at what was opened, and named.
TEST_F(StagingFolderTest, AMountMadeJustBeforeTheUseCheckStepsIntoAFolderIsNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts file systems";
    using Change = oxutest::SubfolderOpenChange;
    const QString elsewhere = p("srv/elsewhere");
    writeFile(elsewhere + "/keep.txt", "theirs");
    int n = 0;
    for (const Change::Kind kind : {Change::Kind::BindMount, Change::Kind::Tmpfs}) {
        SCOPED_TRACE(kind == Change::Kind::BindMount ? "a bind mount" : "a tmpfs");
        const QString folder = p(QStringLiteral("var/tmp/oxu/case%1/stagingdirectory").arg(n++));
        ASSERT_EQ(Outcome::Ready, CStagingFolder::prepare(folder));
        const QString at = folder + "/zz/sub";
        ASSERT_TRUE(QDir().mkpath(at));
        // Gives the folders modes that pass, so that the check reaches sub and does not stop
        // earlier for another reason.
        ASSERT_EQ(QProcess::execute("chmod", {"-R", "go-rwx", folder + "/zz"}), 0);
        // Set up before the check and acting while it runs: at this point sub is still an ordinary
        // empty folder, and a single look before opening it would find nothing.
        Change change(kind, at, elsewhere);
        CWalkStop stop;
        EXPECT_EQ(Outcome::MountInside, CStagingFolder::checkForUse(folder, &stop));
        // Makes sure the mount really came about during the check; without it the result above
        // would not be about the moment between looking and opening.
        ASSERT_TRUE(change.made());
        EXPECT_EQ(stop.kind, CWalkStop::Kind::Mount);
        EXPECT_EQ(stop.path.toStdString(), at.toStdString());
    }
}
