// Engine location and checks against fakepux's staging trees: the version
// table, required files, the build marker, the bundle description and the
// database cache files.
#include "src/engine/enginechecks.h"
#include "tests/src/engine/engine_fixture.h"
#include "tests/support/bind_mount.h"
#include "tests/support/casefold_mount.h"
#include "tests/support/engine_process.h"
#include "tests/support/log_capture.h"
#include "common/src/hostsettings.h"
#include "src/engine/enginebuild.h"

#include <QDir>
#include <QFile>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using enginetest::EngineTest;

namespace {

// A reader that answers with a state, or fails when the state is null.
SecurityStateReader stateReader(const char* state)
{
    return [state](QString& out) {
        if (!state)
            return 1;
        out = QString::fromLatin1(state);
        return 0;
    };
}

}  // namespace

TEST_F(EngineTest, VersionAnswersGiveTheTableCodes)
{
    makeTree(false);
    struct Case {
        const char* line;  // null: fakepux prints nothing
        const char* state;  // null: unreadable
        bool mk10;
        RetCode code;
        const char* version;
    } cases[] = {
        {"Puxware 7.4.0", "Production", true, RC_OK, "7.4"},
        {"Puxware 7.3.9", "Production", true, RC_ZQPUX_VERSION_MISMATCH, "7.3"},
        {"Puxware 6.10", "Production", true, RC_ZQPUX_VERSION_MISMATCH, "6.10"},
        {"Puxware 8.0", "High Security", true, RC_PUX_VERSION_MISMATCH_IN_HIGH_SECURITY_MODE, "8.0"},
        {"Puxware 8.0", "High Security", false, RC_OK, "8.0"},
        {"Puxware 8.1", "FIPS", true, RC_OK, "8.1"},
        {"Puxware 8.1.0", "CNSA", true, RC_OK, "8.1"},
        {"Puxware 10.0", "CNSA", true, RC_OK, "10.0"},
        {"Puxware 8", "Production", true, RC_OK, ""},
        {"Puxware 8", "High Security", true, RC_PUX_VERSION_MISMATCH_IN_HIGH_SECURITY_MODE, ""},
        {"Puxware 7.0", nullptr, true, RC_ZQPUX_VERSION_MISMATCH, "7.0"},
        {"Puxware 7.5", nullptr, true, RC_OK, "7.5"},
        {"  puxware   8.2.1  ", "High Security", true, RC_OK, "8.2"},
        {nullptr, "Production", true, RC_ZQPUX_VERSION_MISMATCH, ""},
    };
    for (const Case& c : cases) {
        scenario(c.line ? QStringLiteral("version=") + QLatin1String(c.line) : QString());
        QString version;
        EXPECT_EQ(checkZQPUXVersion(staging, EngineBuild(false), c.mk10, stateReader(c.state), version), c.code)
            << (c.line ? c.line : "(none)") << " / " << (c.state ? c.state : "(unreadable)");
        EXPECT_EQ(version, QLatin1String(c.version)) << (c.line ? c.line : "(none)");
    }
}

TEST_F(EngineTest, MissingEngineGivesTheBuildsExecutionError)
{
    QDir().mkpath(staging + QStringLiteral("/x64"));
    QString version;
    EXPECT_EQ(checkZQPUXVersion(staging, EngineBuild(false), true, stateReader("Production"), version),
              RC_ZQPUX_EXECUTION_ERROR);
    EXPECT_EQ(checkZQPUXVersion(staging, EngineBuild(true), true, stateReader("Production"), version),
              RC_PUX_EXECUTION_ERROR);
}

