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
    OxuRun importText(const QByteArray& text)
    {
        const QString file = sandbox->path(QStringLiteral("import/settings.dat"));
        write(file, text);
        return run({QStringLiteral("/importconfig"), file});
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
// folder bound there, or a tmpfs) is never entered by any command, and each
// says why it stopped, naming the mount. In Idle SET stores the new value and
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
    enum Command { SetIdle, SetStaged, Import, ClearStaging };
    struct Case {
        const char* name;
        Command command;
        const char* state;
    };
    const Case commands[] = {
        {"set in idle", SetIdle, "Idle"},
        {"set in staged", SetStaged, "Staged"},
        {"import in installed pending reboot", Import, "InstalledPendingReboot"},
        {"clear staging in activated", ClearStaging, "Activated"},
    };
    int n = 0;
    for (const bool tmpfs : {false, true}) {
        for (const Case& c : commands) {
            SCOPED_TRACE(std::string(tmpfs ? "tmpfs, " : "bind mount, ") + c.name);
            const QString folder = sandbox->path(QStringLiteral("var/tmp/oxu/case%1").arg(n++));
            const QString current = folder + QStringLiteral("/stagingdirectory");
            const QString target = folder + QStringLiteral("/next");
            ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(current));
            write(current + QStringLiteral("/x64/engine.bin"), "engine");
            ASSERT_TRUE(QDir().mkpath(current + QStringLiteral("/zz")));
            ASSERT_EQ(::chmod(QFile::encodeName(current + QStringLiteral("/zz")).constData(), 0700), 0);
            const QString at = current + QStringLiteral("/zz/sub");
            std::unique_ptr<BindMount> mount;
            QString shown = elsewhere;
            if (tmpfs) {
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

            OxuRun r;
            if (c.command == SetIdle || c.command == SetStaged)
                r = run({QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + target});
            else if (c.command == Import)
                r = importText("[<STAGINGDIRECTORY>]\n" + target.toUtf8() + "\n");
            else
                r = run({QStringLiteral("/clearstaging")});

            const QByteArray reason = "the staging directory holds a mount at " + at.toUtf8();
            EXPECT_EQ(entriesOf(shown), before);
            EXPECT_FALSE(r.out.contains("deleted")) << r.out.constData();
            EXPECT_FALSE(r.out.contains("Cleared")) << r.out.constData();
            EXPECT_TRUE(QFileInfo(current + QStringLiteral("/zz")).isDir());
            switch (c.command) {
            case SetIdle:
                EXPECT_EQ(r.exitCode, 0) << r.out.constData();
                EXPECT_EQ(stagingValue().toStdString(), target.toStdString());
                EXPECT_TRUE(r.out.contains("Failed to remove previous staging directory " + current.toUtf8() + ": " +
                                           reason))
                    << r.out.constData();
                break;
            case SetStaged:
            case Import:
                EXPECT_NE(r.exitCode, 0) << r.out.constData();
                EXPECT_EQ(stagingValue().toStdString(), current.toStdString());
                EXPECT_TRUE(r.out.contains("Failed to set StagingDirectory: Copy operation Failed: " + reason))
                    << r.out.constData();
                EXPECT_FALSE(QFileInfo::exists(target));
                EXPECT_EQ(read(current + QStringLiteral("/x64/engine.bin")), QByteArray("engine"));
                break;
            case ClearStaging:
                EXPECT_NE(r.exitCode, 0) << r.out.constData();
                EXPECT_TRUE(r.out.contains("Failed to clear staging directory: " + reason)) << r.out.constData();
                break;
            }
            mount.reset();
        }
    }
}

