// The deploy sequence before the engine's result: staging when the request
// still needs it, the checks of the staging folder, the staged files and the
// engine, the old reports, and the settings backup around the engine run.
#include "tests/src/update/test_deploy_fixture.h"
#include "tests/support/bind_mount.h"
#include "tests/support/casefold_mount.h"

#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace oxutest;

// Takes the deploy through the steps that lie before and around the engine's run and checks that a
// failure at one of them keeps the engine from starting. A request that still needs it is staged
// first; then Installing is written, and only after that are the staging folder, its files,
// signatures and engine version judged. A failed check therefore shows as Installing followed by
// InstallFailed, whereas a failed stage never reaches Installing. Most tests arrange the simulated
// records and the staging tree, create the deploy, mark the request log and then run it.
TEST_F(DeployTest, ARequestStillToBeStagedIsStagedFirst)
{
    const struct Case {
        const char* state;
        QJsonArray additional;
        bool staged;
    } cases[] = {
        {"Pending", {}, true},
        {"Staged", {}, false},
        {"Scheduled", {}, false},
        {"Scheduled", {QJsonObject{{"MessageID", "oxu.2.5.0.retrystageatscheduletime"}}}, true},
        {"Scheduled", {QJsonObject{{"MessageID", "OXU.2.5.0.ScheduleMissed"}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        seedSettings({{"RequestStatus", c.state}, {"AdditionalMessageIDs", c.additional}});
        engineResult(2);
        CInstallCommandExecutor& d = makeDeploy();
        // The stage leaves the request staged, as the real one does.
        stage->action = [this] { ris->setString(ZQTOOLS_SETTINGS_NS, "RequestStatus", "Staged"); };
        const int from = begin();
        EXPECT_EQ(RC_SUCCESS, run(d));
        EXPECT_EQ(c.staged ? QStringList({"stage", "verify"}) : QStringList{"verify"}, order);
        const QStringList afterStage{"Installing", "Activating", "Activated"};
        EXPECT_EQ(c.staged ? QStringList{"Staged"} + afterStage : afterStage, statesWritten(from));
        // Progress 111 is posted only for a stage.
        bool accepted = false;
        for (const QJsonObject& b : bodies("PATCH", paths::settings, from))
            accepted = accepted || QJsonDocument(b).toJson().contains("PendingRequestAccepted");
        EXPECT_EQ(c.staged, accepted);
    }
}

// The stage's own result is what the deploy returns, whether or not it adds a text of its own: 44
// and 16 are explained on the console, 33 and 2 pass in silence. What stops the deploy is that the
// request is not Staged afterwards, so even the 33 of a successful stage goes no further.
TEST_F(DeployTest, AStageThatDidNotLeaveTheRequestStagedEndsTheDeploy)
{
    const struct Case {
        int stageResult;
        const char* stageState;
        const char* printed;
    } cases[] = {
        {44, "StageFailed", "Staging failed; could not proceed to deploy\n"},
        {16, "Pending", "Staging failed; could not proceed to deploy\n"},
        // Nothing applicable: the stage activated the request itself.
        {33, "Activated", ""},
        {2, "StageFailed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stageResult);
        seedSettings({{"RequestStatus", "Pending"}});
        engineResult(2);
        CInstallCommandExecutor& d = makeDeploy();
        stage->answer = c.stageResult;
        const QString stageState = c.stageState;
        // The action runs inside execute(), when the stage step is called, so the state changes at
        // the point where a real stage would change it.
        stage->action = [this, stageState] { ris->setString(ZQTOOLS_SETTINGS_NS, "RequestStatus", stageState); };
        const int from = begin();
        EXPECT_EQ(c.stageResult, run(d));
        EXPECT_EQ(c.printed, printed);
        EXPECT_FALSE(statesWritten(from).contains("Installing"));
        EXPECT_EQ(QStringList{"stage"}, order);
        EXPECT_EQ(0, deployRuns());
    }
}

// Each case breaks one thing in an otherwise valid setup, so the code, message id and text can be
// traced to that one cause. All of them end as InstallFailed without an engine run.
TEST_F(DeployTest, FailuresBeforeTheEngineRunFailTheRequestWithTheirCodes)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int result;
        const char* messageId;
        // Only ids with the OXU.2.5.0. prefix are compared; among these cases just the refusals of
        // the staging folder add one, with the folder's path in parentheses.
        QStringList extra;
        // The text that follows the baseline line, which every case prints first.
        QString printed;
    };
    // Declared outside the case list because the lambda that fills it runs later, in the loop, and
    // the mount must last until that case's deploy is over.
    std::unique_ptr<oxutest::BindMount> mount;
    std::vector<Case> cases = {
        {"staging folder missing", [this] { QDir(staging).removeRecursively(); }, 50,
         "StagingDirectoryValidationFailed",
         {"OXU.2.5.0.StagingDirectoryValidationFailedDetail(" + staging + ")"},
         "Staging directory does not exists; deploy failed\n"},
        {"a named pipe beside the engine",
         [this] { ASSERT_EQ(0, ::mkfifo(QFile::encodeName(staging + "/x64/zqpux_bin_x64.pipe").constData(), 0600)); },
         50, "StagingDirectoryValidationFailed",
         {"OXU.2.5.0.StagingDirectoryValidationFailedDetail(" + staging + ")"},
         "Staging directory cannot be used (the staging directory holds a link, pipe, device, socket or a file "
         "another user owns or can write); deploy failed\n"},
        {"the engine a link to a program elsewhere",
         [this] {
             // The engine's file is moved out and a link left under its name. The program can
             // still be reached through it, so the refusal is about the link and not about a
             // missing file.
             const QString engine = staging + "/x64/zqpux_bin_x64";
             ASSERT_TRUE(QFile::rename(engine, sandbox->path("elsewhere_bin")));
             ASSERT_TRUE(QFile::link(sandbox->path("elsewhere_bin"), engine));
         },
         50, "StagingDirectoryValidationFailed",
         {"OXU.2.5.0.StagingDirectoryValidationFailedDetail(" + staging + ")"},
         "Staging directory cannot be used (the staging directory holds a link, pipe, device, socket or a file "
         "another user owns or can write); deploy failed\n"},
        {"the staging folder open to others",
         [this] { ASSERT_EQ(0, ::chmod(QFile::encodeName(staging).constData(), 0777)); }, 50,
         "StagingDirectoryValidationFailed", {"OXU.2.5.0.StagingDirectoryValidationFailedDetail(" + staging + ")"},
         "Staging directory cannot be used (the staging directory is a shared folder (sticky, setgid or writable by "
         "others)); deploy failed\n"},
        {"the staging folder remade without the marker",
         [this] {
             QDir(staging).removeRecursively();
             oxutest::layOutStagingTree(staging, "standard", QString(), false);
             // Closed permissions keep the shared-folder refusal out of the way, so that the
             // absent marker is what gets reported.
             ASSERT_EQ(0, ::chmod(QFile::encodeName(staging).constData(), 0700));
         },
         50, "StagingDirectoryValidationFailed",
         {"OXU.2.5.0.StagingDirectoryValidationFailedDetail(" + staging + ")"},
         "Staging directory cannot be used (the staging directory does not carry the OXU marker); deploy failed\n"},
        {"engine file missing", [this] { QFile::remove(staging + "/x64/zqpux_service_x64"); }, 78,
         "InstallFailedDueToMissingFiles", {},
         "Deployment failed due to missing PUX files/components in the staging directory\n"},
        {"staged component missing",
         [this] {
             // Lists a component without writing its file, which leaves the inventory and the
             // staging folder in disagreement.
             setInventory({"gone.rpm"}, false);
         },
         78, "InstallFailedDueToMissingFiles", {},
         "Deployment failed due to missing PUX files/components in the staging directory\n"},
        {"engine signature", [this] { security->engineResult = 1; }, 72, "PUXSecurityVerficationFailed", {},
         "Signature verification of staged files failed; Deploy Failed\n"},
        {"component signature", [this] { security->componentsResult = 1; }, 72, "PUXSecurityVerficationFailed", {},
         "Signature verification of staged files failed; Deploy Failed\n"},
        {"engine too old", [this] { engineResult(2, "version=Puxware 7.3\n"); }, 48, "ZQPUXVersionMismatch", {},
         "Version of PUX in the baseline ISO is lower than 7.4; Deploy Failed\n"},
        {"install-details report not removable",
         [] {
             // A folder in the report's place cannot be removed as a file.
             QDir().mkpath(CZQPUXAdapter::getPathToInstallDetailsXML(false) + "/keep");
         },
         47, "ZQPUXDeploymentFailed", {}, "Deployment Failed\n"},
    };
    // Mounting needs root, so for other users this case is left out and the remaining ones still
    // run.
    if (::geteuid() == 0)
        cases.push_back({"a tmpfs mounted inside",
                         [this, &mount] {
                             mount = oxutest::BindMount::tmpfs(staging + "/x64/mounted");
                             ASSERT_TRUE(mount->mounted());
                         },
                         50, "StagingDirectoryValidationFailed",
                         {"OXU.2.5.0.StagingDirectoryValidationFailedDetail(" + staging + ")"},
                         "Staging directory cannot be used (the staging directory holds a mount at " + staging +
                             "/x64/mounted); deploy failed\n"});
    // A file system whose daemon died answers every look with an error: what
    // lies there cannot be told, so the folder is not used.
    std::unique_ptr<oxutest::CaseFoldMount> gone;
    if (::geteuid() == 0)
        cases.push_back({"a FUSE mount inside whose daemon died",
                         [this, &gone] {
                             // The mount has to work first and lose its daemon afterwards: it then
                             // stays in the tree, but looking at it fails with the error quoted in
                             // the expected text.
                             gone = std::make_unique<oxutest::CaseFoldMount>(sandbox->path("fusebacking"),
                                                                             staging + "/x64/fz");
                             ASSERT_TRUE(gone->ok()) << gone->error().toStdString();
                             ASSERT_TRUE(gone->killDaemon());
                         },
                         50, "StagingDirectoryValidationFailed",
                         {"OXU.2.5.0.StagingDirectoryValidationFailedDetail(" + staging + ")"},
                         "Staging directory cannot be used (the staging directory holds an entry that cannot be "
                         "read at " + staging + "/x64/fz (Transport endpoint is not connected)); deploy failed\n"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedSettings({{"RequestStatus", "Staged"}, {"UriBaselineVersion", "2026.12.0"}});
        QDir(staging).removeRecursively();  // each case on a fresh tree
        makeTree(false);
        // Comes before arrange(), because the case with the old engine writes a scenario of its
        // own over this one.
        engineResult(2);
        QFile::remove(recordFile());
        // Has to follow makeTree, since a.rpm is written into the staging folder that was just
        // rebuilt.
        setInventory({"a.rpm"});
        *security = FakeSecurityUtility();
        // Runs last of the preparations; any of the resets above would undo the damage it does.
        c.arrange();
        CInstallCommandExecutor& d = makeDeploy();
        const int from = begin();
        EXPECT_EQ(c.result, run(d));
        EXPECT_EQ(QStringList({"Installing", "InstallFailed"}), statesWritten(from));
        EXPECT_EQ(c.messageId, messageId());
        EXPECT_EQ(c.extra, additionalIds().filter("OXU.2.5.0."));
        EXPECT_EQ(QString("Deploying using baseline 2026.12.0\n") + c.printed, printed);
        EXPECT_EQ(0, deployRuns());
        EXPECT_TRUE(order.isEmpty());
        // Clears the folder that one case puts in the report's place; left there, it would make
        // every later deploy fail on the old report.
        QDir(CZQPUXAdapter::getPathToInstallDetailsXML(false)).removeRecursively();
        // Both mounts lie inside the staging folder and are given up here, before the next pass
        // deletes and rebuilds that tree.
        mount.reset();
        gone.reset();
    }
}

// The exact list also fixes the order, the engine before the components. The same security object
// serves both deploys, so its notes are cleared in between.
TEST_F(DeployTest, TheStagedFilesAreVerifiedAgainBeforeTheEngineRunsFromThem)
{
    engineResult(2);
    EXPECT_EQ(RC_SUCCESS, run(makeDeploy()));
    EXPECT_EQ(QStringList({"engine " + staging, "components " + staging}), security->asked);

    // Offline bundles carry no component signatures; the engine is still checked.
    seedSettings({{"RequestStatus", "Staged"}, {"OperationMode", "Offline"}});
    security->asked.clear();
    EXPECT_EQ(0, run(makeDeploy(true)));
    EXPECT_EQ(QStringList{"engine " + staging}, security->asked);
}

// Calls the handler directly with a code it has no special answer for. It returns RC_FAILURE and
// writes no state, so unlike the known failures this one does not become InstallFailed.
TEST_F(DeployTest, AnUnknownVersionCheckResultReturns1AndLeavesTheRequestInstalling)
{
    makeDeploy();
    seedSettings({{"RequestStatus", "Installing"}});
    EXPECT_EQ(RC_FAILURE, deploy->handlePUXCheckErrors(RC_FILE_COPY_ERROR));
    EXPECT_EQ("Installing", state());
}

// The backup is gone by the time run() returns, so its existence can only be observed while the
// engine is working. With a run of 600 ms and a look every 10 ms, the watcher has some sixty
// chances to see it.
TEST_F(DeployTest, TheSettingsBackupLivesExactlyAsLongAsTheEngineRun)
{
    // A long engine run, watched from a second thread.
    engineResult(2, "run_ms=600\n");
    CInstallCommandExecutor& d = makeDeploy();
    // Both flags are shared between the two threads, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<bool> seen{false};
    // The path is looked up before the thread starts, so the watcher only touches the file system
    // and the two flags.
    const QString backup = backupFile();
    std::thread watcher([&] {
        while (!done) {
            // Once true it stays true, so the later removal of the backup does not erase the
            // sighting.
            seen = seen || QFileInfo::exists(backup);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const int result = run(d);
    // Must be set before the join, which would otherwise wait for a loop that never ends.
    done = true;
    watcher.join();
    EXPECT_EQ(RC_SUCCESS, result);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(QFileInfo::exists(backup));
}

TEST_F(DeployTest, EngineDatabaseCachesGoOnlyWithAStagedCatalogue)
{
    const QString cache = CHostSettings::text(HostKey::EngineWorkFolder) + "/db/zqpuxdb.pdb-wal";
    // The order matters: the staging folder is not rebuilt between the passes, so a catalogue
    // written in the first would still lie there in the second.
    for (bool catalogue : {false, true}) {
        SCOPED_TRACE(catalogue);
        seedSettings({{"RequestStatus", "Staged"}});
        // Written anew in each pass, so that its absence afterwards can only come from this
        // deploy.
        writeFile(cache, "wal");
        if (catalogue)
            writeFile(staging + "/db/BaselineDB.pdb", "db");
        engineResult(2);
        EXPECT_EQ(RC_SUCCESS, run(makeDeploy()));
        EXPECT_EQ(!catalogue, QFileInfo::exists(cache));
    }
}

TEST_F(DeployTest, EngineLogsAreGatheredAfterADeployOnlyWhenAskedAndFromAVerifiedEngine)
{
    // Gathering needs SaveLogs, an online request and an engine that passed its signature check;
    // each row after the first takes one of these away. The engine result is 5 throughout, so the
    // first row also shows that a failed deploy still gathers its logs.
    const struct Case {
        bool saveLogs;
        bool offline;
        int engineSignature;
        bool gathered;
    } cases[] = {{true, false, 0, true}, {false, false, 0, false}, {true, true, 0, false}, {true, false, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(c.saveLogs).arg(c.offline).arg(c.engineSignature).toStdString());
        // A log file from an earlier row would pass for one gathered now.
        QFile::remove(staging + "/gatherlogs.log");
        seedSettings({{"RequestStatus", "Staged"}, {"SaveLogs", c.saveLogs},
                      {"OperationMode", c.offline ? "Offline" : "Online"}});
        engineResult(5);
        security->engineResult = c.engineSignature;
        const int result = run(makeDeploy(c.offline));
        // A bad signature ends the deploy with 72 before the engine can report its failure; the
        // other rows get as far as result 5 and return 47.
        EXPECT_EQ(c.engineSignature ? 72 : 47, result);
        EXPECT_EQ(c.gathered, QFileInfo::exists(staging + "/gatherlogs.log"));
    }
}

TEST_F(DeployTest, ADirectDeployNeedsOnlyTheEnginesFilesInTheStagingFolder)
{
    // With an ordinary request this listed but absent file would end the deploy with 78;
    // DirectDeploy skips that comparison.
    setInventory({"gone.rpm"}, false);
    seedSettings({{"RequestStatus", "Staged"}, {"DirectDeploy", true}});
    engineResult(2, "install_components=a.rpm\n");
    EXPECT_EQ(RC_SUCCESS, run(makeDeploy()));
    // The inventory is rebuilt from the engine's report alone.
    const QJsonArray components = resource(paths::inventory).value("ComponentInventory").toArray();
    // Stops the test here if the list is empty, since the next line reads its first element.
    ASSERT_EQ(1, components.size());
    EXPECT_EQ("a.rpm", components[0].toObject().value("ComponentFileName").toString());
}

TEST_F(DeployTest, AnInstallingWriteTheProcessorRefusesEndsTheDeployBeforeTheEngine)
{
    engineResult(2);
    CInstallCommandExecutor& d = makeDeploy();
    // Refused only after the setup is complete, so the first write to fail is the deploy's own
    // change to Installing.
    refuse("PATCH", paths::settings);
    // The refused report must not read as a successful deploy.
    EXPECT_EQ(RC_FAILURE, run(d));
    EXPECT_EQ("", printed);
    // The refused write left the stored state alone, and the empty list of questions below shows
    // that the signature checks come after this write.
    EXPECT_EQ("Staged", state());
    EXPECT_EQ(0, deployRuns());
    EXPECT_TRUE(security->asked.isEmpty());
}