TEST(EngineVersion, EightTwoOrHigherByMajorAndMinor)
{
    const struct {
        const char* version;
        bool higher;
    } cases[] = {{"8.2", true}, {"8.10", true}, {"8.1", false}, {"7.9", false}, {"9.0", true}, {"10", true}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(isPUX820OrHigher(QLatin1String(c.version)), c.higher) << c.version;
}

TEST_F(EngineTest, RequiredFilesAreFoundInAnyCaseAndInTheThreeFolders)
{
    makeTree(true);
    EXPECT_FALSE(compareZQPUXFiles(staging, EngineBuild(true).requiredFiles()));
    EXPECT_TRUE(EngineBuild::isPUXDebranded(staging));

    // The script spelled in capitals in the root, kelrest moved from "rest" into x64 itself.
    ASSERT_TRUE(QFile::rename(staging + "/gatherlogs.sh", staging + "/GATHERLOGS.SH"));
    ASSERT_TRUE(QFile::rename(staging + "/x64/rest/kelrest", staging + "/x64/kelrest"));
    EXPECT_FALSE(compareZQPUXFiles(staging, EngineBuild(true).requiredFiles()));

    // redfish.conf belongs to the debranded build only.
    ASSERT_TRUE(QFile::remove(staging + "/x64/rest/redfish.conf"));
    EXPECT_TRUE(compareZQPUXFiles(staging, EngineBuild(true).requiredFiles()));
    QFile::copy(staging + "/x64/pux_bin_x64", staging + "/x64/zqpux_bin_x64");
    QFile::copy(staging + "/x64/pux_service_x64", staging + "/x64/zqpux_service_x64");
    EXPECT_FALSE(compareZQPUXFiles(staging, EngineBuild(false).requiredFiles()));
}

TEST_F(EngineTest, StandardTreeIsNotDebrandedAndHasItsFiles)
{
    makeTree(false);
    EXPECT_FALSE(EngineBuild::isPUXDebranded(staging));
    EXPECT_FALSE(compareZQPUXFiles(staging, EngineBuild(false).requiredFiles()));
    EXPECT_TRUE(compareZQPUXFiles(staging, EngineBuild(true).requiredFiles()));
}

TEST_F(EngineTest, BundleDescriptionAndItsVersion)
{
    makeTree(false);
    QString version;
    EXPECT_FALSE(isQPKValid(bundle));
    EXPECT_FALSE(readQPKVersion(bundle, version));
    EXPECT_EQ(version, QStringLiteral("2026.12.0 1"));

    // Capital letters still count; an empty revision leaves the value alone.
    ASSERT_TRUE(QFile::remove(bundle + "/bp001.xml"));
    writeFile(bundle + "/BP001.XML", "<bundle><version value=\"1.2\" revision=\"\"/></bundle>");
    QString file;
    EXPECT_TRUE(getBPXMLFile(bundle, file));
    EXPECT_EQ(file, bundle + "/BP001.XML");
    EXPECT_FALSE(readQPKVersion(bundle, version));
    EXPECT_EQ(version, QStringLiteral("1.2"));

    writeFile(bundle + "/BP001.XML", "<bundle><name>no version</name></bundle>");
    EXPECT_TRUE(readQPKVersion(bundle, version));
    writeFile(bundle + "/BP001.XML", "<bundle><version");
    EXPECT_TRUE(readQPKVersion(bundle, version));

    ASSERT_TRUE(QFile::remove(bundle + "/BP001.XML"));
    EXPECT_TRUE(isQPKValid(bundle));
    EXPECT_TRUE(readQPKVersion(bundle, version));
}

TEST_F(EngineTest, CacheFilesAreRemovedTwoLevelsDown)
{
    const QString dir = sandbox->path("cache");
    writeFile(dir + "/top.pdb-wal", "x");
    writeFile(dir + "/one/two/deep.pdb-shm", "x");
    writeFile(dir + "/one/two/keep.pdb", "x");
    writeFile(dir + "/one/other.txt", "x");
    EXPECT_TRUE(removeDbCacheFiles(dir));
    EXPECT_FALSE(QFile::exists(dir + "/top.pdb-wal"));
    EXPECT_FALSE(QFile::exists(dir + "/one/two/deep.pdb-shm"));
    EXPECT_TRUE(QFile::exists(dir + "/one/two/keep.pdb"));
    EXPECT_TRUE(QFile::exists(dir + "/one/other.txt"));

    QDir().mkpath(sandbox->path("empty"));
    EXPECT_FALSE(removeDbCacheFiles(sandbox->path("empty")));

    // A linked folder is not entered: neither what it points at outside the
    // tree is touched, nor does a link back up make the walk go round.
    writeFile(sandbox->path("outside/far.pdb-wal"), "x");
    ASSERT_TRUE(QFile::link(sandbox->path("outside"), dir + "/one/out"));
    ASSERT_TRUE(QFile::link(dir, dir + "/one/two/loop"));
    writeFile(dir + "/one/two/again.pdb-wal", "x");
    EXPECT_TRUE(removeDbCacheFiles(dir));
    EXPECT_FALSE(QFile::exists(dir + "/one/two/again.pdb-wal"));
    EXPECT_TRUE(QFile::exists(sandbox->path("outside/far.pdb-wal")));
}

// Nor is a mount below the folder entered, a bind mount on the same device
// included: what it shows is not the engine's. The log names each mount left
// alone by its full path.
TEST_F(EngineTest, CacheFilesInAMountBelowTheFolderStay)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts file systems";
    const QString dir = sandbox->path("cache");
    writeFile(dir + "/one/own.pdb-wal", "x");
    writeFile(sandbox->path("elsewhere/theirs.pdb-wal"), "theirs");
    const oxutest::BindMount bind(sandbox->path("elsewhere"), dir + "/one/bound");
    ASSERT_TRUE(bind.mounted());
    const std::unique_ptr<oxutest::BindMount> tmpfs = oxutest::BindMount::tmpfs(dir + "/two");
    ASSERT_TRUE(tmpfs->mounted());
    writeFile(dir + "/two/kept.pdb-shm", "in memory");
    oxutest::LogCapture log;
    removeDbCacheFiles(dir);
    EXPECT_FALSE(QFile::exists(dir + "/one/own.pdb-wal"));
    EXPECT_EQ(readFile(sandbox->path("elsewhere/theirs.pdb-wal")), QByteArray("theirs"));
    EXPECT_EQ(readFile(dir + "/two/kept.pdb-shm"), QByteArray("in memory"));
    for (const QString& mount : {dir + "/one/bound", dir + "/two"}) {
        EXPECT_TRUE(log.has(CLogger::LOG_ERROR, mount + " is a mount: no cache file in it is removed"))
            << mount.toStdString() << "\n" << log.text().toStdString();
    }
}

