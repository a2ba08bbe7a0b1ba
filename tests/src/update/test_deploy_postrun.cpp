// What follows the engine's deploy run: the request's end state by the engine
// result and the environment, the verify and reboot steps, the failed deploy
// with its message ids, the time-out, and writes the console refused.
#include "tests/src/update/test_deploy_fixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace oxutest;

namespace {

struct OutcomeCase {
    int engine;
    bool offline;
    QStringList states;  // written after "Installing"
    int result;
    QString messageId;
    QStringList extraIds;
    int verifyRuns;
    int registerRuns;
    bool bootTimeStored;
    bool report;
};

}  // namespace

// Covers the engine results 2, 3, 4, 5 and 7, each online and offline, with the reboot step
// switched off throughout. Taking {3, false, ...} as an example: the request goes from Installing
// to InstalledPendingReboot, execute() returns 33, the verify step stays idle, the service is
// registered once, and both the boot time and the report are written.
TEST_F(DeployTest, EngineResultAndEnvironmentDecideTheEndState)
{
    const OutcomeCase cases[] = {
        {2, false, {"Activating", "Activated"}, 33, "Success", {}, 1, 0, false, true},
        {4, false, {"Activating", "Activated"}, 33, "Success", {}, 1, 0, false, true},
        {3, false, {"InstalledPendingReboot"}, 33, "Success", {}, 0, 1, true, true},
        {5, false, {"InstallFailed"}, 47, "ZQPUXDeploymentFailed", {}, 0, 0, false, false},
        {7, false, {"InstallFailed"}, 47, "ZQPUXDeploymentFailed",
         {"OXU.2.5.0.ComponentFailedToDeploy(a.rpm,b.rpm)"}, 0, 0, false, false},
        {2, true, {"Activated"}, 0, "Success", {}, 0, 0, false, false},
        {4, true, {"Activated"}, 0, "Success", {}, 0, 0, false, false},
        // Offline, a reboot-requiring result is activated at once; the request
        // is no longer waiting, so nothing is registered.
        {3, true, {"Activated"}, 33, "Success", {}, 0, 0, true, true},
        {5, true, {"InstallFailed"}, 47, "ZQPUXDeploymentFailed", {}, 0, 0, false, false},
        {7, true, {"InstallFailed"}, 47, "ZQPUXDeploymentFailed",
         {"OXU.2.5.0.ComponentFailedToDeploy(a.rpm,b.rpm)"}, 0, 0, false, false},
    };
    // These are the same two files that the engine's report names below, so result 7 can list them
    // as a.rpm,b.rpm in its message id.
    setInventory({"a.rpm", "b.rpm"});
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(QStringLiteral("engine %1 %2").arg(c.engine).arg(c.offline ? "offline" : "online").toStdString());
        // The environment is given twice, as the OperationMode setting and as the flag passed to
        // makeDeploy; both come from c.offline, so they cannot disagree.
        seedSettings({{"RequestStatus", "Staged"}, {"OperationMode", c.offline ? "Offline" : "Online"}});
        // A boot time stored by an earlier case would make a later one fail: the third case stores
        // one and the fourth expects it to be empty.
        patchResource(paths::root, QJsonObject{{"LastBootUptime", ""}, {"Verify", "autoVerify"}});
        // The first case already writes a report, and the existence check further down must see
        // only what this case wrote.
        QFile::remove(CInstallCommandExecutor::deployReportPath());
        engineResult(c.engine, QStringLiteral("install_components=a.rpm,b.rpm\n"));
        CInstallCommandExecutor& d = makeDeploy(c.offline);
        // The mark is taken after the seeding, so the seeding's own writes stay out of
        // statesWritten, and Staged is the state the first change is compared with.
        const int from = begin();
        logs->clear();
        QElapsedTimer took;
        took.start();
        EXPECT_EQ(c.result, run(d));
        // The division drops the fraction and the added second rounds up, so a run of 2300 ms
        // counts as 3 seconds. This is the slack allowed for the stored boot time, which has whole
        // seconds only.
        const qint64 tookSeconds = took.elapsed() / 1000 + 1;
        // Offline, every outcome gives the client its reading time.
        EXPECT_EQ(c.offline, logs->text().contains("Waiting for 0 seconds for the client to read system inventory "
                                                   "results"));
        // The whole sequence is compared, so an extra state fails the case too: offline, result 2
        // must go from Installing to Activated without passing through Activating.
        EXPECT_EQ(QStringList{"Installing"} + c.states, statesWritten(from));
        EXPECT_EQ(c.messageId, messageId());
        // The filter keeps other additional ids out of the comparison; only the entry that lists
        // failed components is judged here.
        EXPECT_EQ(c.extraIds, additionalIds().filter("ComponentFailedToDeploy"));
        EXPECT_EQ(c.verifyRuns, verify->runs);
        EXPECT_EQ(c.registerRuns, registrar->runs);
        // makeDeploy was called without rebootAfterDeploy, so even result 3 must leave the reboot
        // to somebody else.
        EXPECT_EQ(0, reboot->runs);
        EXPECT_EQ(1, deployRuns());
        const QString boot = rootDoc().value("LastBootUptime").toString();
        EXPECT_EQ(c.bootTimeStored, !boot.isEmpty()) << boot.toStdString();
        if (c.bootTimeStored) {
            // Now less the uptime, the two read a moment apart: the stand-in's
            // boot time, or up to the run's length after it.
            const qint64 stored = QDateTime::fromString(boot, "yyyyMMddHHmmss").toSecsSinceEpoch();
            EXPECT_LE(1700000000, stored) << boot.toStdString();
            EXPECT_GE(1700000000 + tookSeconds, stored) << boot.toStdString();
        }
        EXPECT_EQ(c.report, QFileInfo::exists(CInstallCommandExecutor::deployReportPath()));
        if (c.report) {
            EXPECT_TRUE(printed.contains("For more details use oxu -status command or review " +
                                         CInstallCommandExecutor::deployReportPath()))
                << printed.toStdString();
        }
        // The failed components reach the message, never the inventory.
        EXPECT_FALSE(resource(paths::inventory).contains("FailedComponents"));
        // Each pass expects exactly one deploy run, so the record of this one must not be counted
        // in the next.
        QFile::remove(recordFile());
    }
}

