// The staging folder through the settings commands of the built oxu: a
// refused folder is refused by /set and /importconfig as a refused key is, the
// file's credentials are named as ignored, and an import never takes over a
// folder the program did not make, so no later /set, /stage or /clearstaging
// changes or removes anything outside the program's own folders. A name that
// differs from the current folder's only in letter case is a new folder where
// names differ by case, and the folder in use where the file system ignores
// case. A name that reaches a folder inside the one in use, through a link on
// its way or a bind mount, is refused before anything is made. What a mount
// inside the folder in use shows is never entered, by these commands nor by
// /clearstaging.
#include "tests/e2e/oxu_fixture.h"
#include "tests/support/bind_mount.h"
#include "tests/support/casefold_mount.h"
#include "tests/support/lock_holder.h"
#include "tests/support/tree_snapshot.h"

#include "common/src/constants.h"
#include "common/src/hostsettings.h"
#include "common/src/stagingfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace oxutest {
namespace {

const QByteArray kRoot = "/redfish/v1/systems/1/zqoxu/";
const QByteArray kSettings = "/redfish/v1/systems/1/zqoxu/settings/";

struct Owner {
    uid_t uid = 0;
    mode_t mode = 0;
};

Owner ownerOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_uid, mode_t(st.st_mode & 07777)};
}

// The name of a folder made beside folder/zz (made with zz/sub) that folder
// lists before zz, as a walk meets them; empty when none is found. File
// systems list in a hash order of the names, in the order made, or newest
// first: each name is tried made before zz and after it.
QString viewListedBeforeZz(const QString& folder)
{
    const QString zz = folder + QStringLiteral("/zz");
    for (int i = 0; i < 100; ++i) {
        const QString name = QStringLiteral("v%1").arg(i);
        const QString view = folder + QLatin1Char('/') + name;
        for (const bool viewFirst : {true, false}) {
            QDir(zz).removeRecursively();
            QDir(folder).rmdir(name);
            for (const QString& made : viewFirst ? QStringList{view, zz + QStringLiteral("/sub")}
                                                 : QStringList{zz + QStringLiteral("/sub"), view}) {
                if (!QDir().mkpath(made))
                    return QString();
            }
            const QStringList listed = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
            if (listed.indexOf(name) < listed.indexOf(QStringLiteral("zz")))
                return name;
        }
        QDir(folder).rmdir(name);
    }
    return QString();
}

class SettingsStaging : public OxuTest {
protected:
    void SetUp() override
    {
        OxuTest::SetUp();
        startKelsim();
        storeCredentials();
        QDir().mkpath(QFileInfo(CHostSettings::text(HostKey::ConfigBackupFile)).absolutePath());
        staging = sandbox->path(QStringLiteral("var/tmp/oxu/stagingdirectory"));
        ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(staging));
        merge(kRoot, {{"StagingDirectory", staging}});
        merge(kSettings, {{"RequestStatus", "Idle"}});
    }
    // A folder anyone may write in, owned by another user (65534).
    void makeTheirFolder(QString& theirs)
    {
        theirs = sandbox->path(QStringLiteral("shared/theirs"));
        QDir().mkpath(theirs);
        ::chmod(QFile::encodeName(theirs).constData(), 0777);
        ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    }
    void TearDown() override
    {
        caseFolding.reset();
        OxuTest::TearDown();
    }
    // Folders below the sandbox's "mnt/ci" seen through a file system that
    // ignores letter case, until the test ends.
    void mountIgnoringCase()
    {
        caseFolding = std::make_unique<CaseFoldMount>(sandbox->path(QStringLiteral("casefold")),
                                                      sandbox->path(QStringLiteral("mnt/ci")));
        ASSERT_TRUE(caseFolding->ok()) << qPrintable(caseFolding->error());
    }
    QString stagingValue() { return resource(kRoot).value("StagingDirectory").toString(); }
    OxuRun importText(const QByteArray& text, int limitMs = 60000)
    {
        const QString file = sandbox->path(QStringLiteral("import/settings.dat"));
        write(file, text);
        return run({QStringLiteral("/importconfig"), file}, QByteArray(), limitMs);
    }
    // The folder in use changed to target by /set or an import, or emptied.
    enum class Way { Set, Import, ClearStaging };
    OxuRun change(Way way, const QString& target)
    {
        switch (way) {
        case Way::Set:
            return run({QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + target});
        case Way::Import:
            return importText("[<STAGINGDIRECTORY>]\n" + target.toUtf8() + "\n");
        case Way::ClearStaging:
            break;
        }
        return run({QStringLiteral("/clearstaging")});
    }
    // A folder in use of its own for case n of a table, marked, with
    // zz/own.bin (zz 0700) in it; the folder beside it that a command may
    // name is target.
    void makeFolderInUse(int n, QString& current, QString& target)
    {
        const QString folder = sandbox->path(QStringLiteral("var/tmp/oxu/case%1").arg(n));
        current = folder + QStringLiteral("/stagingdirectory");
        target = folder + QStringLiteral("/next");
        ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(current));
        write(current + QStringLiteral("/zz/own.bin"), "own");
        ASSERT_EQ(::chmod(QFile::encodeName(current + QStringLiteral("/zz")).constData(), 0700), 0);
    }
    // What a command stopped by an entry of the folder in use says and
    // leaves: /clearstaging fails naming it; a move is refused naming it,
    // the value kept; otherwise the new value is stored and the previous
    // folder is said not removed, naming it. Never "deleted" nor "Cleared".
    void expectTheStopNamed(const OxuRun& r, Way way, bool moves, const QString& current, const QString& target,
                            const QByteArray& reason)
    {
        EXPECT_FALSE(r.out.contains("deleted")) << r.out.constData();
        EXPECT_FALSE(r.out.contains("Cleared")) << r.out.constData();
        EXPECT_TRUE(CStagingFolder::hasMarker(current));
        if (way == Way::ClearStaging) {
            EXPECT_NE(r.exitCode, 0) << r.out.constData();
            EXPECT_TRUE(r.out.contains("Failed to clear staging directory: " + reason)) << r.out.constData();
            EXPECT_EQ(stagingValue().toStdString(), current.toStdString());
        } else if (moves) {
            EXPECT_NE(r.exitCode, 0) << r.out.constData();
            EXPECT_TRUE(r.out.contains("Failed to set StagingDirectory: Copy operation Failed: " + reason))
                << r.out.constData();
            EXPECT_EQ(stagingValue().toStdString(), current.toStdString());
            EXPECT_FALSE(QFileInfo::exists(target));
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.out.constData();
            EXPECT_TRUE(
                r.out.contains("Failed to remove previous staging directory " + current.toUtf8() + ": " + reason))
                << r.out.constData();
            EXPECT_EQ(stagingValue().toStdString(), target.toStdString());
        }
    }
    QString staging;
    std::unique_ptr<CaseFoldMount> caseFolding;
};

