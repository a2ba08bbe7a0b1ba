// The report's advice against kelsim: the user action of every request state
// with its mode, requestor, schedule and engine conditions, the failure advice
// from the agent's own registry and the engine's one in the staging folder,
// the registry lookups with their failures, and the argument filling.
#include "tests/src/reports/reports_fixture.h"
#include "tests/support/service_process.h"

#include "common/src/hostsettings.h"

#include <QCoreApplication>

using namespace oxutest;

namespace {

class UserActionTest : public ReportTest {
protected:
    void SetUp() override
    {
        ReportTest::SetUp();
        seedConsole(consoleRequest("Pending", {{"ApplianceUri", "https://console.example/"}}));
    }
    struct Outcome {
        int result;
        QString text;
    };
    // Reads the status fields, then asks for the user action (text preset to
    // "previous" to show when it is left alone).
    Outcome userAction(bool offline = false)
    {
        CRISInterface& r = make(true, offline);
        CZQToolsReport rep(r, *kel, QString(), false);
        Outcome o{-1, QStringLiteral("previous")};
        printed([&] {
            rep.readStatusFields(offline);
            o.result = rep.getUserActionNeededFromModeAndState(offline, o.text);
        });
        return o;
    }
};

const QString kEngineRunning = QStringLiteral(
    "An instance of PUX is found to be running. Stage/Deploy operation cannot be performed when PUX is running.");
const char* const kEngineId = "OXU.2.5.0.PuxRunningInstanceFound";

TEST_F(UserActionTest, EachRequestStateGivesItsAdvice)
{
    const QString stageOrDeploy =
        QStringLiteral("Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components");
    const QString deploy = QStringLiteral("Execute \"deploy\" or \"deployreboot\" command to deploy the components");
    const QString activate = QStringLiteral(
        "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components");
    const QString consoleIdle = QStringLiteral(
        "If the mode is one of the auto modes, wait for the service to start the operation / If the mode is onDemand, "
        "execute any command to update the status");
    struct Case {
        const char* what;
        const char* state;
        const char* mode;
        const char* requestor;
        bool engineRunning;
        bool waitingSchedule;
        QString text;
    } cases[] = {
        {"idle, console", "Idle", "OnDemand", "ZQSkyloom", false, false, consoleIdle},
        {"idle, aggregator", "Idle", "AutoDeploy", "kel tessera", false, false, consoleIdle},
        {"idle, local administrator", "Idle", "OnDemand", "OS Administrator", false, false,
         "To perform the firmware updates import the server to Skyloom or use Kel Tessera. If imported into Skyloom "
         "create a server profile with a firmware baseline and apply the profile to the server."},
        {"pending on demand", "Pending", "ondemand", "ZQSkyloom", true, false, stageOrDeploy},
        {"scheduled, auto, engine running", "Scheduled", "AutoStage", "ZQSkyloom", true, false, kEngineRunning},
        {"pending, auto", "Pending", "AutoDeploy", "ZQSkyloom", false, false, "None"},
        {"waiting schedule, console, unsupported mode", "Pending", "OnDemand", "ZQSkyloom", false, true,
         "Current mode is not supported for schedule, please make sure that mode is changed to AutoDeployReboot "
         "before schedule time."},
        {"waiting schedule, administrator, unsupported mode", "Scheduled", "AutoStage", "OS Administrator", false, true,
         "Current mode is not supported for schedule, please make sure that mode is changed to "
         "AutoDeploy/AutoDeployReboot before schedule time."},
        {"waiting schedule, auto deploy, engine running", "Scheduled", "AutoDeployReboot", "ZQSkyloom", true, true,
         kEngineRunning},
        {"waiting schedule, auto deploy", "Pending", "autodeploy", "OS Administrator", false, true, "None"},
        {"staging", "Staging", "AutoDeploy", "ZQSkyloom", true, false,
         "Staging is in progress and will take several minutes to complete"},
        {"staged on demand", "Staged", "OnDemand", "ZQSkyloom", true, false, deploy},
        {"staged, auto stage", "Staged", "AutoStage", "ZQSkyloom", false, false, deploy},
        {"staged, auto deploy, engine running", "Staged", "AutoDeploy", "ZQSkyloom", true, false, kEngineRunning},
        {"staged, auto deploy", "Staged", "AutoDeployReboot", "ZQSkyloom", false, false, "None"},
        {"a state in another case is no row", "staged", "OnDemand", "ZQSkyloom", false, false, "previous"},
        {"installing", "Installing", "OnDemand", "ZQSkyloom", false, false,
         "Deploy is in progress, user needs to wait for the operation to complete"},
        {"pending reboot, auto deploy", "InstalledPendingReboot", "AutoDeploy", "ZQSkyloom", false, false, activate},
        {"pending reboot, auto reboot", "InstalledPendingReboot", "AutoDeployReboot", "ZQSkyloom", false, false,
         "None"},
        {"activating, auto", "Activating", "AutoStage", "ZQSkyloom", false, false, "None"},
        {"activated", "Activated", "OnDemand", "ZQSkyloom", false, false,
         "None. Activation is complete and node is updated with the current baseline"},
    };
    // The service runs: its pid file names it.
    auto service = std::make_unique<oxutest::ServiceLookAlike>(*sandbox);
    QFile pidFile(CHostSettings::text(HostKey::ServicePidFile));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedRoot({{"Mode", c.mode}, {"OperationRequestor", c.requestor}});
        QJsonObject settings{{"RequestStatus", c.state}};
        if (c.engineRunning)
            settings.insert("AdditionalMessageIDs", QJsonArray{messageRecord("OXU.2.5.0.Success"), messageRecord(kEngineId)});
        if (c.waitingSchedule)
            settings.insert("Schedule", QJsonObject{{"DateTime", "2026-12-26T12:20:00Z"}, {"ScheduleStatus", "Waiting"}});
        seedSettings(settings);
        const Outcome o = userAction();
        EXPECT_EQ(0, o.result);
        EXPECT_EQ(c.text, o.text);
    }

