// The stage command's admission: request states, operation mode against the
// environment and a running engine; the queued-update mode and the results
// of a refused run.
#include "tests/src/update/update_fixture.h"

#include "common/src/global.h"
#include "common/src/stagingfolder.h"
#include "tests/support/casefold_mount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace oxutest;

namespace {

// One row holds what is seeded and the two results checked. The printed text is compared whole, so
// an allowed row with "" also demands that nothing is printed.
struct AdmissionCase {
    bool offlineEnvironment;
    const char* mode;
    const char* state;
    bool engineRunning;
    bool allowed;
    const char* printed;
};

}  // namespace

// Each row goes through isCommandAllowed alone, without execute, so the verdict and its message
// are checked apart from the exit code. "pending" and "SCHEDULED" pass like "Pending" and
// "Scheduled", so accepted states match without regard to case, and "OFFLINE" and "offline" show
// the same for the mode.
TEST_F(StageTest, AdmissionFollowsStateModeEnvironmentAndRunningEngine)
{
    const AdmissionCase cases[] = {
        {false, "Online", "Pending", false, true, ""},
        {false, "Online", "pending", false, true, ""},
        {false, "Online", "Staged", false, true, ""},
        {false, "Online", "SCHEDULED", false, true, ""},
        {false, "Online", "StageFailed", false, false, "Current deploy status is StageFailed. Staging not allowed\n"},
        {false, "Online", "Staging", false, false, "Current deploy status is Staging. Staging not allowed\n"},
        {false, "Online", "Installing", false, false, "Current deploy status is Installing. Staging not allowed\n"},
        // A refused state is shown as written.
        {false, "Online", "stagefailed", false, false, "Current deploy status is stagefailed. Staging not allowed\n"},
        {false, "OFFLINE", "Pending", false, false,
         "Mode is recognised as Offline, but the Environment is Online. Command will not proceed\n"},
        {true, "offline", "Pending", false, true, ""},
        {true, "Offline", "Staged", false, true, ""},
        {true, "Online", "Pending", false, false,
         "Mode is recognised as Online but Environment is Offline. Command will not proceed\n"},
        {false, "Online", "Pending", true, false, "An instance of PUX is already running. Staging not allowed\n"},
        {false, "Online", "Scheduled", true, false, "An instance of PUX is already running. Staging not allowed\n"},
        // The mode is judged before the state.
        {false, "Offline", "Installing", false, false,
         "Mode is recognised as Offline, but the Environment is Online. Command will not proceed\n"},
    };
    for (const AdmissionCase& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.state + (c.offlineEnvironment ? " offline" : "")
                     + (c.engineRunning ? " engine" : ""));
        // State and mode are seeded together for each row, so nothing from the row before decides
        // this one.
        seedSettings({{"RequestStatus", c.state}, {"OperationMode", c.mode}});
        setEngineRunning(c.engineRunning);
        // The command is made before the capture starts, so only what isCommandAllowed prints is
        // compared.
        CStageCommandExecutor& s = makeStage(c.offlineEnvironment);
        ::testing::internal::CaptureStdout();
        const bool allowed = s.isCommandAllowed();
        EXPECT_EQ(c.printed, ::testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.allowed, allowed);
    }
}

TEST_F(StageTest, ARefusedRunEndsWith49WhenAnEngineRunsElse14AndWritesNoState)
{
    // Pending is a state that is admitted when no engine runs, so the refusal here can come only
    // from the engine.
    seedSettings({{"RequestStatus", "Pending"}});
    setEngineRunning(true);
    int from = mark();
    // isCommandAllowed says only yes or no; execute must tell the two refusals apart by exit code,
    // this one for an engine and RC_COMMAND_NOT_ALLOWED for a state that does not permit staging.
    EXPECT_EQ(RC_PUX_RUNNING_INSTANCE_FOUND, makeStage().execute());
    EXPECT_EQ(QStringList({"OXU.2.5.0.PuxRunningInstanceFound"}), additionalIds());
    EXPECT_EQ("Pending", settingsDoc().value("RequestStatus").toString());
    // The refusal comes before the clear step: a refused run must not touch the staging folder.
    EXPECT_EQ(0, clear->runs);

    seedSettings({{"RequestStatus", "Installing"}});
    setEngineRunning(false);
    // The mark is taken after the seeding, so the counts below look only at requests made by the
    // run itself.
    from = mark();
    EXPECT_EQ(RC_COMMAND_NOT_ALLOWED, makeStage().execute());
    // Both kinds of write are added up, so a single PUT or PATCH to the settings is enough to fail
    // the test. The check on RequestStatus alone would miss a write of the same value.
    EXPECT_EQ(0, count("PUT", paths::settings, from) + count("PATCH", paths::settings, from));
    EXPECT_EQ("Installing", settingsDoc().value("RequestStatus").toString());
}