TEST_F(SettingsStaging, ARefusedStagingDirectoryIsNamedBySetAndImportAndTheFilesCredentialsToo)
{
    // SET's own ending for a refused key is the yardstick.
    merge(kSettings, {{"RequestStatus", "Staging"}});
    const OxuRun refusedKey = run({QStringLiteral("/set"), QStringLiteral("force=rewrite")});
    merge(kSettings, {{"RequestStatus", "Idle"}});
    ASSERT_NE(refusedKey.exitCode, 0);

    const OxuRun set = run({QStringLiteral("/set"), QStringLiteral("stagingdirectory=/etc/oxu-stage")});
    EXPECT_EQ(set.exitCode, refusedKey.exitCode) << set.out.constData();
    EXPECT_TRUE(set.out.contains("Failed to set StagingDirectory: Target directory is a system directory"))
        << set.out.constData();
    EXPECT_EQ(stagingValue(), staging);

    // Beside a written key the import ends as the write did, as SET does.
    const OxuRun imported = importText("[<STAGINGDIRECTORY>]\n/etc/oxu-stage\n[<SAVELOGS>]\ntrue\n"
                                       "[<KELUSERNAME>]\nsomeone\n[<KELPASSWORD>]\nfile-secret\n");
    EXPECT_EQ(imported.exitCode, 0) << imported.out.constData();
    EXPECT_TRUE(imported.out.contains(
        "Configuration key STAGINGDIRECTORY refused: Target directory is a system directory"))
        << imported.out.constData();
    EXPECT_TRUE(imported.out.contains("Configuration key KELUSERNAME ignored: credentials are not taken from a "
                                      "configuration file"))
        << imported.out.constData();
    EXPECT_TRUE(imported.out.contains("Configuration key KELPASSWORD ignored")) << imported.out.constData();
    EXPECT_TRUE(imported.out.contains("imported successfully")) << imported.out.constData();
    EXPECT_FALSE(imported.out.contains("file-secret"));
    EXPECT_FALSE(logText().contains("file-secret"));
    EXPECT_EQ(stagingValue(), staging);
    EXPECT_TRUE(resource(kSettings).value("SaveLogs").toBool()) << "the accepted keys are still written";

    // Credentials alone are named but refuse nothing.
    const OxuRun credentials = importText("[<KELUSERNAME>]\nsomeone\n[<SAVELOGS>]\nfalse\n");
    EXPECT_EQ(credentials.exitCode, 0) << credentials.out.constData();
    EXPECT_TRUE(credentials.out.contains("Configuration key KELUSERNAME ignored")) << credentials.out.constData();
    EXPECT_TRUE(credentials.out.contains("Configuration settings imported successfully")) << credentials.out.constData();
}

