#include "common/src/copystephook.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "tests/common/hosttools_util.h"
#include "tests/support/bind_mount.h"
#include "tests/support/casefold_mount.h"
#include "tests/support/log_capture.h"
#include "tests/support/subfolder_open_change.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using oxutest::readFile;
using oxutest::SandboxTest;
using oxutest::tree;
using oxutest::writeFile;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

class FilesTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        sandbox->set(HostKey::CopyRetryPause, 0);
    }
    QString p(const QString& relative) const { return sandbox->path(relative); }
};

TEST_F(FilesTest, WholeFileRoundTrip)
{
    QString text = QStringLiteral("first line\nzweite Zeile: \u00e4\u00f6\u00fc\n");
    ASSERT_TRUE(CGlobal::writeToFile(text, p("a.txt")));
    QString back = QStringLiteral("old");
    EXPECT_TRUE(CGlobal::readFromFile(back, p("a.txt")));
    EXPECT_EQ(back, text);

    // The content ends at its first NUL character; a longer file is truncated.
    QString withNul = QStringLiteral("ab");
    withNul.append(QChar(0)).append(QStringLiteral("cd"));
    ASSERT_TRUE(CGlobal::writeToFile(withNul, p("a.txt")));
    EXPECT_EQ(readFile(p("a.txt")), QByteArray("ab"));

    // A byte-order mark is honoured.
    writeFile(p("bom.txt"), QByteArray("\xef\xbb\xbfwith mark"));
    EXPECT_TRUE(CGlobal::readFromFile(back, p("bom.txt")));
    EXPECT_EQ(back, QStringLiteral("with mark"));

    back = QStringLiteral("unchanged");
    EXPECT_FALSE(CGlobal::readFromFile(back, p("missing.txt")));
    EXPECT_EQ(back, QStringLiteral("unchanged"));
}

TEST_F(FilesTest, FailedWriteIsReported)
{
    QString text = QStringLiteral("data");
    EXPECT_FALSE(CGlobal::writeToFile(text, p("no/such/folder/a.txt")));
    // Opening succeeds but the data cannot be stored.
    if (QFileInfo::exists(QStringLiteral("/dev/full"))) {
        QString big(70000, QLatin1Char('x'));
        EXPECT_FALSE(CGlobal::writeToFile(text, QStringLiteral("/dev/full")));
        EXPECT_FALSE(CGlobal::writeToFile(big, QStringLiteral("/dev/full")));
    }
}