// Compares the complete console output, which also fixes the order: the hint about the report
// comes before the registration line. That last line appears because SetUp seeds the mode OnDemand
// with autoVerify, and the baseline in the first line is the seeded UriBaselineVersion.
TEST_F(DeployTest, TextsOfASuccessfulDeployThatWaitsForAReboot)
{
    engineResult(3);
    EXPECT_EQ(RC_SUCCESS, run(makeDeploy()));
    EXPECT_EQ("Deploying using baseline 2026.12.0\nDeployment successful\nReboot required\n"
              "For more details use oxu -status command or review " +
                  CInstallCommandExecutor::deployReportPath() +
                  "\nRegistering OXU service for autoVerification\n",
              printed);
}

// Result 2 online leads to the verify step, whose 75 is not passed on: the caller gets
// RC_ACTIVATION_FAILED, while the cause survives only in the message id.
TEST_F(DeployTest, AFailedVerificationFailsTheActivationWithItsCodeAndReturns73)
{
    engineResult(2);
    CInstallCommandExecutor& d = makeDeploy();
    verify->answer = 75;
    const int from = begin();
    EXPECT_EQ(RC_ACTIVATION_FAILED, run(d));
    EXPECT_EQ(QStringList({"Installing", "Activating", "ActivateFailed"}), statesWritten(from));
    EXPECT_EQ("ActivationFailedDueToMissingFiles", messageId());
}