TEST_F(SettingsStaging, AnImportNeverTakesOverAFolderTheProgramDidNotMake)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "plays another user with chown";
    const QString full = sandbox->path(QStringLiteral("data/full"));
    write(full + QStringLiteral("/keep.txt"), "keep");
    ::chmod(QFile::encodeName(full).constData(), 0755);
    const QString foreign = sandbox->path(QStringLiteral("data/foreign"));
    QDir().mkpath(foreign);
    ::chmod(QFile::encodeName(foreign).constData(), 0755);
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    const QString linkTarget = sandbox->path(QStringLiteral("data/linked"));
    QDir().mkpath(linkTarget);
    const QString link = sandbox->path(QStringLiteral("data/link"));
    ASSERT_TRUE(QFile::link(linkTarget, link));
    const QString fresh = sandbox->path(QStringLiteral("data/fresh"));

    struct Case {
        QString path;
        bool taken;
    };
    const Case cases[] = {{full, false}, {foreign, false}, {link, false}, {fresh, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const Owner before = ownerOf(c.path);
        const OxuRun r = importText("[<STAGINGDIRECTORY>]\n" + c.path.toUtf8() + "\n");
        if (!c.taken) {
            EXPECT_NE(r.exitCode, 0) << r.out.constData();
            EXPECT_TRUE(r.out.contains("Configuration key STAGINGDIRECTORY refused")) << r.out.constData();
            EXPECT_EQ(stagingValue(), staging);
            EXPECT_EQ(ownerOf(c.path).uid, before.uid);
            EXPECT_EQ(ownerOf(c.path).mode, before.mode);
            EXPECT_FALSE(QFileInfo::exists(c.path + "/" + CStagingFolder::markerName()));
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << r.out.constData() << qPrintable(logText().right(3000));
        EXPECT_EQ(stagingValue(), fresh);
        EXPECT_TRUE(CStagingFolder::hasMarker(fresh));
        EXPECT_EQ(ownerOf(fresh).mode, 0700u);
    }
    EXPECT_FALSE(QFileInfo::exists(linkTarget + "/" + CStagingFolder::markerName()));

    // Moving on from the folder the import made removes that one only.
    const QString other = sandbox->path(QStringLiteral("data/other"));
    const OxuRun moved = run({QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + other});
    EXPECT_EQ(moved.exitCode, 0) << moved.out.constData();
    EXPECT_FALSE(QFileInfo::exists(fresh));
    write(other + QStringLiteral("/staged.rpm"), "rpm");
    const OxuRun cleared = run({QStringLiteral("/clearstaging")});
    EXPECT_EQ(cleared.exitCode, 0) << cleared.out.constData();
    EXPECT_FALSE(QFileInfo::exists(other + QStringLiteral("/staged.rpm")));

    // Pointed at the full folder behind the program's back, a stage and a
    // clear-staging refuse it and leave it as it was.
    merge(kRoot, {{"StagingDirectory", full}});
    merge(kSettings, {{"RequestStatus", "Pending"}, {"UriBaseline", "http://images.test/none.iso"}});
    const OxuRun stage = run({QStringLiteral("/stage")});
    EXPECT_NE(stage.exitCode, 0) << stage.out.constData();
    merge(kSettings, {{"RequestStatus", "Idle"}});
    const OxuRun refused = run({QStringLiteral("/clearstaging")});
    EXPECT_NE(refused.exitCode, 0) << refused.out.constData();
    const OxuRun away = run({QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + other});
    EXPECT_EQ(away.exitCode, 0) << away.out.constData();
    EXPECT_FALSE(away.out.contains("deleted")) << away.out.constData();

    QFile keep(full + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(keep.open(QIODevice::ReadOnly));
    EXPECT_EQ(keep.readAll(), "keep");
    EXPECT_EQ(ownerOf(full).mode, 0755u);
    EXPECT_EQ(QDir(full).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"keep.txt"});
    EXPECT_EQ(ownerOf(foreign).uid, 65534u);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// Folder names on this host differ by letter case: the same name in other
// letters is another folder, made, filled and stored as any new one.
TEST_F(SettingsStaging, AFolderDifferingOnlyInLetterCaseIsMadeAndStoredBySetAndImport)
{
    struct Case {
        const char* name;
        bool byImport;
        const char* state;
        bool staged;  // the state moves the staged files along
    };
    const Case cases[] = {
        {"set, nothing staged", false, "Idle", false},
        {"set, staged", false, "Staged", true},
        {"import, nothing staged", true, "Idle", false},
        {"import, installed pending reboot", true, "InstalledPendingReboot", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString current = sandbox->path(QStringLiteral("var/tmp/oxu/case%1/stagingdirectory").arg(n++));
        const QString other = QFileInfo(current).path() + QStringLiteral("/StagingDirectory");
        ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(current));
        if (c.staged)
            write(current + QStringLiteral("/x64/engine.bin"), "engine");
        merge(kRoot, {{"StagingDirectory", current}});
        merge(kSettings, {{"RequestStatus", c.state}});

        const OxuRun r = c.byImport ? importText("[<STAGINGDIRECTORY>]\n" + other.toUtf8() + "\n")
                                    : run({QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + other});
        EXPECT_EQ(r.exitCode, 0) << r.out.constData();
        EXPECT_TRUE(r.out.contains("Set StagingDirectory: " + other.toUtf8())) << r.out.constData();
        EXPECT_EQ(stagingValue().toStdString(), other.toStdString());
        EXPECT_TRUE(QFileInfo(other).isDir());
        EXPECT_TRUE(CStagingFolder::hasMarker(other));
        EXPECT_EQ(ownerOf(other).mode, 0700u);
        EXPECT_EQ(read(other + QStringLiteral("/x64/engine.bin")), c.staged ? QByteArray("engine") : QByteArray());
        EXPECT_EQ(r.out.contains("Staged components moved to " + other.toUtf8()), c.staged) << r.out.constData();
        EXPECT_TRUE(r.out.contains("Previous staging directory " + current.toUtf8() + " deleted"))
            << r.out.constData();
        EXPECT_FALSE(QFileInfo::exists(current));
    }
}

// Where the file system ignores letter case, the name in other case reaches
// the folder in use: it is stored as given, and nothing is moved or removed,
// in every state and beside another run's walk. Another folder on the same
// file system is still moved to, and the old one removed.
TEST_F(SettingsStaging, OnAFileSystemIgnoringCaseTheNameInOtherCaseIsTheFolderInUseAndIsKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a file system";
    ASSERT_NO_FATAL_FAILURE(mountIgnoringCase());
    struct Case {
        const char* name;
        bool byImport;
        const char* state;
        bool staged;
        bool besideWalk;
        const char* target;  // in the folder of the one in use, "stagingdirectory"
    };
    const Case cases[] = {
        {"set, nothing staged", false, "Idle", false, false, "StagingDirectory"},
        {"set, staged", false, "Staged", true, false, "StagingDirectory"},
        {"set, staged, beside a walk", false, "Staged", true, true, "STAGINGDIRECTORY"},
        {"import, nothing staged", true, "Idle", false, false, "StagingDirectory"},
        {"import, installed pending reboot", true, "InstalledPendingReboot", true, false, "StagingDirectory"},
        {"set, staged, another folder", false, "Staged", true, false, "OtherDirectory"},
        {"import, installed pending reboot, another folder", true, "InstalledPendingReboot", true, false,
         "OtherDirectory"},
    };
    // The lock every walk holds, in the work folder the runs before made.
    const QString walkLock = QDir(QDir(CHostSettings::text(HostKey::WorkFolderRoot))
                                      .filePath(CHostSettings::text(HostKey::WorkFolderName)))
                                 .filePath(QStringLiteral("queue.lock"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString current = sandbox->path(QStringLiteral("mnt/ci/case%1/stagingdirectory").arg(n++));
        const QString target = QFileInfo(current).path() + QLatin1Char('/') + QLatin1String(c.target);
        const bool same = QString::fromLatin1(c.target).compare(QLatin1String("stagingdirectory"), Qt::CaseInsensitive) == 0;
        ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(current));
        ASSERT_EQ(QFileInfo(target).isDir(), same) << "the mount ignores case";
        if (c.staged)
            write(current + QStringLiteral("/x64/engine.bin"), "engine");
        merge(kRoot, {{"StagingDirectory", current}});
        merge(kSettings, {{"RequestStatus", c.state}});

        std::unique_ptr<LockHolder> walk;
        if (c.besideWalk) {
            walk = std::make_unique<LockHolder>(walkLock, LockHolder::Exclusive);
            ASSERT_TRUE(walk->holding);
        }
        const OxuRun r = c.byImport ? importText("[<STAGINGDIRECTORY>]\n" + target.toUtf8() + "\n")
                                    : run({QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + target});
        walk.reset();
        EXPECT_EQ(r.exitCode, 0) << r.out.constData();
        EXPECT_TRUE(r.out.contains("Set StagingDirectory: " + target.toUtf8())) << r.out.constData();
        EXPECT_FALSE(r.out.contains(ANOTHER_ONDEMAND_INSTANCE_TEXT.toUtf8())) << r.out.constData();
        EXPECT_EQ(stagingValue().toStdString(), target.toStdString());
        EXPECT_TRUE(QFileInfo(target).isDir());
        EXPECT_TRUE(CStagingFolder::hasMarker(target));
        EXPECT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::checkForUse(target));
        EXPECT_EQ(read(target + QStringLiteral("/x64/engine.bin")), c.staged ? QByteArray("engine") : QByteArray());
        EXPECT_EQ(r.out.contains("Staged components moved to " + target.toUtf8()), c.staged && !same)
            << r.out.constData();
        EXPECT_EQ(r.out.contains("deleted"), !same) << r.out.constData();
        EXPECT_EQ(r.out.contains("Previous staging directory " + current.toUtf8() + " deleted"), !same)
            << r.out.constData();
        EXPECT_EQ(QFileInfo::exists(current), same);
    }
}

// A name that reaches a folder inside the one in use, though it reads as
// another, is refused as a folder inside it is: nothing is made or moved.
TEST_F(SettingsStaging, ANameReachingAFolderInsideTheOneInUseIsRefusedBySetAndImport)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a file system";
    ASSERT_NO_FATAL_FAILURE(mountIgnoringCase());
    const QString current = sandbox->path(QStringLiteral("mnt/ci/stagingdirectory"));
    ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(current));
    write(current + QStringLiteral("/x64/engine.bin"), "engine");
    merge(kRoot, {{"StagingDirectory", current}});
    const QString inside = sandbox->path(QStringLiteral("mnt/ci/StagingDirectory/inner"));
    for (const bool byImport : {false, true}) {
        SCOPED_TRACE(byImport ? "import" : "set");
        merge(kSettings, {{"RequestStatus", byImport ? "InstalledPendingReboot" : "Staged"}});
        const OxuRun r = byImport ? importText("[<STAGINGDIRECTORY>]\n" + inside.toUtf8() + "\n")
                                  : run({QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + inside});
        EXPECT_NE(r.exitCode, 0) << r.out.constData();
        EXPECT_TRUE(r.out.contains("Target directory cannot be inside or contain the current staging directory"))
            << r.out.constData();
        EXPECT_FALSE(r.out.contains("deleted")) << r.out.constData();
        EXPECT_EQ(stagingValue(), current);
        EXPECT_EQ(read(current + QStringLiteral("/x64/engine.bin")), QByteArray("engine"));
        EXPECT_FALSE(QFileInfo::exists(inside));
    }
}