// As root, through the engine's work folder another local user put in the
// engine's place: nothing is removed, neither through a link nor in a folder
// someone else could have swapped; the engine's own folder is cleaned.
TEST_F(EngineTest, CacheFilesAreRemovedOnlyInAFolderNoOneElseControls)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "plays another user's folders with chown";
    const QString tmp = sandbox->path("tmp");
    QDir().mkpath(tmp);
    ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 01777), 0);
    const QString secret = sandbox->path("secret");
    const QString work = tmp + "/ZQPUX";
    sandbox->set(HostKey::EngineWorkFolder, work);
    const struct {
        const char* name;
        const char* layout;  // link, theirs, below-theirs, own
        bool removed;
    } cases[] = {
        {"a link to a root-only folder", "link", false},
        {"another user's folder", "theirs", false},
        {"below a folder another user can write", "below-theirs", false},
        {"the engine's own folder", "own", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(secret).removeRecursively();
        QFile::remove(work);
        QDir(work).removeRecursively();
        const QByteArray layout(c.layout);
        QString dir = work;
        QString cache = work + "/db/one/x.pdb-wal";
        if (layout == "link") {
            cache = secret + "/db/one/x.pdb-wal";
            writeFile(cache, "c");
            ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0700), 0);
            ASSERT_TRUE(QFile::link(secret, work));
            ASSERT_EQ(::lchown(QFile::encodeName(work).constData(), 65534, 65534), 0);
        } else if (layout == "below-theirs") {
            dir = work + "/inner";
            cache = dir + "/x.pdb-shm";
            writeFile(cache, "c");
            ASSERT_EQ(::chown(QFile::encodeName(work).constData(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0700), 0);
        } else {
            writeFile(cache, "c");
            ASSERT_EQ(::chmod(QFile::encodeName(work).constData(), 0700), 0);
            if (layout == "theirs") {
                ASSERT_EQ(::chown(QFile::encodeName(work).constData(), 65534, 65534), 0);
            }
        }
        QString given;
        ASSERT_TRUE(getZqpuxDirPath(false, given));
        EXPECT_EQ(given, work + "/");
        EXPECT_EQ(removeDbCacheFiles(layout == "below-theirs" ? dir : given), c.removed);
        EXPECT_EQ(QFile::exists(cache), !c.removed);
    }
    QFile::remove(work);
}

