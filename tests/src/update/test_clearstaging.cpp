// The clear-staging command and step: admission by request state and the
// builder's flags, clearing only the program's own folder, and the move of a
// staging folder of the old install place to the work folder.
#include "tests/src/namespaces/namespaces_fixture.h"

#include "common/src/global.h"
#include "common/src/stagingfolder.h"
#include "src/update/clearstagingcommandexecutor.h"
#include "tests/support/casefold_mount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace oxutest;

namespace {

// Runs the clear-staging executor over seeded resources and real folders in a sandbox. A test
// seeds the root's StagingDirectory and the Settings' RequestStatus, builds the executor over an
// interface from make(), and checks the result, the printed text and what is left in the folders
// or the resource. The fixture points two process-wide folder globals, the old install place and
// the work folder, into the sandbox, so a test takes its paths from them after SetUp.
class ClearStagingTest : public NamespacesTest {
protected:
    // The base class goes first because the lines after it already use the sandbox and the seeding
    // helpers.
    void SetUp() override
    {
        NamespacesTest::SetUp();
        staging = sandbox->path(QStringLiteral("work/stagingdirectory"));
        seedRoot({{"StagingDirectory", staging}});
        seedSettings({{"RequestStatus", "Idle"}});
        // Both globals outlive the test. Their values are kept before they are overwritten, or
        // later tests in the same process would get paths into this sandbox.
        savedOld = CGlobal::g_oldZQOXUDir;
        savedWork = CGlobal::g_engineTmpDir;
        CGlobal::g_oldZQOXUDir = QDir(sandbox->path(QStringLiteral("opt/zq/zqoxu")));
        CGlobal::g_engineTmpDir = QDir(sandbox->path(QStringLiteral("var/tmp/oxu")));
    }
    void TearDown() override
    {
        CGlobal::g_oldZQOXUDir = savedOld;
        CGlobal::g_engineTmpDir = savedWork;
        NamespacesTest::TearDown();
    }
    // A staging folder of the program's own with two entries in it.
    void makeStaged(const QString& path)
    {
        // An ASSERT in a helper leaves only the helper, and the calling test goes on. On success
        // the folder has two top-level entries, the marker from prepare() and x64. The file
        // engine.bin lies a level deeper and is not counted by entries(), hence the 2 in the tests
        // for an untouched folder.
        ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(path));
        QDir().mkpath(path + QStringLiteral("/x64"));
        QFile f(path + QStringLiteral("/x64/engine.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("engine");
        f.close();
    }
    QStringList entries(const QString& path)
    {
        // Hidden entries are listed too, so a dot-named leftover cannot go unnoticed. The listing
        // does not go into subfolders.
        return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // Runs one executor over a fresh interface; returns its result and output.
    int run(bool internal, bool kestrel, QString& printed)
    {
        // The executor is built before the capture starts, so the printed text holds only what
        // execute() writes. The capture is ended on each run, since gtest allows one stdout
        // capture at a time.
        CClearStagingDirectoryCommandExecutor clear(false, false, make(), internal, kestrel);
        ::testing::internal::CaptureStdout();
        const int result = clear.execute();
        printed = QString::fromStdString(::testing::internal::GetCapturedStdout());
        return result;
    }

    // SetUp only names this folder in the root resource. It does not exist until a test calls
    // makeStaged on it.
    QString staging;
    QDir savedOld;
    QDir savedWork;
};

}  // namespace

TEST_F(ClearStagingTest, AdmissionDependsOnStateInternalAndManagedFlags)
{
    // Each row gives the expected admission per kind of build. "Staged" is the row that tells a
    // plain command from an internal build: refused for the first, admitted for the second. The
    // mixed spellings show that letter case does not matter to the decision.
    struct Case {
        const char* state;
        bool command;   // internal false, kestrel false
        bool graph;     // internal true, kestrel false
        bool managed;   // kestrel true
    } cases[] = {
        {"Staging", false, false, true},
        {"installing", false, false, true},
        {"INSTALLEDPENDINGREBOOT", false, false, true},
        {"Staged", false, true, true},
        {"staged", false, true, true},
        {"Pending", true, true, true},
        {"Activated", true, true, true},
        {"StageFailed", true, true, true},
        {"Idle", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        seedSettings({{"RequestStatus", c.state}});
        // The message repeats the state as seeded, so the row "installing" expects the lower-case
        // word in the text.
        const QString refusal = QStringLiteral("Current deploy status is %1. Staging directory cannot be cleared in "
                                               "this state\n")
                                    .arg(QLatin1String(c.state));
        // All four flag pairs are tried. Both kestrel pairs use the managed column, because
        // kestrel admits whatever internal says. For "Staged" the four expected answers are false,
        // true, true, true.
        const struct {
            bool internal, kestrel, allowed;
        } builds[] = {{false, false, c.command}, {true, false, c.graph}, {false, true, c.managed},
                      {true, true, c.managed}};
        for (const auto& b : builds) {
            CClearStagingDirectoryCommandExecutor clear(false, false, make(), b.internal, b.kestrel);
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(b.allowed, clear.isCommandAllowed()) << b.internal << b.kestrel;
            // An admitted check prints nothing. The captured text is fetched in either case, which
            // also ends the capture before the next pass starts one.
            EXPECT_EQ(b.allowed ? QString() : refusal, QString::fromStdString(::testing::internal::GetCapturedStdout()));
        }
    }
}

TEST_F(ClearStagingTest, ClearsTheOwnFolderKeepsItsMarkerAndRefusesOthers)
{
    makeStaged(staging);
    QString printed;
    EXPECT_EQ(0, run(false, false, printed));
    EXPECT_EQ("Cleared Staging directory\n", printed);
    // x64 and its file are gone but the marker stays. It has to, because a folder without it is
    // refused, as the next part shows.
    EXPECT_EQ(QStringList{CStagingFolder::markerName()}, entries(staging));

    // A folder without the marker is not the program's: nothing is removed.
    const QString foreign = sandbox->path(QStringLiteral("home/user"));
    QDir().mkpath(foreign);
    QFile keep(foreign + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    seedRoot({{"StagingDirectory", foreign}});
    EXPECT_EQ(RC_FAILURE, run(false, false, printed));
    EXPECT_EQ("Failed to clear staging directory\n", printed);
    EXPECT_EQ(QStringList{"notes.txt"}, entries(foreign));

    // Nothing to clear counts as done.
    const QString missing = sandbox->path(QStringLiteral("nowhere/stagingdirectory"));
    seedRoot({{"StagingDirectory", missing}});
    EXPECT_EQ(0, run(false, false, printed));
    EXPECT_EQ(QStringLiteral("Clear staging: Staging directory %1 does not exist\n").arg(missing), printed);
}

TEST_F(ClearStagingTest, ARefusedRunTouchesNothing)
{
    makeStaged(staging);
    seedSettings({{"RequestStatus", "Installing"}});
    // The mark is taken after the seeding, so that only requests made by the run itself are
    // counted.
    const int from = mark();
    QString printed;
    EXPECT_EQ(RC_FAILURE, run(false, false, printed));
    EXPECT_EQ(2, entries(staging).size());
    EXPECT_EQ(0, count("PATCH", paths::root, from));
    EXPECT_EQ(0, count("PUT", paths::root, from));
}

TEST_F(ClearStagingTest, TheOldInstallPlaceMovesToTheWorkFolderAlsoInTheSharedCache)
{
    // Neither of these two folders is created at first, so the first run can show only the move of
    // the setting.
    const QString oldPath = CGlobal::g_oldZQOXUDir.absoluteFilePath(QStringLiteral("stagingdirectory"));
    const QString newPath = CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("stagingdirectory"));
    seedRoot({{"StagingDirectory", oldPath}});
    CRISInterface& shared = make();
    // This read puts the old path into the shared interface before the run. Without it the last
    // check on that interface could pass by a first read of the new value and would prove nothing
    // about its cache.
    EXPECT_EQ(oldPath, shared.getString("ZQOXU", "StagingDirectory"));
    CClearStagingDirectoryCommandExecutor clear(false, false, shared, false, false);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(0, clear.execute());
    // The message names the new path, so the setting is replaced before the folder is looked for.
    EXPECT_EQ(QStringLiteral("Clear staging: Staging directory %1 does not exist\n").arg(newPath),
              QString::fromStdString(::testing::internal::GetCapturedStdout()));
    EXPECT_EQ(newPath, resource(paths::root).value("StagingDirectory").toString());
    EXPECT_EQ(newPath, shared.getString("ZQOXU", "StagingDirectory"));

    // The work folder's staging folder, once made, is cleared on the next run.
    makeStaged(newPath);
    QString printed;
    EXPECT_EQ(0, run(false, false, printed));
    EXPECT_EQ("Cleared Staging directory\n", printed);
}

// Names in other letter case are other folders on this host: the setting
// stays, and the work folder's staging folder is not emptied in their stead.
TEST_F(ClearStagingTest, AFolderNamedLikeTheOldInstallPlaceInOtherCaseStaysWhereItIs)
{
    const QString oldPath = CGlobal::g_oldZQOXUDir.absoluteFilePath(QStringLiteral("stagingdirectory"));
    const QString newPath = CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("stagingdirectory"));
    // The work folder's staging folder is filled as a witness. If a path in other case were taken
    // for the old install place, the run would clear this folder and its two entries would shrink
    // to the marker.
    makeStaged(newPath);
    // Same parent as the old path, and only the last name differs in case.
    const QString sibling = QFileInfo(oldPath).path() + QStringLiteral("/StagingDirectory");
    makeStaged(sibling);
    struct Case {
        QString path;
        QString printed;
    };
    const Case cases[] = {
        {sibling, QStringLiteral("Cleared Staging directory\n")},
        {oldPath.toUpper(),
         QStringLiteral("Clear staging: Staging directory %1 does not exist\n").arg(oldPath.toUpper())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        seedRoot({{"StagingDirectory", c.path}});
        QString printed;
        EXPECT_EQ(0, run(false, false, printed));
        EXPECT_EQ(c.printed, printed);
        EXPECT_EQ(c.path, resource(paths::root).value("StagingDirectory").toString());
        EXPECT_EQ(2, entries(newPath).size()) << "the work folder's staging folder is not emptied";
    }
    // The first case cleared this folder down to its marker. The second case, the whole path in
    // upper case, names a folder that does not exist.
    EXPECT_EQ(QStringList{CStagingFolder::markerName()}, entries(sibling));
}

// Where the file system ignores letter case, the old install place named in
// other case is that place: the setting moves to the work folder's staging
// folder, which is cleared, and the old folder is left as it is.
TEST_F(ClearStagingTest, OnAFileSystemIgnoringCaseTheOldInstallPlaceInOtherCaseIsMovedFrom)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a file system";
    CaseFoldMount mount(sandbox->path(QStringLiteral("casefold")), sandbox->path(QStringLiteral("ci")));
    ASSERT_TRUE(mount.ok()) << qPrintable(mount.error());
    // The old install place now lies on the mount while the work folder stays outside it. TearDown
    // puts back the value saved in SetUp.
    CGlobal::g_oldZQOXUDir = QDir(sandbox->path(QStringLiteral("ci/zq/zqoxu")));
    const QString oldPath = CGlobal::g_oldZQOXUDir.absoluteFilePath(QStringLiteral("stagingdirectory"));
    const QString newPath = CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("stagingdirectory"));
    makeStaged(oldPath);
    makeStaged(newPath);
    const QString otherCase = sandbox->path(QStringLiteral("ci/ZQ/ZQOXU/StagingDirectory"));
    // Seeing the two entries of the old folder through the other spelling proves that both names
    // reach one folder. Without that the checks below would say nothing about case.
    ASSERT_EQ(2, entries(otherCase).size()) << "the mount ignores case";
    seedRoot({{"StagingDirectory", otherCase}});
    QString printed;
    EXPECT_EQ(0, run(false, false, printed));
    EXPECT_EQ("Cleared Staging directory\n", printed);
    EXPECT_EQ(newPath, resource(paths::root).value("StagingDirectory").toString());
    EXPECT_EQ(QStringList{CStagingFolder::markerName()}, entries(newPath));
    EXPECT_EQ(2, entries(oldPath).size()) << "the old install place is not emptied";
}

TEST_F(ClearStagingTest, AGraphsStepJudgesTheStateCachedWhenItWasBuilt)
{
    makeStaged(staging);
    seedSettings({{"RequestStatus", "Pending"}});
    CRISInterface& shared = make();
    // The value is dropped on purpose: the call is there to have "Pending" cached before the step
    // is built from this interface.
    shared.getString("Settings", "RequestStatus");
    CClearStagingDirectoryCommandExecutor step(true, true, shared, true, false);
    // The shared interface moves on; the step's copy does not.
    ASSERT_EQ(0, shared.setString("Settings", "RequestStatus", "Staging"));
    // "Staging" is refused even for an internal build without kestrel, so a step that looked at
    // the new state would answer false here.
    EXPECT_TRUE(step.isCommandAllowed());
    EXPECT_EQ(0, step.execute());
    EXPECT_EQ(1, entries(staging).size());
}

TEST_F(ClearStagingTest, AMarkedFolderBelowAnotherUsersFolderIsNotCleared)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "plays another user with chown";
    makeStaged(staging);
    // The folder above changes hands (or another user made it first).
    ASSERT_EQ(0, ::chown(QFile::encodeName(sandbox->path(QStringLiteral("work"))).constData(), 65534, 65534));
    QString printed;
    // The folder still has its marker and its own owner. Only the folder above it differs from the
    // ordinary case, so that alone brings the refusal.
    EXPECT_EQ(RC_FAILURE, run(false, false, printed));
    EXPECT_EQ("Failed to clear staging directory\n", printed);
    EXPECT_EQ(2, entries(staging).size()) << "nothing removed";
    // With the owner put back and nothing else changed, the same call succeeds.
    ASSERT_EQ(0, ::chown(QFile::encodeName(sandbox->path(QStringLiteral("work"))).constData(), 0, 0));
    EXPECT_EQ(0, run(false, false, printed));
}