// An import that names the new folder twice (the second time as written, or
// in other case where the file system ignores case) moves the staged files
// once and removes the folder they came from, never the folder it stores.
TEST_F(SettingsStaging, AFolderRepeatedInAnImportRemovesOnlyTheFolderItMovedFrom)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a file system";
    ASSERT_NO_FATAL_FAILURE(mountIgnoringCase());
    struct Case {
        const char* name;
        const char* folder;  // below the sandbox
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"the same name twice", "var/tmp/oxu/repeat", "next", "next"},
        {"then in other case, ignoring case", "mnt/ci/repeat", "next", "NEXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = sandbox->path(QLatin1String(c.folder));
        const QString current = folder + QStringLiteral("/stagingdirectory");
        const QString first = folder + QLatin1Char('/') + QLatin1String(c.first);
        const QString second = folder + QLatin1Char('/') + QLatin1String(c.second);
        ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(current));
        write(current + QStringLiteral("/x64/engine.bin"), "engine");
        merge(kRoot, {{"StagingDirectory", current}});
        merge(kSettings, {{"RequestStatus", "InstalledPendingReboot"}});

        const OxuRun r = importText("[<STAGINGDIRECTORY>]\n" + first.toUtf8() + "\n[<STAGINGDIRECTORY>]\n" +
                                    second.toUtf8() + "\n");
        EXPECT_EQ(r.exitCode, 0) << r.out.constData();
        EXPECT_EQ(stagingValue().toStdString(), second.toStdString());
        EXPECT_EQ(read(second + QStringLiteral("/x64/engine.bin")), QByteArray("engine"));
        EXPECT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::checkForUse(second));
        EXPECT_TRUE(r.out.contains("Previous staging directory " + current.toUtf8() + " deleted"))
            << r.out.constData();
        EXPECT_FALSE(r.out.contains("Previous staging directory " + first.toUtf8())) << r.out.constData();
        EXPECT_FALSE(QFileInfo::exists(current));
    }
}