    // No pid file, or one that names another user's process by now.
    for (const uid_t other : {uid_t(0), uid_t(65534)}) {
        service.reset();
        if (other != 0)
            service = std::make_unique<oxutest::ServiceLookAlike>(*sandbox, other);
        else
            QFile::remove(pidFile.fileName());
        seedRoot({{"Mode", "AutoDeploy"}});
        seedSettings({{"RequestStatus", "Pending"},
                      {"Schedule", QJsonObject{{"DateTime", "2026-12-26T12:20:00Z"}, {"ScheduleStatus", "Waiting"}}}});
        EXPECT_EQ("Currently OXU Service is not running, OXU service must be running at the scheduled time for "
                  "deployment to happen.",
                  userAction().text)
            << "a waiting schedule without the service, uid " << other;
    }
}

TEST_F(UserActionTest, ActivatingOnDemandDependsOnTheVerifySetting)
{
    seedSettings({{"RequestStatus", "Activating"}});
    seedRoot({{"Verify", "AUTOVERIFY"}});
    EXPECT_EQ("Verification is automatic, user needs to wait until the state moves to Activated", userAction().text);
    seedRoot({{"Verify", "manual"}});
    EXPECT_EQ("Execute verify command after the system gets rebooted", userAction().text);
    seedRoot();
    EXPECT_EQ("Execute verify command after the system gets rebooted", userAction().text)
        << "a root namespace as registration makes it has no Verify";
}

TEST_F(UserActionTest, AnOfflineOperationModeIsRefusedOnlineWhateverTheState)
{
    seedSettings({{"RequestStatus", "Staging"}, {"OperationMode", "OFFLINE"}});
    EXPECT_EQ("Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and "
              "\"deployreboot\" commands are not allowed.",
              userAction().text);
    EXPECT_EQ("Staging is in progress and will take several minutes to complete", userAction(true).text);
}