// The registration has to come before the reboot, and the reboot step's 55 replaces the success
// the deploy would otherwise return. The request keeps waiting for its reboot, so the failed step
// does not turn it into a failed install.
TEST_F(DeployTest, DeployRebootReturnsTheRebootStepsResultAfterAResultThatNeedsOne)
{
    engineResult(3);
    CInstallCommandExecutor& d = makeDeploy(false, true);
    reboot->answer = 55;
    EXPECT_EQ(RC_REBOOT_ERROR, run(d));
    EXPECT_EQ(QStringList({"register", "reboot"}), order);
    EXPECT_EQ("InstalledPendingReboot", state());
}

// The engine is set to succeed, so zero deploy runs show that it was never started, not that it
// failed. No state is written either, which leaves the request at InstalledPendingReboot.
TEST_F(DeployTest, DeployRebootOfARequestWaitingForItsRebootOnlyRunsTheRebootStep)
{
    seedSettings({{"RequestStatus", "InstalledPendingReboot"}});
    engineResult(2);
    CInstallCommandExecutor& d = makeDeploy(false, true);
    reboot->answer = 0;
    const int from = begin();
    EXPECT_EQ(0, run(d));
    EXPECT_EQ(QStringList{"reboot"}, order);
    EXPECT_TRUE(statesWritten(from).isEmpty());
    EXPECT_EQ(0, deployRuns());
}

TEST_F(DeployTest, FailedDeployCarriesTheEnginesMessageIdOrTheFailedComponents)
{
    // The engine's newest execution-details report names its error.
    writeFile(CHostSettings::text(HostKey::EngineExecutionDetailsFolder) + "/PUX_Execution_Details_1.xml",
              "<executiondetails><noderesults><node><name>localhost</name><error><code>PUX.1.0.DiskFull"
              "</code></error></node></noderesults></executiondetails>");
    // The debranded flag selects the return code and the message id: 100 with PUXDeploymentFailed,
    // or 47 with ZQPUXDeploymentFailed. The list of files counts only for
    // RC_COMPONENT_FAILED_TO_DEPLOY, so ignored.rpm must not show up, and an empty list gives the
    // id without parentheses.
    const struct Case {
        bool debranded;
        RetCode engine;
        QStringList failed;
        int result;
        QStringList extra;
    } cases[] = {
        {false, RC_COMPONENT_FAILED_TO_DEPLOY, {"a.rpm", "b.rpm"}, 47, {"OXU.2.5.0.ComponentFailedToDeploy(a.rpm,b.rpm)"}},
        {false, RC_COMPONENT_FAILED_TO_DEPLOY, {}, 47, {"OXU.2.5.0.ComponentFailedToDeploy"}},
        {true, RC_COMPONENT_FAILED_TO_DEPLOY, {"a.rpm"}, 100, {"OXU.2.5.0.ComponentFailedToDeploy(a.rpm)"}},
        {false, RC_FAILURE, {"ignored.rpm"}, 47, {}},
        {true, RC_ENGINE_GENERAL_FAILURE, {}, 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.debranded).arg(int(c.engine)).toStdString());
        seedSettings({{"RequestStatus", "Installing"}});
        CInstallCommandExecutor& d = makeDeploy();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, CInstallCommandExecutor::setDeployFailed(&d, c.debranded, c.engine, c.failed));
        EXPECT_EQ("Deployment Failed\n", ::testing::internal::GetCapturedStdout());
        EXPECT_EQ("InstallFailed", state());
        EXPECT_EQ(c.debranded ? "PUXDeploymentFailed" : "ZQPUXDeploymentFailed", messageId());
        const QStringList ids = additionalIds();
        EXPECT_EQ(c.extra, ids.filter("OXU.2.5.0."));
        // Only a failure without components names the engine's own message id.
        EXPECT_EQ(c.engine != RC_COMPONENT_FAILED_TO_DEPLOY, ids.contains("PUX.1.0.DiskFull")) << ids.join(' ').toStdString();
    }
}