// The engine's service is known by its program in the engine or install
// folder and its owner, also once that program's file is gone (an update
// replaced it): /proc then shows the path with " (deleted)".
TEST_F(EngineTest, ARunningEngineIsKnownAlsoAfterItsFileWasDeleted)
{
    const QString staging = sandbox->path(QStringLiteral("engine-staging"));
    const QString folder = engineFolder(staging);
    const QString name = CHostSettings::list(HostKey::EngineServiceProcesses).value(0);
    ASSERT_FALSE(name.isEmpty());
    struct Case {
        const char* what;
        uid_t uid;
        bool deleteFile;
        QStringList folders;
        bool ours;
    };
    const Case cases[] = {
        {"our engine", 0, false, {folder}, true},
        {"our engine whose file was deleted", 0, true, {folder}, true},
        {"another user's engine whose file was deleted", 65534, true, {folder}, false},
        {"a deleted engine outside the folders", 0, true, {sandbox->path(QStringLiteral("elsewhere"))}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        oxutest::EngineLookAlike engine(folder, name, c.uid);
        ASSERT_GT(engine.pid(), 0);
        if (c.deleteFile) {
            ASSERT_TRUE(QFile::remove(folder + QLatin1Char('/') + name));
            ASSERT_TRUE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(engine.pid())).endsWith(" (deleted)"));
        }
        EXPECT_EQ(c.ours, isOurEngineProcess(engine.pid(), c.folders));
    }
}

// Where the file system ignores letter case, an engine started from the
// staging folder under one name is known under the other, also once its file
// was deleted.
TEST_F(EngineTest, AnEngineStartedUnderAnotherNameOfTheStagingFolderIsKnown)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a file system";
    oxutest::CaseFoldMount mount(sandbox->path(QStringLiteral("casefold")), sandbox->path(QStringLiteral("ci")));
    ASSERT_TRUE(mount.ok()) << qPrintable(mount.error());
    const QString name = CHostSettings::list(HostKey::EngineServiceProcesses).value(0);
    const QString folder = engineFolder(sandbox->path(QStringLiteral("ci/stagingdirectory")));
    const QString otherName = engineFolder(sandbox->path(QStringLiteral("ci/StagingDirectory")));
    oxutest::EngineLookAlike engine(folder, name);
    ASSERT_GT(engine.pid(), 0);
    EXPECT_TRUE(isOurEngineProcess(engine.pid(), {otherName}));
    EXPECT_FALSE(isOurEngineProcess(engine.pid(), {sandbox->path(QStringLiteral("ci/elsewhere/x64"))}));
    ASSERT_TRUE(QFile::remove(folder + QLatin1Char('/') + name));
    EXPECT_TRUE(isOurEngineProcess(engine.pid(), {otherName}));
}