// A name that reaches a folder inside the one in use through an
// administrator's link on its way, or a bind mount that shows such a folder
// at another name, would have the staged files copied into themselves until
// the path grew too long. It is refused before anything is made, whatever the
// state: the stored value and the folder in use stay exactly as they were,
// and the folder in use stays usable. A different folder reached through a
// link is still moved to.
TEST_F(SettingsStaging, AFolderInsideTheOneInUseReachedThroughALinkOrABindMountIsRefusedBeforeAnythingIsMade)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a file system";
    struct Case {
        const char* name;
        bool bind;
        bool byImport;
        const char* state;
        bool anotherKey;  // SAVELOGS beside it, which is still written
    };
    const Case cases[] = {
        {"link, set, staged", false, false, "Staged", false},
        {"link, set, idle", false, false, "Idle", false},
        {"link, import, installed pending reboot", false, true, "InstalledPendingReboot", false},
        {"link, import, idle", false, true, "Idle", false},
        {"bind mount, set, staged", true, false, "Staged", false},
        {"bind mount, set, idle", true, false, "Idle", false},
        {"bind mount, import, installed pending reboot", true, true, "InstalledPendingReboot", false},
        {"bind mount, import, idle", true, true, "Idle", false},
        {"link, set beside another key, staged", false, false, "Staged", true},
        {"bind mount, import beside another key, installed pending reboot", true, true, "InstalledPendingReboot",
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = sandbox->path(QStringLiteral("var/tmp/oxu/case%1").arg(n++));
        const QString current = folder + QStringLiteral("/stagingdirectory");
        ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(current));
        write(current + QStringLiteral("/x64/engine.bin"), "engine");
        write(current + QStringLiteral("/bundle.bin"), QByteArray(1 << 20, 'b'));
        ASSERT_TRUE(QDir().mkpath(current + QStringLiteral("/spare")));
        ASSERT_EQ(::chmod(QFile::encodeName(current + QStringLiteral("/spare")).constData(), 0700), 0);
        merge(kRoot, {{"StagingDirectory", current}});
        merge(kSettings, {{"RequestStatus", c.state}, {"SaveLogs", false}});
        std::unique_ptr<BindMount> bind;
        QString target;
        if (c.bind) {
            target = folder + QStringLiteral("/elsewhere");
            bind = std::make_unique<BindMount>(current + QStringLiteral("/spare"), target);
            ASSERT_TRUE(bind->mounted());
        } else {
            ASSERT_TRUE(QFile::link(current, folder + QStringLiteral("/current")));
            target = folder + QStringLiteral("/current/next");
        }
        const QStringList before = entriesOf(current);

        QStringList set{QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + target};
        QByteArray imported = "[<STAGINGDIRECTORY>]\n" + target.toUtf8() + "\n";
        if (c.anotherKey) {
            set << QStringLiteral("savelogs=true");
            imported += "[<SAVELOGS>]\ntrue\n";
        }
        const OxuRun r = c.byImport ? importText(imported) : run(set);
        // The command ends as its write did: refused alone, written beside another key.
        EXPECT_EQ(r.exitCode == 0, c.anotherKey) << r.out.constData();
        EXPECT_EQ(resource(kSettings).value("SaveLogs").toBool(), c.anotherKey);
        EXPECT_TRUE(r.out.contains("Failed to set StagingDirectory: Target directory cannot be inside or contain the "
                                   "current staging directory"))
            << r.out.constData();
        EXPECT_FALSE(r.out.contains("moved to")) << r.out.constData();
        EXPECT_FALSE(r.out.contains("deleted")) << r.out.constData();
        EXPECT_EQ(stagingValue().toStdString(), current.toStdString());
        EXPECT_EQ(entriesOf(current), before);
        EXPECT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::checkForUse(current));
        EXPECT_FALSE(QFileInfo::exists(current + QStringLiteral("/next")));
        EXPECT_FALSE(CStagingFolder::hasMarker(current + QStringLiteral("/spare")));
    }

    // The yardstick: a different folder behind a link on its way.
    ASSERT_TRUE(QDir().mkpath(sandbox->path(QStringLiteral("srv/data"))));
    ASSERT_TRUE(QFile::link(sandbox->path(QStringLiteral("srv/data")), sandbox->path(QStringLiteral("data"))));
    const QString target = sandbox->path(QStringLiteral("data/stage"));
    write(staging + QStringLiteral("/x64/engine.bin"), "engine");
    merge(kRoot, {{"StagingDirectory", staging}});
    merge(kSettings, {{"RequestStatus", "Staged"}});
    const OxuRun r = run({QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + target});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData();
    EXPECT_TRUE(r.out.contains("Staged components moved to " + target.toUtf8())) << r.out.constData();
    EXPECT_TRUE(r.out.contains("Previous staging directory " + staging.toUtf8() + " deleted")) << r.out.constData();
    EXPECT_EQ(stagingValue().toStdString(), target.toStdString());
    EXPECT_EQ(read(sandbox->path(QStringLiteral("srv/data/stage/x64/engine.bin"))), QByteArray("engine"));
    EXPECT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::checkForUse(target));
    EXPECT_FALSE(QFileInfo::exists(staging));
}