// The queued mode passes admission with a Pending request, runs the clear step once and then
// stops. It ends with RC_FAILURE whether the clear worked or not, and leaves the request's state
// unwritten.
TEST_F(StageTest, QueuedModeOnlyClearsTheStagingFolderAndEndsWith1)
{
    for (int clearResult : {0, 1}) {
        SCOPED_TRACE(clearResult);
        seedSettings({{"RequestStatus", "Pending"}});
        // The second argument switches the queued mode on and the third is the result the clear
        // step reports, 0 for success and 1 for failure.
        CStageCommandExecutor& s = makeStage(false, true, clearResult);
        const int from = mark();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(RC_FAILURE, s.execute());
        const std::string out = ::testing::internal::GetCapturedStdout();
        // With clearResult 1 the failure line comes first and the queued-mode line follows; with 0
        // only the queued-mode line is printed. A failed clear is thus reported but does not cut
        // the run short.
        EXPECT_EQ(std::string(clearResult ? "Failed to clear staging directory\n" : "")
                      + "Kel queued updates mode is enabled, staging operation is not required\n",
                  out);
        // One run is expected in the second pass as well, so the count has to start afresh for
        // each pass rather than add up.
        EXPECT_EQ(1, clear->runs);
        EXPECT_EQ(0, count("PUT", paths::settings, from) + count("PATCH", paths::settings, from));
    }
}

// The older version's staging folder is the clear step's to move away from,
// under whichever name reaches it: where the file system ignores case, the
// name in other case is that folder too. Where names differ by case, such a
// folder is another and is adopted before the clear as any other.
TEST_F(StageTest, OnlyTheOlderVersionsOwnStagingFolderIsLeftUnadoptedForTheClearStep)
{
    // The old place is a global that other tests share. Restoring it in a destructor also covers
    // the early return of a failed ASSERT.
    struct OldPlace {
        QDir saved = CGlobal::g_oldZQOXUDir;
        ~OldPlace() { CGlobal::g_oldZQOXUDir = saved; }
    } restore;
    // Declared outside the loop so that the mount lasts for all rows. It stays null without root
    // rights, and the row that needs it is then skipped.
    std::unique_ptr<CaseFoldMount> mount;
    if (::geteuid() == 0) {
        mount = std::make_unique<CaseFoldMount>(sandbox->path(QStringLiteral("casefold")),
                                                sandbox->path(QStringLiteral("ci")));
        ASSERT_TRUE(mount->ok()) << qPrintable(mount->error());
    }
    struct Case {
        const char* oldPlace;  // below the sandbox
        const char* setting;   // below the old place
        bool adopted;
        bool ignoringCase;
    };
    // The last row reaches the old folder by another spelling: below ci, "zq/zqoxu" with
    // "../../ZQ/ZQOXU/StagingDirectory" becomes "ZQ/ZQOXU/StagingDirectory". The second row
    // differs in case too, but on the sandbox's own file system, where it names another folder and
    // is adopted.
    const Case cases[] = {
        {"opt/zq/zqoxu", "stagingdirectory", false, false},
        {"opt/zq/zqoxu", "StagingDirectory", true, false},
        {"ci/zq/zqoxu", "../../ZQ/ZQOXU/StagingDirectory", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        if (c.ignoringCase && !mount)
            continue;
        CGlobal::g_oldZQOXUDir = QDir(sandbox->path(QLatin1String(c.oldPlace)));
        const QString oldPath = CGlobal::g_oldZQOXUDir.absoluteFilePath(QStringLiteral("stagingdirectory"));
        // The path is cleaned so that the "../.." of the last row is resolved before the folder is
        // made and the path is stored as the setting.
        const QString setting = QDir::cleanPath(CGlobal::g_oldZQOXUDir.absoluteFilePath(QLatin1String(c.setting)));
        // Ours, empty, without the marker.
        ASSERT_TRUE(QDir().mkpath(setting));
        // The mode is set explicitly because the one mkpath gives depends on the umask.
        ASSERT_EQ(0, ::chmod(QFile::encodeName(setting).constData(), 0700));
        if (c.ignoringCase) {
            // Only the differently spelled path was created, so finding the old path proves that
            // both names lead to one folder. Without this the row would not test what it claims.
            ASSERT_TRUE(QFileInfo(oldPath).isDir()) << "the mount ignores case";
        }
        seedRoot({{"StagingDirectory", setting}});
        seedSettings({{"RequestStatus", "Pending"}});
        // The queued mode ends right after the clear step, which is as far as this test needs to
        // go.
        CStageCommandExecutor& s = makeStage(false, true);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(RC_FAILURE, s.execute());
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(1, clear->runs);
        // The folder starts without the marker, so a marker found now was put there by the run and
        // shows the adoption.
        EXPECT_EQ(c.adopted, CStagingFolder::hasMarker(setting));
    }
}

TEST_F(StageTest, OnlyOurOwnEngineServiceBlocksTheStage)
{
    // State and mode are both acceptable, which leaves the look-alike process as the only thing
    // that can block.
    seedSettings({{"RequestStatus", "Pending"}, {"OperationMode", "Online"}});
    const QString installed = CHostSettings::text(HostKey::InstallFolder) + QStringLiteral("/x64");
    struct Case {
        const char* name;
        uid_t uid;
        EngineLookAlike::Kind kind;
        bool blocks;
    };
    const Case cases[] = {
        {"root's engine program", 0, EngineLookAlike::Kind::OwnProgram, true},
        {"another user's program of the engine's name", 65534, EngineLookAlike::Kind::OwnProgram, false},
        {"a shell whose command line names the engine", 0, EngineLookAlike::Kind::NameOnlyInCommandLine, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The object lives for one pass only. A root engine left over from the first row would
        // block the other two, which expect to be let through.
        EngineLookAlike process(installed, QStringLiteral("pux_service_x64"), c.uid, c.kind);
        // Without a live process the two rows that must not block would pass with nothing to be
        // mistaken for the engine.
        ASSERT_GT(process.pid(), 0);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(!c.blocks, makeStage().isCommandAllowed());
        ::testing::internal::GetCapturedStdout();
    }
}
