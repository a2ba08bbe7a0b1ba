// The deploy command's admission: the operation mode against the environment
// (compared exactly), the request states with and without reboot after
// deploy, a running engine, and the results of a refused run.
#include "tests/src/update/test_deploy_fixture.h"

#include <gtest/gtest.h>

using namespace oxutest;

// Checks when the deploy command is admitted and what a refused run leaves behind. Each case seeds
// the settings and the running-engine flag first and only then builds the command, so that it
// meets the seeded state. The first test asks isCommandAllowed() alone and compares its whole
// output, the second runs the command and looks at the result, the recorded ids and the states
// written, and the third sets real processes beside the check.
TEST_F(DeployTest, AdmissionFollowsModeEnvironmentStateAndRunningEngine)
{
    // "offline" is the environment the command is built for, while "mode" is the stored
    // OperationMode. The two must agree: "offline" in lower case passes in the online environment
    // and is refused in the offline one, since it does not count as "Offline". With
    // rebootAfterDeploy, InstalledPendingReboot is admitted as well, but Installing stays refused.
    // The last row has an admitted state, so its refusal comes from the engine alone.
    const struct Case {
        bool offline;
        bool rebootAfterDeploy;
        const char* mode;
        const char* state;
        bool engineRunning;
        bool allowed;
        const char* printed;
    } cases[] = {
        {false, false, "Online", "Pending", false, true, ""},
        {false, false, "Online", "staged", false, true, ""},
        {false, false, "Online", "SCHEDULED", false, true, ""},
        {false, false, "Online", "InstalledPendingReboot", false, false,
         "Current deploy status is InstalledPendingReboot. Deployment not allowed\n"},
        {false, true, "Online", "installedpendingreboot", false, true, ""},
        {false, true, "Online", "Installing", false, false, "Current deploy status is Installing. Deployment not allowed\n"},
        {false, false, "Online", "Activated", false, false, "Current deploy status is Activated. Deployment not allowed\n"},
        {false, false, "Online", "StageFailed", false, false,
         "Current deploy status is StageFailed. Deployment not allowed\n"},
        // A refused state is shown as written.
        {false, true, "Online", "installing", false, false,
         "Current deploy status is installing. Deployment not allowed\n"},
        {false, false, "Offline", "Staged", false, false,
         "Mode is recognised as Offline, but the Environment is Online. Command will not proceed\n"},
        // Only the exact word counts as offline.
        {false, false, "offline", "Staged", false, true, ""},
        {true, false, "offline", "Staged", false, false,
         "Mode is recognised as Online but Environment is Offline. Command will not proceed\n"},
        {true, false, "Offline", "Staged", false, true, ""},
        {false, false, "Online", "Staged", true, false, "An instance of PUX is already running. Deployment not allowed\n"},
        {false, true, "Online", "InstalledPendingReboot", true, false,
         "An instance of PUX is already running. Deployment not allowed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.state + (c.offline ? " offline" : "") +
                     (c.rebootAfterDeploy ? " reboot" : "") + (c.engineRunning ? " engine" : ""));
        seedSettings({{"RequestStatus", c.state}, {"OperationMode", c.mode}});
        // Verify is set again on each pass, because the admitted offline case turns it into
        // noVerify and the next case would otherwise start from that.
        patchResource(paths::root, QJsonObject{{"Verify", "autoVerify"}});
        setEngineRunning(c.engineRunning);
        CInstallCommandExecutor& d = makeDeploy(c.offline, c.rebootAfterDeploy);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(c.allowed, d.isCommandAllowed());
        EXPECT_EQ(c.printed, ::testing::internal::GetCapturedStdout());
        // The offline environment never verifies after a reboot.
        const bool offlineAdmittedMode = c.offline && QLatin1String(c.mode) == QLatin1String("Offline");
        EXPECT_EQ(offlineAdmittedMode ? "noVerify" : "autoVerify", rootDoc().value("Verify").toString());
    }
}

TEST_F(DeployTest, ARefusedDeployReturns49WhileAnEngineRunsElse14AndWritesNoState)
{
    // The two rows with "Installing" differ only in the engine, and so do their results: the
    // running-instance code with one id, or the not-allowed code with no id.
    const struct Case {
        const char* state;
        bool engineRunning;
        int result;
        QStringList ids;
    } cases[] = {
        // The running engine decides the result even when the state refused.
        {"Installing", true, RC_PUX_RUNNING_INSTANCE_FOUND, {"OXU.2.5.0.PuxRunningInstanceFound"}},
        {"Staged", true, RC_PUX_RUNNING_INSTANCE_FOUND, {"OXU.2.5.0.PuxRunningInstanceFound"}},
        {"Installing", false, RC_COMMAND_NOT_ALLOWED, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.engineRunning ? " engine" : ""));
        seedSettings({{"RequestStatus", c.state}});
        setEngineRunning(c.engineRunning);
        CInstallCommandExecutor& d = makeDeploy();
        // Taken after the seeding, so the states seeded above are not mistaken for states written
        // by the run.
        const int from = begin();
        EXPECT_EQ(c.result, run(d));
        EXPECT_TRUE(statesWritten(from).isEmpty());
        EXPECT_EQ(c.ids, additionalIds());
        // The refusal comes before any deploy work: no step is recorded and no deploy run is
        // counted.
        EXPECT_TRUE(order.isEmpty());
        EXPECT_EQ(0, deployRuns());
    }
}

TEST_F(DeployTest, AnotherUsersProcessNamedLikeTheEngineDoesNotBlockTheDeploy)
{
    seedSettings({{"RequestStatus", "Staged"}, {"OperationMode", "Online"}});
    patchResource(paths::root, QJsonObject{{"Verify", "autoVerify"}});
    // Both processes get the same folder and the engine's name, so only the owner differs between
    // the passes.
    const QString installed = CHostSettings::text(HostKey::InstallFolder) + QStringLiteral("/x64");
    for (const uid_t uid : {uid_t(65534), uid_t(0)}) {
        SCOPED_TRACE(uid);
        EngineLookAlike process(installed, QStringLiteral("pux_service_x64"), uid);
        // A process that did not start would let the first pass succeed without testing anything.
        ASSERT_GT(process.pid(), 0);
        ::testing::internal::CaptureStdout();
        // The process of uid 65534 leaves the deploy allowed, and the one of uid 0 blocks it. The
        // second pass shows that the look-alike is close enough to be taken for the engine when
        // the owner fits.
        EXPECT_EQ(uid != 0, makeDeploy().isCommandAllowed());
        ::testing::internal::GetCapturedStdout();
    }
}