// A move that fails (here out of a folder that holds a link, which is never
// copied) leaves no folder of its own behind: the folder this item made for
// the copy goes, the folder in use and the stored value stay.
TEST_F(SettingsStaging, AFailedMoveRemovesTheFolderTheItemMadeForIt)
{
    write(staging + QStringLiteral("/x64/engine.bin"), "engine");
    ASSERT_TRUE(QFile::link(staging + QStringLiteral("/x64/engine.bin"), staging + QStringLiteral("/link.bin")));
    merge(kSettings, {{"RequestStatus", "Staged"}});
    const QString target = sandbox->path(QStringLiteral("var/tmp/oxu/next"));
    const OxuRun r = run({QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + target});
    EXPECT_NE(r.exitCode, 0) << r.out.constData();
    EXPECT_TRUE(r.out.contains("Failed to set StagingDirectory: Copy operation Failed")) << r.out.constData();
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(stagingValue(), staging);
    EXPECT_EQ(read(staging + QStringLiteral("/x64/engine.bin")), QByteArray("engine"));
}

// What a mount inside the staging folder in use shows (the administrator's
// folder bound there, at any name, hidden ones too, or a tmpfs) is never
// entered by any command, nothing of the folder holding it is removed, and
// each command says why it stopped, naming the mount. In Idle SET stores the new value and
// says the previous folder was not removed; where staged files must move
// (Staged, an import in InstalledPendingReboot) the move is refused and the
// stored value stays; /clearstaging fails. None claims a deletion or a clear.
TEST_F(SettingsStaging, AMountInsideTheFolderInUseIsNeverEnteredAndEveryCommandSaysSoNamingIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts file systems";
    const QString elsewhere = sandbox->path(QStringLiteral("srv/elsewhere"));
    write(elsewhere + QStringLiteral("/keep.txt"), "the administrator's");
    write(elsewhere + QStringLiteral("/sub/deep.bin"), QByteArray(70000, 'd'));
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
    struct Case {
        const char* name;
        Way way;
        const char* state;
        bool moves;
    };
    const Case commands[] = {
        {"set in idle", Way::Set, "Idle", false},
        {"set in staged", Way::Set, "Staged", true},
        {"import in installed pending reboot", Way::Import, "InstalledPendingReboot", true},
        {"clear staging in activated", Way::ClearStaging, "Activated", false},
    };
    // A mount at a hidden name (a snapshot folder shown at zz/.snap) is one
    // as any other.
    enum Kind { Bind, Tmpfs, HiddenBind };
    const std::pair<Kind, const char*> kinds[] = {
        {Bind, "bind mount, "}, {Tmpfs, "tmpfs, "}, {HiddenBind, "bind mount at a hidden name, "}};
    int n = 0;
    for (const auto& kind : kinds) {
        for (const Case& c : commands) {
            SCOPED_TRACE(std::string(kind.second) + c.name);
            QString current, target;
            ASSERT_NO_FATAL_FAILURE(makeFolderInUse(n++, current, target));
            write(current + QStringLiteral("/x64/engine.bin"), "engine");
            const QString at =
                current + (kind.first == HiddenBind ? QStringLiteral("/zz/.snap") : QStringLiteral("/zz/sub"));
            std::unique_ptr<BindMount> mount;
            QString shown = elsewhere;
            if (kind.first == Tmpfs) {
                mount = BindMount::tmpfs(at);
                write(at + QStringLiteral("/kept.bin"), "in memory");
                shown = at;
            } else {
                mount = std::make_unique<BindMount>(elsewhere, at);
            }
            ASSERT_TRUE(mount->mounted());
            merge(kRoot, {{"StagingDirectory", current}});
            merge(kSettings, {{"RequestStatus", c.state}, {"SaveLogs", false}});
            const QStringList before = entriesOf(shown);

            const OxuRun r = change(c.way, target);

            expectTheStopNamed(r, c.way, c.moves, current, target,
                               "the staging directory holds a mount at " + at.toUtf8());
            EXPECT_EQ(entriesOf(shown), before);
            // Nothing of the folder holding it goes, nor, where the move is
            // refused, anything staged.
            EXPECT_EQ(read(current + QStringLiteral("/zz/own.bin")), QByteArray("own"));
            if (c.moves) {
                EXPECT_EQ(read(current + QStringLiteral("/x64/engine.bin")), QByteArray("engine"));
            }
            mount.reset();
        }
    }
}

// An entry of the folder in use that cannot be looked at (a FUSE mount whose
// daemon was killed: every look fails with ENOTCONN), at its top or one
// level down, is never passed over: every command stops at it and names it
// with the system's words. What lies beside it one level down stays, the
// rest of the top is cleared. In Idle, and in a state that moves nothing,
// the new value is stored and the previous folder is said not removed; in
// Staged the move is refused and the stored value stays; /clearstaging fails.
TEST_F(SettingsStaging, AnEntryOfTheFolderInUseThatCannotBeReadIsNeverPassedOverAndEveryCommandNamesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts file systems";
    struct Case {
        const char* name;
        Way way;
        const char* state;
    };
    const Case commands[] = {
        {"clear staging in activated", Way::ClearStaging, "Activated"},
        {"set in idle", Way::Set, "Idle"},
        {"import in install failed", Way::Import, "InstallFailed"},
        {"set in staged", Way::Set, "Staged"},
    };
    int n = 0;
    for (const char* place : {"fz", "zz/fz"}) {
        for (const Case& c : commands) {
            SCOPED_TRACE(std::string(place) + ", " + c.name);
            QString current, target;
            ASSERT_NO_FATAL_FAILURE(makeFolderInUse(n, current, target));
            write(current + QStringLiteral("/x64/engine.bin"), "engine");
            const QString at = current + QLatin1Char('/') + QLatin1String(place);
            CaseFoldMount gone(sandbox->path(QStringLiteral("srv/fuse%1").arg(n++)), at);
            ASSERT_TRUE(gone.ok()) << qPrintable(gone.error());
            ASSERT_TRUE(gone.killDaemon());
            merge(kRoot, {{"StagingDirectory", current}});
            merge(kSettings, {{"RequestStatus", c.state}, {"SaveLogs", false}});

            const OxuRun r = change(c.way, target);

            const QByteArray reason = "the staging directory holds an entry that cannot be read at " + at.toUtf8() +
                                      " (Transport endpoint is not connected)";
            const bool moves = c.way == Way::Set && QLatin1String(c.state) == QLatin1String("Staged");
            expectTheStopNamed(r, c.way, moves, current, target, reason);
            struct stat st {};
            const int look = ::lstat(QFile::encodeName(at).constData(), &st) == 0 ? 0 : errno;
            EXPECT_EQ(look, ENOTCONN) << "the mount is left where it is";
            // Nothing of the folder holding it goes; the rest of the top does,
            // but where staged files must move.
            const bool below = QByteArray(place).contains('/');
            EXPECT_EQ(read(current + QStringLiteral("/zz/own.bin")), below || moves ? QByteArray("own") : QByteArray());
            EXPECT_EQ(read(current + QStringLiteral("/x64/engine.bin")), moves ? QByteArray("engine") : QByteArray());
        }
    }
}