// A view of a folder of the folder in use, bound without the mounts on it
// and listed before that folder, hides nothing: a name that the mount on the
// folder leads into the folder in use is refused before anything is made.
// So is a folder that holds the folder in use through a mount below it.
TEST_F(SettingsStaging, AViewWithoutTheMountsOfAFolderHidesNoneOfThemFromTheNestingTest)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts file systems";
    const QString elsewhere = sandbox->path(QStringLiteral("srv/elsewhere"));
    write(elsewhere + QStringLiteral("/keep.txt"), "the administrator's");
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
    // The view's name is one the folder lists before zz, as the walk meets them.
    QString view;
    for (int i = 0; i < 500 && view.isEmpty(); ++i) {
        const QString name = QStringLiteral("v%1").arg(i);
        ASSERT_TRUE(QDir().mkpath(staging + QLatin1Char('/') + name));
        QDir(staging + QStringLiteral("/zz")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(staging + QStringLiteral("/zz/sub")));
        const QStringList listed = QDir(staging).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
        if (listed.indexOf(name) < listed.indexOf(QStringLiteral("zz")))
            view = name;
        else
            ASSERT_TRUE(QDir(staging).rmdir(name));
    }
    ASSERT_FALSE(view.isEmpty());
    for (const QString& folder : {staging + QStringLiteral("/zz"), staging + QStringLiteral("/zz/sub"),
                                  staging + QLatin1Char('/') + view})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    BindMount sub(elsewhere, staging + QStringLiteral("/zz/sub"));
    ASSERT_TRUE(sub.mounted());
    BindMount shownWithout(staging + QStringLiteral("/zz"), staging + QLatin1Char('/') + view);
    ASSERT_TRUE(shownWithout.mounted());
    // A folder that was once the program's, marked, now holding the folder in
    // use through a mount: an import adopts a marked folder.
    const QString holder = sandbox->path(QStringLiteral("srv/holder"));
    ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(holder));
    BindMount held(staging, holder + QStringLiteral("/m"));
    ASSERT_TRUE(held.mounted());
    const QStringList before = entriesOf(elsewhere);

    struct Case {
        const char* name;
        QString value;
        bool byImport;
    };
    const Case cases[] = {
        {"inside, by set", elsewhere + QStringLiteral("/new"), false},
        {"inside, by import", elsewhere + QStringLiteral("/new"), true},
        {"containing, by import", holder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OxuRun r = c.byImport ? importText("[<STAGINGDIRECTORY>]\n" + c.value.toUtf8() + "\n")
                                    : run({QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + c.value});
        EXPECT_NE(r.exitCode, 0) << r.out.constData();
        EXPECT_TRUE(r.out.contains("Failed to set StagingDirectory: Target directory cannot be inside or contain the "
                                   "current staging directory"))
            << r.out.constData();
        EXPECT_FALSE(r.out.contains("deleted")) << r.out.constData();
        EXPECT_EQ(stagingValue().toStdString(), staging.toStdString());
        EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/new")));
        EXPECT_EQ(entriesOf(elsewhere), before);
    }
}

// A move that fails into an existing empty folder that SET adopted for it
// gives the folder back as it was: its mode, no marker, nothing copied.
TEST_F(SettingsStaging, AFailedMoveGivesBackTheEmptyFolderItAdoptedAsItWas)
{
    write(staging + QStringLiteral("/a/engine.bin"), "engine");
    write(staging + QStringLiteral("/z/late.bin"), "late");
    ASSERT_TRUE(QFile::link(staging + QStringLiteral("/a/engine.bin"), staging + QStringLiteral("/z/link.bin")));
    merge(kSettings, {{"RequestStatus", "Staged"}});
    const QString target = sandbox->path(QStringLiteral("var/tmp/oxu/empty"));
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    const OxuRun r = run({QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + target});
    EXPECT_NE(r.exitCode, 0) << r.out.constData();
    EXPECT_TRUE(r.out.contains("Failed to set StagingDirectory: Copy operation Failed")) << r.out.constData();
    EXPECT_EQ(ownerOf(target).mode, 0755u);
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_EQ(stagingValue(), staging);
    EXPECT_EQ(read(staging + QStringLiteral("/a/engine.bin")), QByteArray("engine"));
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