// A file is made new beside its name and renamed into place: a link there is
// replaced, never written through, another user's file becomes ours, and a
// pipe or a device in its place is left alone.
TEST_F(FilesTest, AWriteReplacesALinkOrAnotherUsersFileAndLeavesAPipeAlone)
{
    const QString file = p("out.txt");
    const QString target = p("root-only.txt");
    QString keep = QStringLiteral("kept");
    ASSERT_TRUE(CGlobal::writeToFile(keep, target));
    ASSERT_TRUE(QFile::link(target, file));
    QString text = QStringLiteral("new");
    EXPECT_TRUE(CGlobal::writeToFile(text, file));
    EXPECT_FALSE(QFileInfo(file).isSymLink());
    QString back;
    EXPECT_TRUE(CGlobal::readFromFile(back, target));
    EXPECT_EQ(back, keep);

    ASSERT_EQ(0, ::chown(QFile::encodeName(file).constData(), 65534, 65534));
    EXPECT_TRUE(CGlobal::writeToFile(text, file));
    struct stat st {};
    ASSERT_EQ(0, ::lstat(QFile::encodeName(file).constData(), &st));
    EXPECT_EQ(::geteuid(), st.st_uid);

    const QString pipe = p("pipe");
    ASSERT_EQ(0, ::mkfifo(QFile::encodeName(pipe).constData(), 0600));
    EXPECT_FALSE(CGlobal::writeToFile(text, pipe));
    ASSERT_EQ(0, ::lstat(QFile::encodeName(pipe).constData(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(QDir(p("")).entryList(QDir::Files | QDir::System | QDir::Hidden).filter(".new.").size(), 0);
}

TEST_F(FilesTest, FileOperationsLogUnderTheToolboxTag)
{
    oxutest::LogCapture capture;
    QString back;
    EXPECT_FALSE(CGlobal::readFromFile(back, p("missing.txt")));
    quint64 bytes = 0;
    CGlobal::getFreeDiskSpace(p(""), bytes);
    const QList<oxutest::LogCapture::Line> lines = capture.lines();
    ASSERT_FALSE(lines.isEmpty());
    for (const oxutest::LogCapture::Line& l : lines)
        EXPECT_TRUE(l.location.startsWith(QStringLiteral("global:"))) << qPrintable(l.location + " " + l.text);
}

TEST_F(FilesTest, LinuxFileLinesAreSimplifiedAndAppended)
{
    struct Case {
        QByteArray content;
        int expected;
        QStringList lines;
    };
    const Case cases[] = {
        {"  one   two \n\n\tthree\n", 0, {"keep", "one two", "three"}},
        // The list was not empty before: still 0.
        {"\n  \n\t\n", 0, {"keep"}},
        {"", 0, {"keep"}},
        {"last line without end", 0, {"keep", "last line without end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.constData());
        writeFile(p("l.txt"), c.content);
        QStringList lines{"keep"};
        EXPECT_EQ(CGlobal::readLinuxFile(p("l.txt"), lines), c.expected);
        EXPECT_EQ(lines, c.lines);
    }
    QStringList empty;
    EXPECT_EQ(CGlobal::readLinuxFile(p("l.txt"), empty), 0);
    writeFile(p("blank.txt"), "  \n\n");
    empty.clear();
    EXPECT_EQ(CGlobal::readLinuxFile(p("blank.txt"), empty), 1);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(CGlobal::readLinuxFile(p("missing"), empty), 1);
}

TEST_F(FilesTest, ZipFileReadIsWholeAndZeroEnded)
{
    for (const QByteArray& content : {QByteArray(), QByteArray("PK\x03\x04\0\xff", 6), QByteArray(100000, 'z')}) {
        SCOPED_TRACE(content.size());
        writeFile(p("r.zip"), content);
        char* data = nullptr;
        int length = -1;
        ASSERT_EQ(CGlobal::readFromZipFile(p("r.zip"), &data, length), 0);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(length, content.size());
        EXPECT_EQ(QByteArray(data, length), content);
        EXPECT_EQ(data[length], '\0');
        std::free(data);
    }
    char* data = nullptr;
    int length = -1;
    EXPECT_EQ(CGlobal::readFromZipFile(p("missing.zip"), &data, length), 1);
    EXPECT_EQ(data, nullptr);
}

TEST_F(FilesTest, DeleteRemovesTheEntryAndKeepsModes)
{
    EXPECT_FALSE(CGlobal::deleteFile(QString()));
    EXPECT_TRUE(CGlobal::deleteFile(p("missing")));

    // A second name of the same file shows its mode after the deletion.
    writeFile(p("f"), "x");
    ASSERT_EQ(chmod(QFile::encodeName(p("f")).constData(), 0640), 0);
    ASSERT_EQ(link(QFile::encodeName(p("f")).constData(), QFile::encodeName(p("f2")).constData()), 0);
    EXPECT_TRUE(CGlobal::deleteFile(p("f")));
    EXPECT_FALSE(QFileInfo::exists(p("f")));
    EXPECT_EQ(modeOf(p("f2")), mode_t(0640));

    // A link goes as a link, also a dangling one; its target is untouched.
    ASSERT_TRUE(QFile::link(p("f2"), p("ln")));
    EXPECT_TRUE(CGlobal::deleteFile(p("ln")));
    EXPECT_FALSE(QFileInfo(p("ln")).isSymLink());
    EXPECT_EQ(modeOf(p("f2")), mode_t(0640));
    ASSERT_TRUE(QFile::link(p("gone"), p("dangling")));
    EXPECT_TRUE(CGlobal::deleteFile(p("dangling")));
    EXPECT_FALSE(QFileInfo(p("dangling")).isSymLink());

    QDir().mkpath(p("folder"));
    EXPECT_FALSE(CGlobal::deleteFile(p("folder")));
}

TEST_F(FilesTest, CopyFileNeverReplacesUnlessAsked)
{
    writeFile(p("src"), "new");
    ASSERT_EQ(chmod(QFile::encodeName(p("src")).constData(), 0750), 0);
    EXPECT_TRUE(CGlobal::copyFile(p("src"), p("dst"), false));
    EXPECT_EQ(readFile(p("dst")), QByteArray("new"));
    EXPECT_EQ(modeOf(p("dst")), mode_t(0750));

    writeFile(p("dst"), "old");
    EXPECT_FALSE(CGlobal::copyFile(p("src"), p("dst"), false));
    EXPECT_EQ(readFile(p("dst")), QByteArray("old"));
    EXPECT_TRUE(CGlobal::copyFile(p("src"), p("dst"), true));
    EXPECT_EQ(readFile(p("dst")), QByteArray("new"));

    EXPECT_FALSE(CGlobal::copyFile(p("missing"), p("dst2"), true));
    EXPECT_FALSE(QFileInfo::exists(p("dst2")));
}

TEST_F(FilesTest, CopyFolderFiltersExcludesAndRecurses)
{
    writeFile(p("s/readme.txt"), "r");
    writeFile(p("s/a.bin"), "a");
    writeFile(p("s/b.BIN"), "b");
    writeFile(p("s/skip.dat"), "s");
    writeFile(p("s/sub/README.TXT"), "r2");
    writeFile(p("s/sub/c.bin"), "c");
    writeFile(p("s/sub/deeper/d.bin"), "d");

    // The exclusion list is for the top level only, compared without case.
    EXPECT_TRUE(CGlobal::copyFolder(p("s"), p("d"), {"*.bin", "*.txt"}, true, true, false, {"README.TXT"}, 0));
    EXPECT_EQ(tree(p("d")), (QStringList{"a.bin", "b.BIN", "sub", "sub/README.TXT", "sub/c.bin", "sub/deeper",
                                         "sub/deeper/d.bin"}));
    EXPECT_TRUE(QFileInfo(p("d/a.bin")).permissions() & QFileDevice::ExeOwner);
    EXPECT_TRUE(QFileInfo(p("d/sub/deeper/d.bin")).permissions() & QFileDevice::ExeOwner);

    // Without recursion only the top files.
    EXPECT_TRUE(CGlobal::copyFolder(p("s"), p("flat"), {"*.bin"}, false, false, false, {}, 0));
    EXPECT_EQ(tree(p("flat")), (QStringList{"a.bin", "b.BIN"}));
    EXPECT_FALSE(QFileInfo(p("flat/a.bin")).permissions() & QFileDevice::ExeOwner);

    // No matching file: true without recursion, subfolders still copied with it.
    EXPECT_TRUE(CGlobal::copyFolder(p("s"), p("none"), {"*.xyz"}, false, false, false, {}, 0));
    EXPECT_TRUE(tree(p("none")).isEmpty());
    EXPECT_TRUE(CGlobal::copyFolder(p("s/sub"), p("none2"), {"*.bin"}, true, false, false, {"c.bin"}, 0));
    EXPECT_EQ(tree(p("none2")), (QStringList{"deeper", "deeper/d.bin"}));

    EXPECT_FALSE(CGlobal::copyFolder(p("missing"), p("x"), {"*"}, true, false, false, {}, 0));
    EXPECT_FALSE(CGlobal::copyFolder(p("s"), p("no/parent"), {"*"}, true, false, false, {}, 0));
}

// A recursive copy whose destination is its source, or lies in the source's
// tree, under any name, would descend into its own copy until the path grows
// too long: refused before anything is written. Without recursion nothing
// descends, and the copy into a subfolder goes on as before.
TEST_F(FilesTest, ARecursiveCopyNeverDescendsIntoItsOwnDestination)
{
    writeFile(p("s/top.bin"), "top");
    writeFile(p("s/sub/deep.bin"), "deep");
    ASSERT_TRUE(QDir().mkpath(p("s/spare")));
    ASSERT_TRUE(QFile::link(p("s"), p("current")));
    // Folders alone: a copy onto itself would find nothing in its way and
    // report success.
    ASSERT_TRUE(QDir().mkpath(p("bare/a")));
    ASSERT_TRUE(QDir().mkpath(p("bare/b/c")));
    ASSERT_TRUE(QFile::link(p("bare"), p("bare-link")));
    std::unique_ptr<oxutest::BindMount> bind;
    if (::geteuid() == 0) {
        bind = std::make_unique<oxutest::BindMount>(p("s/spare"), p("elsewhere"));
        ASSERT_TRUE(bind->mounted());
    }
    struct Case {
        const char* name;
        QString src;
        QString dst;
        bool needsRoot;
    };
    const Case cases[] = {
        {"the source itself", p("bare"), p("bare"), false},
        {"the source through a link", p("bare"), p("bare-link"), false},
        {"a folder to be made in it, through a link", p("s"), p("current/next"), false},
        {"a folder to be made in it, written with a trailing slash", p("s"), p("s") + "/next/", false},
        {"a folder inside it, through a link", p("s"), p("current/sub"), false},
        {"a subfolder shown elsewhere by a bind mount", p("s"), p("elsewhere"), true},
    };
    const QStringList before = tree(p("s"));
    const QStringList bareBefore = tree(p("bare"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !bind)
            continue;
        EXPECT_FALSE(CGlobal::copyFolder(c.src, c.dst, {}, true, false, false, {}, 0));
        EXPECT_EQ(tree(p("s")), before);
        EXPECT_EQ(tree(p("bare")), bareBefore);
    }
    EXPECT_TRUE(CGlobal::copyFolder(p("s"), p("current/spare"), {"*.bin"}, false, false, false, {}, 0));
    EXPECT_EQ(readFile(p("s/spare/top.bin")), QByteArray("top"));
    EXPECT_TRUE(CGlobal::copyFolder(p("s/sub"), p("s"), {}, true, false, false, {}, 0));
    EXPECT_EQ(readFile(p("s/deep.bin")), QByteArray("deep"));
}

namespace {

// The mount the step hook makes during a copy: the destination shown at the
// source's subfolder "b", just before the copy steps into it.
QString g_stepDestination;
QString g_stepMountAt;
std::unique_ptr<oxutest::BindMount> g_stepMount;

void mountDestinationAtStep(const QString& subfolder)
{
    if (subfolder == g_stepMountAt && !g_stepMount)
        g_stepMount = std::make_unique<oxutest::BindMount>(g_stepDestination, g_stepMountAt);
}

}  // namespace

// A mount made while the copy runs, after its check before the copy, that
// shows the destination inside the source: the check at each step stops it
// there, before the copy descends into what it writes.
TEST_F(FilesTest, EachStepOfTheCopyStopsAtAMountOfItsDestinationMadeDuringIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a file system";
    writeFile(p("s/a/x.bin"), "x");
    ASSERT_TRUE(QDir().mkpath(p("s/b")));
    ASSERT_TRUE(QDir().mkpath(p("d")));
    g_stepDestination = p("d");
    g_stepMountAt = p("s/b");
    struct Reset {
        ~Reset()
        {
            setCopyStepHook(nullptr);
            g_stepMount.reset();
        }
    } reset;
    setCopyStepHook(&mountDestinationAtStep);
    EXPECT_FALSE(CGlobal::copyFolder(p("s"), p("d"), {}, true, false, false, {}, 0));
    ASSERT_TRUE(g_stepMount && g_stepMount->mounted());
    g_stepMount.reset();
    EXPECT_EQ(tree(p("d")), (QStringList{"a", "a/x.bin"}));
    EXPECT_EQ(tree(p("s")), (QStringList{"a", "a/x.bin", "b"}));
}

TEST_F(FilesTest, CopyFolderStopsAtAnExistingFile)
{
    writeFile(p("s/a.bin"), "a");
    writeFile(p("s/b.bin"), "b");
    writeFile(p("s/c.bin"), "c");
    writeFile(p("d/b.bin"), "old");
    EXPECT_FALSE(CGlobal::copyFolder(p("s"), p("d"), {"*.bin"}, false, false, false, {}, 0));
    EXPECT_EQ(tree(p("d")), (QStringList{"a.bin", "b.bin"}));
    EXPECT_EQ(readFile(p("d/b.bin")), QByteArray("old"));
}

TEST_F(FilesTest, CopyFolderMovesFilesAndKeepsFolders)
{
    writeFile(p("s/a.bin"), "a");
    writeFile(p("s/keep.txt"), "k");
    writeFile(p("s/.hidden.bin"), "h");
    writeFile(p("s/sub/b.bin"), "b");
    EXPECT_TRUE(CGlobal::copyFolder(p("s"), p("d"), {"*.bin"}, true, false, true, {}, 0));
    EXPECT_EQ(tree(p("s")), (QStringList{".hidden.bin", "keep.txt", "sub"}));
    EXPECT_EQ(tree(p("d")), (QStringList{"a.bin", "sub", "sub/b.bin"}));
}

TEST_F(FilesTest, CopyFolderTimeBudgetStopsTheCopy)
{
    for (int i = 0; i < 12; ++i)
        writeFile(p(QStringLiteral("s/f%1.bin").arg(i, 2, 10, QLatin1Char('0'))), "x");
    writeFile(p("s/sub/g.bin"), "g");
    const QTime saved = CGlobal::g_timer;
    // The stage started ten seconds ago; its budget was five.
    CGlobal::g_timer = QTime::currentTime().addMSecs(-10000);
    const bool result = CGlobal::copyFolder(p("s"), p("d"), {"*.bin"}, true, false, false, {}, 5000);
    CGlobal::g_timer = saved;
    EXPECT_TRUE(result);  // the copy just made succeeded
    EXPECT_EQ(tree(p("d")).size(), 10);
    EXPECT_FALSE(QFileInfo::exists(p("d/sub")));
}

TEST_F(FilesTest, RemoveFolderNeverFollowsLinks)
{
    writeFile(p("outside/keep.txt"), "k");
    ASSERT_EQ(chmod(QFile::encodeName(p("outside/keep.txt")).constData(), 0600), 0);
    writeFile(p("t/a.txt"), "a");
    writeFile(p("t/sub/b.txt"), "b");
    writeFile(p("t/sub/deep/c.txt"), "c");
    ASSERT_TRUE(QFile::link(p("outside"), p("t/sub/dirlink")));
    ASSERT_TRUE(QFile::link(p("outside/keep.txt"), p("t/filelink")));
    ASSERT_TRUE(QFile::link(p("nowhere"), p("t/dangling")));

    EXPECT_TRUE(CGlobal::removeFolder(p("t")));
    EXPECT_FALSE(QFileInfo::exists(p("t")));
    EXPECT_EQ(tree(p("outside")), QStringList{"keep.txt"});
    EXPECT_EQ(modeOf(p("outside/keep.txt")), mode_t(0600));

    // The folder itself given as a link: refused, nothing behind it touched.
    ASSERT_TRUE(QFile::link(p("outside"), p("linked")));
    EXPECT_FALSE(CGlobal::removeFolder(p("linked")));
    EXPECT_FALSE(CGlobal::clearFolder(p("linked")));
    EXPECT_EQ(tree(p("outside")), QStringList{"keep.txt"});
    EXPECT_FALSE(CGlobal::removeFolder(p("missing")));
}

namespace {

// Every entry below root (or the file root) with its mode, owner and
// content: what a mount shows must stay byte for byte.
QStringList contentOf(const QString& root)
{
    if (QFileInfo(root).isFile())
        return {QString::fromLatin1(readFile(root).toHex())};
    QStringList entries;
    for (const QString& name : tree(root)) {
        struct stat st {};
        ::lstat(QFile::encodeName(root + "/" + name).constData(), &st);
        entries << QStringLiteral("%1 %2 %3 %4")
                       .arg(name)
                       .arg(st.st_mode, 0, 8)
                       .arg(st.st_uid)
                       .arg(QString::fromLatin1(S_ISREG(st.st_mode) ? readFile(root + "/" + name).toHex() : ""));
    }
    return entries;
}

// The three ways into a recursive removal of top: removeFolder, clearFolder,
// and clearFolderAt on a descriptor of its own.
enum Call { Remove, Clear, ClearAt };

bool removeBy(Call call, const QString& top, CWalkStop* stop)
{
    if (call == Remove)
        return CGlobal::removeFolder(top, stop);
    if (call == Clear)
        return CGlobal::clearFolder(top, stop);
    const int fd = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool result = CGlobal::clearFolderAt(fd, top, stop);
    ::close(fd);
    return result;
}

}  // namespace

// A removal that meets a mount below the folder it was given never enters it
// nor unlinks it: a bind mount of a folder on the same device (its device
// number is the folder's own), a file system of its own, or a file shown at
// a name, a hidden name too (as a snapshot folder's). The folders holding it
// stay, the call fails and names the mount. The folder given may be a mount
// itself.
TEST_F(FilesTest, ARemovalNeverEntersAMountBelowItsTopAndFailsNamingIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts file systems";
    writeFile(p("elsewhere/keep.txt"), "theirs");
    writeFile(p("elsewhere/sub/deep.bin"), "deep");
    writeFile(p("their.txt"), "their file");
    enum Kind { Bind, Tmpfs, File };
    struct Case {
        const char* name;
        Kind kind;
        Call call;
        const char* at;  // below the top
    };
    const Case cases[] = {
        {"a bind mount, removed", Bind, Remove, "zz/sub"},
        {"a bind mount, cleared", Bind, Clear, "zz/sub"},
        {"a bind mount, cleared by descriptor", Bind, ClearAt, "zz/sub"},
        {"a tmpfs, removed", Tmpfs, Remove, "zz/sub"},
        {"a tmpfs, cleared", Tmpfs, Clear, "zz/sub"},
        {"a file's bind mount, removed", File, Remove, "zz/file.txt"},
        {"a bind mount at a hidden name, removed", Bind, Remove, "zz/.snap"},
        {"a bind mount at a hidden name, cleared", Bind, Clear, "zz/.snap"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString top = p(QStringLiteral("t%1").arg(n++));
        writeFile(top + "/a.txt", "a");
        writeFile(top + "/zz/own.txt", "own");
        std::unique_ptr<oxutest::BindMount> mount;
        const QString at = top + "/" + c.at;
        QString shown = p("elsewhere");
        if (c.kind == Bind) {
            mount = std::make_unique<oxutest::BindMount>(p("elsewhere"), at);
            struct stat outer {}, inner {};
            ASSERT_EQ(::stat(QFile::encodeName(top).constData(), &outer), 0);
            ASSERT_EQ(::stat(QFile::encodeName(at).constData(), &inner), 0);
            ASSERT_EQ(outer.st_dev, inner.st_dev);  // the device does not tell the mount
        } else if (c.kind == Tmpfs) {
            mount = oxutest::BindMount::tmpfs(at);
            writeFile(at + "/kept.bin", "in memory");
            shown = at;
        } else {
            writeFile(at, "placeholder");
            mount = std::make_unique<oxutest::BindMount>(p("their.txt"), at);
            shown = p("their.txt");
        }
        ASSERT_TRUE(mount->mounted());
        const QStringList before = contentOf(shown);

        CWalkStop named;
        EXPECT_FALSE(removeBy(c.call, top, &named));
        EXPECT_EQ(named.kind, CWalkStop::Kind::Mount);
        EXPECT_EQ(named.path.toStdString(), at.toStdString());
        EXPECT_EQ(contentOf(shown), before);
        EXPECT_TRUE(QFileInfo(top + "/zz").isDir());
        // Nothing of the folder that holds the mount goes.
        EXPECT_EQ(readFile(top + "/zz/own.txt"), QByteArray("own"));
        EXPECT_TRUE(QFileInfo::exists(at));
        mount.reset();
    }

    // The top a mount itself: emptied and removed as any folder.
    const QString disk = p("disk");
    std::unique_ptr<oxutest::BindMount> tmpfs = oxutest::BindMount::tmpfs(disk);
    ASSERT_TRUE(tmpfs->mounted());
    writeFile(disk + "/x/y.bin", "y");
    EXPECT_TRUE(CGlobal::clearFolder(disk));
    EXPECT_EQ(tree(disk), QStringList());
}

// An entry that answers every look with an error (a FUSE mount whose daemon
// died: ENOTCONN) cannot be told from a mount: a removal that meets it, at the
// top or one level down, stops there as at a mount. Nothing of the folder
// holding it goes; the call fails and names the entry with its error.
TEST_F(FilesTest, ARemovalStopsAtAnEntryItCannotLookAtAndFailsNamingIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a file system";
    struct Case {
        const char* name;
        Call call;
        const char* at;  // below the top
    };
    const Case cases[] = {
        {"at the top, removed", Remove, "fz"},
        {"at the top, cleared", Clear, "fz"},
        {"at the top, cleared by descriptor", ClearAt, "fz"},
        {"one level down, removed", Remove, "zz/fz"},
        {"one level down, cleared", Clear, "zz/fz"},
        {"one level down, cleared by descriptor", ClearAt, "zz/fz"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString top = p(QStringLiteral("t%1").arg(n));
        writeFile(top + "/a.txt", "a");
        writeFile(top + "/zz/own.txt", "own");
        const QString at = top + "/" + c.at;
        oxutest::CaseFoldMount mount(p(QStringLiteral("backing%1").arg(n++)), at);
        ASSERT_TRUE(mount.ok()) << qPrintable(mount.error());
        ASSERT_TRUE(mount.killDaemon());

        CWalkStop stop;
        EXPECT_FALSE(removeBy(c.call, top, &stop));
        EXPECT_EQ(stop.kind, CWalkStop::Kind::Unreadable);
        EXPECT_EQ(stop.path.toStdString(), at.toStdString());
        EXPECT_EQ(stop.error, ENOTCONN);
        EXPECT_EQ(stop.described().toStdString(), (at + " (Transport endpoint is not connected)").toStdString());
        EXPECT_EQ(readFile(top + "/zz/own.txt"), QByteArray("own"));
        if (QFileInfo(at).path() == top) {
            EXPECT_EQ(readFile(top + "/a.txt"), QByteArray("a"));
        }
    }
}

// removeFolderAt removes one entry of the open folder: a name that would be
// followed on its way (through a folder, or a link to a folder elsewhere),
// the folder itself or the one above it, or a name cut short by a NUL, is
// refused with nothing removed.
TEST_F(FilesTest, RemoveFolderAtTakesOnlyOneNameOfItsFolder)
{
    const QByteArray names[] = {"zz/sub", "link/sub", "zz/", "./zz", QByteArray("zz\0sub", 6), ".", ".."};
    int n = 0;
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString above = p(QStringLiteral("above%1").arg(n));
        const QString elsewhere = p(QStringLiteral("elsewhere%1").arg(n++));
        const QString parent = above + "/parent";
        writeFile(above + "/beside.txt", "beside");
        writeFile(parent + "/own.txt", "own");
        writeFile(parent + "/zz/sub/deep.txt", "deep");
        writeFile(elsewhere + "/sub/theirs.txt", "theirs");
        ASSERT_TRUE(QFile::link(elsewhere, parent + "/link"));
        const QStringList before = tree(above);
        const QStringList theirs = tree(elsewhere);
        const int fd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(CGlobal::removeFolderAt(fd, name, parent, nullptr));
        EXPECT_EQ(tree(above), before);
        EXPECT_EQ(tree(elsewhere), theirs);
        // The one name of the folder is removed.
        EXPECT_TRUE(CGlobal::removeFolderAt(fd, "zz", parent, nullptr));
        ::close(fd);
        EXPECT_EQ(tree(parent), (QStringList{"link", "own.txt"}));
    }
}

// The one way down into a folder looks again at what it opened: a mount made
// on the folder after the walk looked at it (the re-check for a mount) is
// named as any mount and never entered; another folder renamed into its
// place (the check that the folder opened is the one listed) is left whole.
TEST_F(FilesTest, AMountOrAFolderSwappedInJustBeforeTheRemovalStepsDownIsNeverEntered)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts file systems";
    using Change = oxutest::SubfolderOpenChange;
    struct Case {
        const char* name;
        Change::Kind kind;
    };
    const Case cases[] = {
        {"a bind mount made on it", Change::Kind::BindMount},
        {"a tmpfs made on it", Change::Kind::Tmpfs},
        {"another folder renamed into its place", Change::Kind::SwapIn},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString top = p(QStringLiteral("r%1").arg(n));
        const QString other = p(QStringLiteral("theirs%1").arg(n));
        const QString away = p(QStringLiteral("away%1").arg(n++));
        const QString at = top + "/zz/sub";
        writeFile(top + "/zz/sub/listed.txt", "listed");
        writeFile(other + "/keep.bin", "theirs");
        writeFile(other + "/deep/keep.bin", "deep");
        const QStringList before = contentOf(other);

        Change change(c.kind, at, other, away);
        CWalkStop stop;
        EXPECT_FALSE(CGlobal::removeFolder(top, &stop));
        ASSERT_TRUE(change.made());
        if (c.kind == Change::Kind::SwapIn) {
            EXPECT_EQ(contentOf(at), before);
            EXPECT_EQ(readFile(away + "/listed.txt"), QByteArray("listed"));
            continue;
        }
        EXPECT_EQ(stop.kind, CWalkStop::Kind::Mount);
        EXPECT_EQ(stop.path.toStdString(), at.toStdString());
        if (c.kind == Change::Kind::BindMount) {
            EXPECT_EQ(contentOf(other), before);
        } else {
            EXPECT_EQ(readFile(at + "/kept.bin"), QByteArray("in memory"));
        }
    }
}

TEST_F(FilesTest, HiddenEntriesStay)
{
    writeFile(p("t/a.txt"), "a");
    writeFile(p("t/.hidden"), "h");
    writeFile(p("t/sub/b.txt"), "b");
    writeFile(p("t/.hiddendir/x"), "x");
    EXPECT_FALSE(CGlobal::removeFolder(p("t")));
    EXPECT_EQ(tree(p("t")), (QStringList{".hidden", ".hiddendir", ".hiddendir/x"}));

    writeFile(p("c/a.txt"), "a");
    writeFile(p("c/.hidden"), "h");
    writeFile(p("c/sub/deep/b.txt"), "b");
    ASSERT_TRUE(QFile::link(p("t"), p("c/sub/link")));
    EXPECT_TRUE(CGlobal::clearFolder(p("c")));
    EXPECT_EQ(tree(p("c")), QStringList{".hidden"});
    EXPECT_EQ(tree(p("t")).size(), 3);
    EXPECT_FALSE(CGlobal::clearFolder(p("missing")));
}

TEST_F(FilesTest, FolderSizesAreSummed)
{
    writeFile(p("z/a.bin"), QByteArray(100, 'a'));
    writeFile(p("z/b.txt"), QByteArray(1000, 'b'));
    writeFile(p("z/sub/c.BIN"), QByteArray(20, 'c'));
    writeFile(p("z/sub/deep/d.bin"), QByteArray(3, 'd'));
    writeFile(p("z/.e.bin"), QByteArray(7, 'e'));
    quint64 total = 5;
    CGlobal::getZQPUXFilesSize(p("z"), {"*.bin"}, total);
    EXPECT_EQ(total, quint64(5 + 100 + 20 + 3));
    CGlobal::getZQPUXFilesSize(p("missing"), {"*.bin"}, total);
    EXPECT_EQ(total, quint64(128));
}

TEST_F(FilesTest, FreeSpaceFromDf)
{
    quint64 bytes = 0;
    ASSERT_TRUE(CGlobal::getFreeDiskSpace(sandbox->root(), bytes));
    struct statvfs vfs;
    ASSERT_EQ(statvfs(QFile::encodeName(sandbox->root()).constData(), &vfs), 0);
    const double expected = double(vfs.f_bavail) * double(vfs.f_frsize);
    EXPECT_NEAR(double(bytes), expected, 64.0 * 1024 * 1024);
    EXPECT_EQ(bytes % 1024, 0u);

    // More than 4 TiB, from a df that says so.
    const QString df = p("bin/df");
    writeFile(df, "#!/bin/sh\necho 'Filesystem 1024-blocks Used Available Capacity Mounted on'\n"
                  "echo \"/dev/big 99999999999 1 8589934592 1% $2\"\n");
    ASSERT_EQ(chmod(QFile::encodeName(df).constData(), 0755), 0);
    sandbox->set(HostKey::DfCommand, df);
    ASSERT_TRUE(CGlobal::getFreeDiskSpace(QStringLiteral("relative"), bytes));
    EXPECT_EQ(bytes, quint64(8589934592ULL) * 1024);

    writeFile(df, "#!/bin/sh\necho 'df: no such file' >&2\nexit 1\n");
    bytes = 42;
    EXPECT_FALSE(CGlobal::getFreeDiskSpace(p("x"), bytes));
    EXPECT_EQ(bytes, 42u);
    sandbox->set(HostKey::DfCommand, p("no/such/df"));
    EXPECT_FALSE(CGlobal::getFreeDiskSpace(p("x"), bytes));
    EXPECT_EQ(bytes, 42u);
}

TEST_F(FilesTest, OneBundleZipIsExpected)
{
    struct Case {
        QStringList files;
        int expected;
        const char* name;
    };
    const Case cases[] = {
        {{"bundle.zip", "metadata.zip"}, 0, "bundle.zip"},
        {{"bundle.zip", "METADATA.ZIP"}, 1, "unchanged"},
        {{"BUNDLE.ZIP", "notes.txt"}, 0, "BUNDLE.ZIP"},
        {{"metadata.zip"}, 1, "unchanged"},
        {{"a.zip", "b.Zip"}, 1, "unchanged"},
        {{}, 1, "unchanged"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.join(",").toStdString());
        const QString dir = p(QStringLiteral("b%1").arg(n++));
        QDir().mkpath(dir);
        for (const QString& f : c.files)
            writeFile(dir + "/" + f, "PK");
        QString name = QStringLiteral("unchanged");
        EXPECT_EQ(CGlobal::getBundleZip(dir, name), c.expected);
        EXPECT_EQ(name, QString::fromLatin1(c.name));
    }
}

TEST_F(FilesTest, LinesCarryTheToolboxTag)
{
    oxutest::LogCapture capture;
    QStringList lines;
    EXPECT_EQ(CGlobal::readLinuxFile(p("missing"), lines), 1);
    char* data = nullptr;
    int length = 0;
    EXPECT_EQ(CGlobal::readFromZipFile(p("missing"), &data, length), 1);
    QString zip;
    EXPECT_EQ(CGlobal::getBundleZip(p("none"), zip), 1);
    writeFile(p("src/f.txt"), "f");
    EXPECT_TRUE(CGlobal::copyFolder(p("src"), p("dst"), QStringList(), false, false, false, QStringList(), 0));
    quint64 bytes = 0;
    EXPECT_TRUE(CGlobal::getFreeDiskSpace(p("src"), bytes));
    const QList<oxutest::LogCapture::Line> written = capture.lines();
    EXPECT_GE(written.size(), 6);
    for (const oxutest::LogCapture::Line& line : written)
        EXPECT_TRUE(line.location.startsWith(QLatin1String("global:")))
            << line.location.toStdString() << " " << line.text.toStdString();
}

TEST_F(FilesTest, CopiesNeverFollowALinkNorOpenAnythingButAPlainFile)
{
    writeFile(p("host/shadow"), "host secret");
    struct Case {
        const char* name;
        QString target;  // link target; empty: a named pipe
    };
    const Case cases[] = {
        {"to a host file", p("host/shadow")},
        {"to a host folder", p("host")},
        {"to its own folder", "."},
        {"dangling", "nothing-there"},
        {"a named pipe", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(p("s")).removeRecursively();
        QDir(p("d")).removeRecursively();
        writeFile(p("s/plain.bin"), "plain");
        const QString entry = p("s/entry.bin");
        if (c.target.isEmpty())
            ASSERT_EQ(0, ::mkfifo(QFile::encodeName(entry).constData(), 0600));
        else
            ASSERT_TRUE(QFile::link(c.target, entry));
        // A file among those copied, the file alone, and as a folder.
        EXPECT_FALSE(CGlobal::copyFolder(p("s"), p("d"), {"*.bin"}, true, false, false, {}, 0));
        EXPECT_FALSE(CGlobal::copyFile(entry, p("alone.bin"), true));
        EXPECT_FALSE(CGlobal::copyFolder(entry, p("d2"), {}, true, false, false, {}, 0));
        for (const QString& copied : tree(p("d")))
            EXPECT_NE(readFile(p("d/") + copied), QByteArray("host secret")) << qPrintable(copied);
        EXPECT_FALSE(QFileInfo::exists(p("alone.bin")));
        EXPECT_FALSE(QFileInfo(p("d/entry.bin")).isSymLink());
    }
    // The target end: a link left where the copy goes is not written through.
    QDir(p("s")).removeRecursively();
    writeFile(p("s/plain.bin"), "plain");
    ASSERT_TRUE(QFile::link(p("host/shadow"), p("placed.bin")));
    EXPECT_FALSE(CGlobal::copyFile(p("s/plain.bin"), p("placed.bin"), false));
    EXPECT_EQ(readFile(p("host/shadow")), QByteArray("host secret"));
}