// A full folder that is not the program's is refused by SET and an import
// from its own listing alone: nothing below it is looked at, so a mount in
// it whose server hangs (a FUSE daemon stopped) holds up neither. Nothing is
// stored, and the folder is left as it was.
TEST_F(SettingsStaging, AFullFolderHoldingAHungMountIsRefusedPromptlyBySetAndImport)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a file system";
    const QString data = sandbox->path(QStringLiteral("srv/data"));
    write(data + QStringLiteral("/keep.txt"), "the administrator's");
    write(data + QStringLiteral("/sub/deep.bin"), QByteArray(70000, 'd'));
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/fz")));
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0755), 0);
    write(sandbox->path(QStringLiteral("srv/fuse/shown.txt")), "behind the mount");
    // Taken before the mount: the hung mount point itself is never looked at.
    const QStringList before = entriesOf(data);
    {
        CaseFoldMount hung(sandbox->path(QStringLiteral("srv/fuse")), data + QStringLiteral("/fz"));
        ASSERT_TRUE(hung.ok()) << qPrintable(hung.error());
        ASSERT_TRUE(hung.stopDaemon());
        for (const bool byImport : {false, true}) {
            SCOPED_TRACE(byImport ? "import" : "set");
            // Well inside the bound; a walk below the folder would wait for good.
            constexpr int kLimitMs = 20000;
            const OxuRun r = byImport ? importText("[<STAGINGDIRECTORY>]\n" + data.toUtf8() + "\n", kLimitMs)
                                      : run({QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + data},
                                            QByteArray(), kLimitMs);
            ASSERT_TRUE(r.finished) << "the command waited on the hung mount";
            EXPECT_NE(r.exitCode, 0) << r.out.constData();
            EXPECT_TRUE(r.out.contains("Failed to set StagingDirectory: Target directory is not empty"))
                << r.out.constData();
            if (byImport) {
                EXPECT_TRUE(r.out.contains("Configuration key STAGINGDIRECTORY refused: Target directory is not empty"))
                    << r.out.constData();
            }
            EXPECT_EQ(stagingValue().toStdString(), staging.toStdString());
        }
    }
    EXPECT_EQ(entriesOf(data), before);
    EXPECT_FALSE(CStagingFolder::hasMarker(data));
    EXPECT_TRUE(CStagingFolder::hasMarker(staging));
}

// A view of a folder of the folder in use, bound without the mounts on it
// and listed before that folder, hides nothing: a name that the mount on the
// folder leads into the folder in use is refused before anything is made.
// So is a folder that holds the folder in use through a mount below a folder
// of its own that such a view shows without it. Laid out on the sandbox's
// own file system and on a tmpfs, which list a folder in other orders.
TEST_F(SettingsStaging, AViewWithoutTheMountsOfAFolderHidesNoneOfThemFromTheNestingTest)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts file systems";
    const QString elsewhere = sandbox->path(QStringLiteral("srv/elsewhere"));
    write(elsewhere + QStringLiteral("/keep.txt"), "the administrator's");
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
    for (const bool tmpfs : {false, true}) {
        SCOPED_TRACE(tmpfs ? "tmpfs" : "the sandbox's file system");
        const QString base = sandbox->path(tmpfs ? QStringLiteral("mem") : QStringLiteral("own"));
        std::unique_ptr<BindMount> memory;
        if (tmpfs) {
            memory = BindMount::tmpfs(base);
            ASSERT_TRUE(memory->mounted());
        }
        const QString current = base + QStringLiteral("/stagingdirectory");
        ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(current));
        const QString view = viewListedBeforeZz(current);
        ASSERT_FALSE(view.isEmpty()) << "no name is listed before zz";
        for (const QString& folder : {current + QStringLiteral("/zz"), current + QStringLiteral("/zz/sub"),
                                      current + QLatin1Char('/') + view})
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        BindMount sub(elsewhere, current + QStringLiteral("/zz/sub"));
        ASSERT_TRUE(sub.mounted());
        BindMount shownWithout(current + QStringLiteral("/zz"), current + QLatin1Char('/') + view);
        ASSERT_TRUE(shownWithout.mounted());
        // A folder that was once the program's, marked (an import adopts a
        // marked folder), now holding the folder in use at zz/sub.
        const QString holder = base + QStringLiteral("/holder");
        ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(holder));
        const QString holderView = viewListedBeforeZz(holder);
        ASSERT_FALSE(holderView.isEmpty()) << "no name is listed before zz";
        BindMount held(current, holder + QStringLiteral("/zz/sub"));
        ASSERT_TRUE(held.mounted());
        BindMount heldWithout(holder + QStringLiteral("/zz"), holder + QLatin1Char('/') + holderView);
        ASSERT_TRUE(heldWithout.mounted());
        merge(kRoot, {{"StagingDirectory", current}});
        const QStringList before = entriesOf(elsewhere);

        struct Case {
            const char* name;
            QString value;
            Way way;
        };
        const Case cases[] = {
            {"inside, by set", elsewhere + QStringLiteral("/new"), Way::Set},
            {"inside, by import", elsewhere + QStringLiteral("/new"), Way::Import},
            {"containing, by import", holder, Way::Import},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const OxuRun r = change(c.way, c.value);
            EXPECT_NE(r.exitCode, 0) << r.out.constData();
            EXPECT_TRUE(r.out.contains("Failed to set StagingDirectory: Target directory cannot be inside or contain "
                                       "the current staging directory"))
                << r.out.constData();
            EXPECT_FALSE(r.out.contains("deleted")) << r.out.constData();
            EXPECT_EQ(stagingValue().toStdString(), current.toStdString());
            EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/new")));
            EXPECT_EQ(entriesOf(elsewhere), before);
        }
    }
}