// Calls the time-out handler directly, so nothing waits for the limit. It prints its own line and
// then ends like any failed deploy, with the same codes and message ids.
TEST_F(DeployTest, AnEngineStillRunningAtTheLimitFailsTheRequest)
{
    for (bool debranded : {false, true}) {
        seedSettings({{"RequestStatus", "Installing"}});
        CInstallCommandExecutor& d = makeDeploy();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(debranded ? 100 : 47, CInstallCommandExecutor::updatePUXTimeOut(&d, debranded));
        EXPECT_EQ("PUX process is still running after 6 hour; timeout happened\nDeployment Failed\n",
                  ::testing::internal::GetCapturedStdout());
        EXPECT_EQ("InstallFailed", state());
        EXPECT_EQ(debranded ? "PUXDeploymentFailed" : "ZQPUXDeploymentFailed", messageId());
    }
}

TEST_F(DeployTest, AStateWriteTheProcessorRefusesEndsThePathWithoutItsTexts)
{
    engineResult(3);
    CInstallCommandExecutor& d = makeDeploy(false, true);
    seedSettings({{"RequestStatus", "Installing"}});
    // The refusal starts after the seeding, so the request is already Installing when
    // postPUXExecute tries to write the state that follows.
    refuse("PATCH", paths::settings);
    ::testing::internal::CaptureStdout();
    const int result = CInstallCommandExecutor::postPUXExecute(&d, *ris, *kel, false, false, true, registrar, reboot,
                                                               verify);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Both values stand for success in this program, 0 among the offline outcomes and RC_SUCCESS
    // online, so both have to be ruled out.
    EXPECT_NE(0, result);
    EXPECT_NE(RC_SUCCESS, result);
    EXPECT_EQ(std::string::npos, out.find("Deployment successful")) << out;
    EXPECT_EQ(0, registrar->runs);
    // The deploy was made with rebootAfterDeploy on and a result that needs a reboot, so an idle
    // reboot step shows that the path ended at the refused write.
    EXPECT_EQ(0, reboot->runs);
    EXPECT_FALSE(QFileInfo::exists(CInstallCommandExecutor::deployReportPath()));
}

TEST_F(DeployTest, TheServiceIsRegisteredOnlyForAnOnDemandRequestVerifiedAutomaticallyAfterItsReboot)
{
    // Mode, verify setting and state must all fit before the service is registered. The second row
    // shows that they are compared without regard to case and that Activating qualifies as well as
    // InstalledPendingReboot; each later row breaks one condition.
    const struct Case {
        const char* mode;
        const char* verify;
        const char* state;
        bool registered;
    } cases[] = {
        {"OnDemand", "autoVerify", "InstalledPendingReboot", true},
        {"ondemand", "AUTOVERIFY", "activating", true},
        {"AutoDeployReboot", "autoVerify", "InstalledPendingReboot", false},
        {"OnDemand", "noAutoVerify", "InstalledPendingReboot", false},
        {"OnDemand", "noVerify", "InstalledPendingReboot", false},
        {"OnDemand", "autoVerify", "Activated", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.verify + " " + c.state);
        patchResource(paths::root, QJsonObject{{"Mode", c.mode}, {"Verify", c.verify}});
        seedSettings({{"RequestStatus", c.state}});
        // Gives each case a new registrar whose run count starts at zero.
        makeDeploy();
        QString text;
        CInstallCommandExecutor::registerServiceForVerification(*ris, text, registrar);
        EXPECT_EQ(c.registered ? 1 : 0, registrar->runs);
        EXPECT_EQ(c.registered ? "Registering OXU service for autoVerification" : "", text);
    }
}

// No engine has run here, so there is no report to read. The whole inventory document is compared
// before and after, which would reveal a partly applied update.
TEST_F(DeployTest, AMissingInstallDetailsReportLeavesTheInventoryAndSaysSo)
{
    const QJsonObject before = resource(paths::inventory);
    makeDeploy();
    QString text;
    QStringList failed;
    EXPECT_EQ(RC_FAILURE,
              CInstallCommandExecutor::updateDeployResults(staging, false, *ris, *kel, text, failed));
    EXPECT_EQ("Failed to update deploy results", text);
    EXPECT_EQ(before, resource(paths::inventory));
}