TEST_F(UserActionTest, AFailureIsExplainedByItsLastRealMessage)
{
    writeEngineRegistry({{"DeployFailed", entry("Component %1 failed with %2. %1 was not installed. ", "Retry.")}});
    const QJsonObject own = ownMessage("ComponentFailedToDeploy");
    const QString ownText = own.value("Message").toString() + own.value("Resolution").toString();
    struct Case {
        const char* what;
        const char* state;
        QJsonArray ids;
        const char* settingsMessage;
        int result;
        QString text;
    } cases[] = {
        {"own message before a failed dependency", "InstallFailed",
         {messageRecord("OXU.2.5.0.ComponentFailedToDeploy"), messageRecord("OXU.2.5.0.FailedDependencyComponent")},
         "", 0, ownText},
        {"the last real message wins, with its arguments", "StageFailed",
         {messageRecord("OXU.2.5.0.ComponentFailedToDeploy"), messageRecord("PUX.1.0.DeployFailed", {"nic.rpm", "7"})},
         "", 0, "Component nic.rpm failed with 7. nic.rpm was not installed. Retry."},
        {"only success: the settings message's resolution", "StageFailed", {messageRecord("OXU.2.5.0.Success")},
         "ComponentFailedToDeploy", 0, own.value("Resolution").toString()},
        {"no ids: the settings message's resolution", "ScheduleFailed", {}, "ComponentFailedToDeploy", 0,
         own.value("Resolution").toString()},
        {"an engine message the engine registry lacks", "ActivateFailed", {messageRecord("PUX.1.0.NoSuchCode")}, "",
         1, "previous"},
        {"nothing to look up", "InstallFailed", {}, "", 1, "previous"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedSettings({{"RequestStatus", c.state}, {"AdditionalMessageIDs", c.ids}, {"MessageID", c.settingsMessage}});
        logs->clear();
        const Outcome o = userAction();
        EXPECT_EQ(c.result, o.result);
        EXPECT_EQ(c.text, o.text);
    }
    EXPECT_TRUE(logs->has(CLogger::LOG_ERROR, QStringLiteral("File %1 does not contain  code")
                                                  .arg(installRoot + "/schemas/OXURegistryEN_Redfish.json")));
}

TEST_F(UserActionTest, ARefusedFailureAdviceLeavesTheFieldAbsent)
{
    seedSettings({{"RequestStatus", "ActivateFailed"}, {"AdditionalMessageIDs", QJsonArray{messageRecord("PUX.1.0.X")}}});
    CRISInterface& r = make();
    CZQToolsReport rep(r, *kel, QString(), false);
    const QStringList out = printed([&] { rep.printResults(false); });
    EXPECT_FALSE(rep.statusRecord()->hasMember("User Action Needed"));
    EXPECT_TRUE(out.contains(line("User Action Needed", "")));
    EXPECT_TRUE(logs->has(CLogger::LOG_ERROR,
                          QStringLiteral("Reading Contents from file %1/PUXRegistryEN.json failed").arg(staging)));
}

TEST_F(UserActionTest, RegistryLookupsReadTheRightFileAndLogWhyNothingWasFound)
{
    const QString engine = staging + "/PUXRegistryEN.json";
    const QJsonObject own = ownMessage("ComponentFailedToDeploy");
    CRISInterface& r = make();
    CZQToolsReport rep(r, *kel, QString(), false);

    writeEngineRegistry({{"Plain", entry("Plain message. ", "none")}, {"Quiet", entry("Quiet. ", "")}});
    struct Case {
        const char* what;
        const char* name;
        bool withMessage;
        bool engineRegistry;
        QString text;
    } found[] = {
        {"own resolution", "ComponentFailedToDeploy", false, false, own.value("Resolution").toString()},
        {"own message and resolution", "ComponentFailedToDeploy", true, false,
         own.value("Message").toString() + own.value("Resolution").toString()},
        {"a resolution of none gives the message alone", "Plain", true, true, "Plain message. "},
        {"asked without the message it stays", "Plain", false, true, "none"},
        {"an empty resolution", "Quiet", true, true, "Quiet. "},
    };
    for (const Case& c : found) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text, rep.getResolutionForMessageID(c.name, c.withMessage, c.engineRegistry));
    }

    struct Failure {
        const char* what;
        QByteArray content;  // empty: no file
        const char* name;
        QString log;
    } failures[] = {
        {"no registry", "", "Plain", "Reading Contents from file %1 failed"},
        {"not JSON", "[1, 2]", "Plain", "Could not convert JSON content from %1 to HIntent"},
        {"no messages", "{\"Name\": \"registry\"}", "Plain", "File %1 does not contain 'Messages' section"},
        {"no such code", "{\"Messages\": {\"Other\": {\"Message\": \"m\"}}}", "Plain",
         "File %1 does not contain Plain code"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        QFile::remove(engine);
        if (!f.content.isEmpty()) {
            QFile file(engine);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(f.content);
        }
        logs->clear();
        EXPECT_EQ(QString(), rep.getResolutionForMessageID(f.name, true, true));
        EXPECT_TRUE(logs->has(CLogger::LOG_ERROR, f.log.arg(engine))) << logs->text().toStdString();
    }
}

TEST(MessageArgs, EachArgumentFillsTheLowestPlaceholderLeft)
{
    struct Case {
        const char* text;
        QStringList args;
        const char* expected;
    } cases[] = {
        {"Component %1 failed with %2.", {"nic.rpm", "7"}, "Component nic.rpm failed with 7."},
        {"%2 before %1", {"a", "b"}, "b before a"},
        {"%1 and %1 again", {"x"}, "x and x again"},
        {"surplus %1", {"a", "b", "c"}, "surplus a"},
        {"missing %1 and %2", {"a"}, "missing a and %2"},
        {"gap %1 and %3", {"a", "b"}, "gap a and b"},
        {"an argument is not rescanned: %1 %2", {"50%2", "b"}, "an argument is not rescanned: 50%2 b"},
        {"no placeholders", {"a"}, "no placeholders"},
        {"%1", {}, "%1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QString::fromLatin1(c.expected), CZQToolsReport::fillMessageArgs(QString::fromLatin1(c.text), c.args));
    }
}

}  // namespace