// A move that fails into an existing empty folder that SET adopted for it
// gives the folder back as it was: its mode, no marker, nothing copied; the
// staged files stay as they were in the folder in use. The move fails at the
// check of the source (a link, never copied) or during the copy, after a
// first file was written (the folder, a small tmpfs, fills up on the second:
// the copy goes by name).
TEST_F(SettingsStaging, AFailedMoveGivesBackTheEmptyFolderItAdoptedAsItWas)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a file system";
    struct Case {
        const char* name;
        bool copyFails;
    };
    const Case cases[] = {{"refused at the source's check", false}, {"the copy fails midway", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = sandbox->path(QStringLiteral("var/tmp/oxu/case%1").arg(n++));
        const QString current = folder + QStringLiteral("/stagingdirectory");
        const QString target = folder + QStringLiteral("/empty");
        ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(current));
        std::unique_ptr<BindMount> small;
        if (c.copyFails) {
            write(current + QStringLiteral("/a.bin"), "engine");
            write(current + QStringLiteral("/b.bin"), QByteArray(200000, 'b'));
            small = BindMount::tmpfs(target, 0, "mode=0755,size=64k");
            ASSERT_TRUE(small->mounted());
        } else {
            write(current + QStringLiteral("/a/engine.bin"), "engine");
            write(current + QStringLiteral("/z/late.bin"), "late");
            ASSERT_TRUE(QFile::link(current + QStringLiteral("/a/engine.bin"), current + QStringLiteral("/z/link.bin")));
            ASSERT_TRUE(QDir().mkpath(target));
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
        }
        merge(kRoot, {{"StagingDirectory", current}});
        merge(kSettings, {{"RequestStatus", "Staged"}});
        const QStringList staged = entriesOf(current);

        const OxuRun r = change(Way::Set, target);
        EXPECT_NE(r.exitCode, 0) << r.out.constData();
        EXPECT_TRUE(r.out.contains("Failed to set StagingDirectory: Copy operation Failed")) << r.out.constData();
        EXPECT_EQ(ownerOf(target).mode, 0755u);
        EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList());
        EXPECT_EQ(stagingValue().toStdString(), current.toStdString());
        EXPECT_EQ(entriesOf(current), staged);
    }
}

TEST_F(SettingsStaging, AStagingFolderBelowAnotherUsersFolderIsRefusedBySetAndImport)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "plays another user with chown";
    QString theirs;
    ASSERT_NO_FATAL_FAILURE(makeTheirFolder(theirs));
    const QString below = theirs + QStringLiteral("/stage");

    const OxuRun set = run({QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + below});
    EXPECT_NE(set.exitCode, 0) << set.out.constData();
    EXPECT_TRUE(set.out.contains("Failed to set StagingDirectory")) << set.out.constData();
    const OxuRun imported = importText("[<STAGINGDIRECTORY>]\n" + below.toUtf8() + "\n");
    EXPECT_NE(imported.exitCode, 0) << imported.out.constData();
    EXPECT_FALSE(QFileInfo::exists(below));
    EXPECT_EQ(stagingValue(), staging);
}

TEST_F(SettingsStaging, RegisterPreparesNoStagingFolderBelowAnotherUsersFolderNorInOneItDidNotMake)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "plays another user with chown";
    QString theirs;
    ASSERT_NO_FATAL_FAILURE(makeTheirFolder(theirs));
    const QString full = sandbox->path(QStringLiteral("data/full"));
    write(full + QStringLiteral("/keep.txt"), "keep");
    ::chmod(QFile::encodeName(full).constData(), 0755);

    for (const QString& path : {theirs + QStringLiteral("/stage"), full}) {
        SCOPED_TRACE(path.toStdString());
        merge(kRoot, {{"Mode", "onDemand"}, {"StagingDirectory", path}});
        const OxuRun r = run({QStringLiteral("/register")});
        EXPECT_EQ(r.exitCode, 0) << r.out.constData();
        EXPECT_TRUE(logText().contains(QStringLiteral("Staging directory %1 not prepared").arg(path)))
            << qPrintable(logText().right(3000));
    }
    EXPECT_FALSE(QFileInfo::exists(theirs + QStringLiteral("/stage")));
    EXPECT_EQ(QDir(full).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"keep.txt"});
    EXPECT_EQ(ownerOf(full).mode, 0755u);
}

}  // namespace
}  // namespace oxutest
