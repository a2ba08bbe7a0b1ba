// The status fields against kelsim: the whole report of an idle agent, the
// console requestor, the offline task status, the schedule texts, force and
// optional components, the security lines, the managed-mode hint, the current
// operation and the inventory view chosen by the request state.
#include "tests/src/reports/reports_fixture.h"

using namespace oxutest;

namespace {

class StatusFieldsTest : public ReportTest {};

TEST_F(StatusFieldsTest, AnIdleAgentPrintsEveryFieldInOrder)
{
    seedSettings({{"UriBaseline", "https://admin:secret@depot.example/bundle.iso"}});
    setCertificateLogin(true, false);
    const QStringList out = report();
    EXPECT_EQ((QStringList{
                  line("System Update Manager", "OS Administrator"),
                  line("Task Status", "Bios:N/A; LocalStorage:N/A; Deploy:Idle"),
                  line("Staging Directory", staging),
                  line("Baseline URI", "https://<********>depot.example/bundle.iso"),
                  line("Baseline Version", "Waiting for staging"),
                  line("Mode of Operation", "OnDemand"),
                  line("Polling Interval In Minutes", "5"),
                  line("Force Deploy", "No"),
                  line("Optional Components", "None"),
                  line("EnableKelQueuedUpdates", "true"),
                  line("User Action Needed",
                       "To perform the firmware updates import the server to Skyloom or use Kel Tessera. If imported "
                       "into Skyloom create a server profile with a firmware baseline and apply the profile to the "
                       "server."),
                  line("Kel Security Mode", "Production"),
                  line("Kel CAC Smartcard Authentication", "On"),
                  line("Kel CAC Strict Mode", "Off"),
              }),
              out);
    EXPECT_FALSE(logs->anyContains("secret"));
    EXPECT_TRUE(logged("State = Idle Update Manager = OS Administrator"));
}

// Values the console wrote reach the terminal whole, their escape sequences
// shown instead of sent.
TEST_F(StatusFieldsTest, OutsideValuesArePrintedWithTheirControlCharactersEscaped)
{
    const QString title = QStringLiteral("\x1b]0;owned\x07");
    const QString clear = QStringLiteral("\x1b[2J\r");
    seedRoot({{"StagingDirectory", staging + "/" + title + clear}});
    seedSettings({{"UriBaseline", "https://depot.example/" + title + "bundle.iso"},
                  {"UriBaselineVersion", "2026." + clear + "1"},
                  {"RequestStatus", "Staged"}});
    const QString out = report().join('\n');
    for (const QChar c : out)
        EXPECT_FALSE(c.unicode() < 0x20 && c != '\n') << "control character " << c.unicode();
    EXPECT_TRUE(out.contains(staging + "/\\x1b]0;owned\\x07\\x1b[2J\\r")) << qPrintable(out);
    EXPECT_TRUE(out.contains("https://depot.example/\\x1b]0;owned\\x07bundle.iso")) << qPrintable(out);
    EXPECT_TRUE(out.contains("2026.\\x1b[2J\\r1")) << qPrintable(out);
}

TEST_F(StatusFieldsTest, TheConsoleRequestorIsShownByTheConsolesName)
{
    seedConsole(consoleRequest("Pending", {{"ApplianceUri", "https://console.example/"}}));
    struct Case {
        const char* what;
        const char* requestor;
        const char* appliance;
        QString manager, url, deployType;
    } cases[] = {
        {"console requestor in lower case", "zqskyloom", "https://console.example/", "ZQX Skyloom",
         "https://console.example/", "FirmwareOnly"},
        {"console without an appliance address", "ZQSkyloom", "", "ZQX Skyloom", "", "FirmwareOnly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedRoot({{"OperationRequestor", c.requestor}});
        seedConsole(consoleRequest("Pending", {{"ApplianceUri", c.appliance}}));
        const QStringList out = report();
        ASSERT_GE(out.size(), 3);
        EXPECT_EQ(line("System Update Manager", c.manager), out[0]);
        EXPECT_EQ(line("Update Manager URL", c.url), out[1]);
        EXPECT_EQ(line("Deploy Type", c.deployType), out[2]);
    }
}

TEST(TaskStates, IncompleteTasksAreSkippedAndALaterTaskOfATypeWins)
{
    auto task = [](const char* type, const char* state, bool withResults = true) {
        QJsonObject properties{{"BaselineSettings", QJsonObject{{"Type", type}, {"Order", 1}}}};
        if (withResults)
            properties.insert("TaskResults", QJsonObject{{"TaskState", state}});
        return QJsonObject{{"Properties", properties}};
    };
    const QJsonArray list{
        task("BIOS", "Pending"),
        task("bios", "Activated"),
        task("STORAGE", "Running", false),
        QJsonObject{{"Properties", QJsonObject{{"TaskResults", QJsonObject{{"TaskState", "Failed"}}}}}},
        task("LocalStorage", "Failed"),
        task("Storage", "Idle"),
    };
    const QSharedPointer<CHIntent> doc = CHIntent::toHIntentFromJson(
        QString::fromUtf8(QJsonDocument(QJsonObject{{"TaskSettings", list}}).toJson()));
    ASSERT_TRUE(doc);
    bool ok = false;
    QString bios, storage;
    CZQToolsReport::readTaskStates(doc->ghl("TaskSettings", ok), bios, storage);
    EXPECT_EQ("Activated", bios);
    EXPECT_EQ("Idle", storage);
}

TEST_F(StatusFieldsTest, OfflineTheTaskStatusShowsTheConsolesTasks)
{
    const QJsonObject bios{
        {"Properties",
         QJsonObject{{"BaselineSettings", QJsonObject{{"Type", "BIOS"}, {"Order", 1}, {"ProgramName", "biosconf"},
                                                      {"SourceUri", "http://console.example/bios"}}},
                     {"TaskResults", QJsonObject{{"TaskState", "Activated"}, {"MessageID", ""}}}}}};
    ASSERT_EQ(200, put(paths::consoleTasks, QJsonObject{{"TaskSettings", QJsonArray{bios}}}));
    const QStringList offline = report(true);
    EXPECT_EQ("Bios:Activated; LocalStorage:N/A; Deploy:Idle", valueOf(offline, "Task Status"));
    const QStringList online = report(false);
    EXPECT_EQ("Bios:N/A; LocalStorage:N/A; Deploy:Idle", valueOf(online, "Task Status"));
}

TEST_F(StatusFieldsTest, AWaitingScheduleTellsTheMinutesFromTheProcessorsClock)
{
    struct Case {
        const char* what;
        const char* scheduled;
        const char* status;
        const char* kelTime;
        QString expected;
    } cases[] = {
        {"20 minutes ahead", "2026-12-26T12:20:00Z", "Waiting", "2026-12-26T12:00:00Z",
         "Waiting (20 minutes remaining until deployment)"},
        {"90 seconds behind", "2026-12-26T12:00:00Z", "Waiting", "2026-12-26T12:01:30Z",
         "Waiting (1 minutes have passed since the scheduled time, schedule will be executed in next polling "
         "interval)"},
        {"30 seconds ahead counts as passed", "2026-12-26T12:00:30Z", "waiting", "2026-12-26T12:00:00Z",
         "waiting (0 minutes have passed since the scheduled time, schedule will be executed in next polling "
         "interval)"},
        {"15 minutes behind still waits", "2026-12-26T12:00:00Z", "Waiting", "2026-12-26T12:15:59Z",
         "Waiting (15 minutes have passed since the scheduled time, schedule will be executed in next polling "
         "interval)"},
        {"16 minutes behind is missed", "2026-12-26T12:00:00Z", "Waiting", "2026-12-26T12:16:00Z",
         "Missed (More than 15 minutes have passed since the scheduled time, schedule could not be honored)"},
        {"an unreadable time counts as no difference", "soon", "Waiting", "2026-12-26T12:16:00Z",
         "Waiting (0 minutes have passed since the scheduled time, schedule will be executed in next polling "
         "interval)"},
        {"another status is shown bare", "2026-12-26T12:20:00Z", "Completed", "2026-12-26T12:00:00Z", "Completed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedSettings({{"Schedule", QJsonObject{{"DateTime", c.scheduled}, {"ScheduleStatus", c.status}}}});
        setKelTime(c.kelTime);
        const QStringList out = report();
        const int at = out.indexOf(line("Optional Components", "None"));
        ASSERT_GE(at, 0);
        ASSERT_GT(out.size(), at + 4);
        EXPECT_EQ(line("Scheduled Status", c.expected), out[at + 1]);
        EXPECT_EQ(line("Scheduled Time in UTC",
                       QString::fromLatin1(c.scheduled) + "(+15 minutes window to execute the schedule)"),
                  out[at + 2]);
        EXPECT_EQ(line("Current Kel Time in UTC", c.kelTime), out[at + 3]);
        EXPECT_EQ(line("EnableKelQueuedUpdates", "true"), out[at + 4]);
    }
}

TEST_F(StatusFieldsTest, AnUnreadableClockIsTriedThreeTimesAndItsLineLeftOut)
{
    seedSettings({{"Schedule", QJsonObject{{"DateTime", "2026-12-26T12:20:00Z"}, {"ScheduleStatus", "Waiting"}}}});
    fault({{"status", 500}, {"count", 9}, {"path", "/redfish/v1/Managers/1/DateTime/"}, {"method", "GET"}});
    const int from = mark();
    const QStringList out = report();
    EXPECT_FALSE(hasLabel(out, "Current Kel Time in UTC"));
    EXPECT_EQ("Waiting (0 minutes have passed since the scheduled time, schedule will be executed in next polling "
              "interval)",
              valueOf(out, "Scheduled Status"));
    EXPECT_EQ(3 * 3, count("GET", "/redfish/v1/Managers/1/DateTime/", from)) << "three reads, each with its retries";
}

TEST_F(StatusFieldsTest, NoScheduleTimeHidesTheScheduleLines)
{
    seedSettings({{"Schedule", QJsonObject{{"DateTime", ""}, {"ScheduleStatus", "Waiting"}}}});
    const int from = mark();
    const QStringList out = report();
    EXPECT_FALSE(hasLabel(out, "Scheduled Status"));
    EXPECT_FALSE(hasLabel(out, "Scheduled Time in UTC"));
    EXPECT_EQ(0, count("GET", "/redfish/v1/Managers/1/DateTime/", from)) << "the clock is not read";
}

TEST_F(StatusFieldsTest, ForceDeployAndOptionalComponentsFollowTheirRecords)
{
    struct Case {
        const char* what;
        QJsonObject over;
        const char* force;
        const char* optional;
    } cases[] = {
        {"defaults", {}, "No", "None"},
        {"rewrite", {{"InstallationOptions", QJsonObject{{"Rewrite", true}}}}, "Yes", "None"},
        {"downgrade", {{"InstallationOptions", QJsonObject{{"Rewrite", false}, {"Downgrade", true}}}}, "Yes", "None"},
        {"firmware only is no force", {{"InstallationOptions", QJsonObject{{"FirmwareOnly", true}}}}, "No", "None"},
        {"SNMP and WBEM", {{"OptionalComponents", QJsonObject{{"WBEM", true}, {"SNMP", true}, {"JVR", false}}}},
         "No", "SNMP,WBEM"},
        {"all three", {{"OptionalComponents", QJsonObject{{"JVR", true}, {"SNMP", true}, {"WBEM", true}}}}, "No",
         "JVR,SNMP,WBEM"},
        {"none set", {{"OptionalComponents", QJsonObject{{"JVR", false}, {"SNMP", false}, {"WBEM", false}}}}, "No",
         "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedSettings(c.over);
        const QStringList out = report();
        EXPECT_EQ(c.force, valueOf(out, "Force Deploy"));
        EXPECT_EQ(c.optional, valueOf(out, "Optional Components"));
    }
}

TEST_F(StatusFieldsTest, AnUnreadableSecurityStateIsShownAsUnknownNeverAsProduction)
{
    EXPECT_EQ("Production", valueOf(report(), "Kel Security Mode"));
    CRISInterface& r = make();
    CZQToolsReport rep(r, *kel, QString(), false);
    r.getString(ZQTOOLS_NS, "Mode");
    r.getString(ZQTOOLS_SETTINGS_NS, "RequestStatus");
    ASSERT_TRUE(kelsim->post("/faults", QJsonObject{{"errorReply", 1}, {"command", 2}}).value("armed").toBool());
    const QStringList out = printed([&] { rep.printResults(false); });
    EXPECT_EQ("Unknown", valueOf(out, "Kel Security Mode"));
}

TEST_F(StatusFieldsTest, AHigherSecurityStateIsShownByItsName)
{
    ris.reset();
    kel.reset();
    kelsim.reset();
    sandbox->set(HostKey::HostLibCaFiles, QStringList{testCert("testca.pem")});
    startKelsim({{"generation", 5},
                 {"firmware", QJsonObject{{"major", 1}, {"minor", 10}}},
                 {"securityState", 5},
                 {"security", QJsonObject{{"certificate", testCert("proc.pem")},
                                          {"key", testCert("proc.key")},
                                          {"clientCa", testCert("testca.pem")},
                                          {"keyAgreement", "any"}}}});
    registerProvider();
    seedRoot();
    seedSettings();
    EXPECT_EQ("FIPS", valueOf(report(), "Kel Security Mode"));
}

TEST_F(StatusFieldsTest, CertificateLoginLinesOnlyOnNewerServers)
{
    kelsim->request("DELETE", CERTIFICATE_URI.toUtf8());
    QStringList out = report();
    EXPECT_EQ(line("Kel CAC Strict Mode", ""), out.last()) << "unreadable: an empty value";
    setCertificateLogin(false, true);
    out = report();
    EXPECT_EQ("Off", valueOf(out, "Kel CAC Smartcard Authentication"));
    EXPECT_EQ("On", valueOf(out, "Kel CAC Strict Mode"));
    CGlobal::g_isMk10orHigher = false;
    out = report();
    EXPECT_FALSE(hasLabel(out, "Kel CAC Smartcard Authentication"));
    EXPECT_FALSE(hasLabel(out, "Kel CAC Strict Mode"));
    EXPECT_EQ(line("Kel Security Mode", "Production"), out.last());
}

TEST_F(StatusFieldsTest, ManagedModeShowsTheQueueHintAndNoBaselineOrInventory)
{
    seedConsole(consoleRequest("Pending", {{"EnableKelQueuedUpdates", true}}));
    seedSettings({{"RequestStatus", "Activated"}});
    seedInventory({{"IsInstallerSuccess", true}, {"ComponentCount", 0}});
    ASSERT_EQ(200, put(paths::taskQueue + "1", QJsonObject{{"Name", "Task 1"}, {"Command", "ApplyUpdate"},
                                                            {"State", "Pending"}}));
    CRISInterface& r = make();
    r.initialize(OS_SETTINGS_NS);
    ASSERT_EQ(RC_KEL_QUEUED_UPDATE_PENDING, r.checkUpdateMode());
    CZQToolsReport rep(r, *kel, QString(), false);
    const QStringList out = printed([&] { rep.printResults(false); });
    EXPECT_EQ("To get the Kel Queued Update Deploy status, refer the Inventory Report", valueOf(out, "Task Status"));
    EXPECT_FALSE(hasLabel(out, "Baseline URI"));
    EXPECT_FALSE(hasLabel(out, "Baseline Version"));
    EXPECT_EQ(ownMessage("KelQueuedUpdatePending").value("Resolution").toString(), valueOf(out, "User Action Needed"));
    EXPECT_FALSE(out.join('\n').contains("INVENTORY REPORT"));
    EXPECT_TRUE(logged("Kestrel Mode : Fetch Kel task queue directly"));
    EXPECT_TRUE(logged("Message code = KelQueuedUpdatePending"));
}

TEST_F(StatusFieldsTest, TheCurrentOperationExplainsTheFirstProgressMessage)
{
    writeEngineRegistry({{"ComponentDeploymentInProgress", entry("Deploying %1 (%2 of %3). ", "Wait.")},
                         {"StagingComponents", entry("Staging %1 components. ", "None")}});
    const QJsonObject own = ownMessage("ComponentFailedToDeploy");
    struct Case {
        const char* what;
        const char* state;
        bool queued;
        bool offline;
        QJsonArray ids;
        bool shown;
        QString text;
    } cases[] = {
        {"engine progress keeps the last three arguments", "Installing", false, false,
         {messageRecord("PUX.1.0.ComponentDeploymentInProgress", {"x", "y", "nic.rpm", "2", "7"})}, true,
         "Deploying nic.rpm (2 of 7). Wait."},
        {"resolution none gives the message alone", "Staging", false, false,
         {messageRecord("PUX.1.0.StagingComponents", {"12"})}, true, "Staging 12 components. "},
        {"own message", "Activating", false, false, {messageRecord("OXU.2.5.0.ComponentFailedToDeploy")}, true,
         own.value("Message").toString() + own.value("Resolution").toString()},
        {"only the first record counts", "Installing", false, false,
         {messageRecord("OXU.2.5.0.Success"), messageRecord("OXU.2.5.0.ComponentFailedToDeploy")}, false, ""},
        {"an unknown name shows an empty text", "Installing", false, false,
         {messageRecord("PUX.1.0.NoSuchMessage")}, true, ""},
        {"state compared with case", "installing", false, false,
         {messageRecord("OXU.2.5.0.ComponentFailedToDeploy")}, false, ""},
        {"not while queued updates are on", "Installing", true, false,
         {messageRecord("OXU.2.5.0.ComponentFailedToDeploy")}, false, ""},
        {"not in the offline environment", "Installing", false, true,
         {messageRecord("OXU.2.5.0.ComponentFailedToDeploy")}, false, ""},
        {"an empty first id", "Installing", false, false, {messageRecord("")}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedSettings({{"RequestStatus", c.state}, {"EnableKelQueuedUpdates", c.queued}, {"AdditionalMessageIDs", c.ids}});
        const QStringList out = report(c.offline);
        EXPECT_EQ(c.shown, hasLabel(out, "Current Operation Status"));
        if (c.shown) {
            EXPECT_EQ(c.text.trimmed(), valueOf(out, "Current Operation Status"));
            const int at = out.indexOf(line("Current Operation Status", c.text));
            ASSERT_GE(at, 0);
            EXPECT_EQ(line("Kel Security Mode", "Production"), out[at + 1]);
        }
    }
}

TEST_F(StatusFieldsTest, TheRequestStateChoosesTheInventoryView)
{
    seedInventory({{"IsInstallerSuccess", true}, {"NodeStatus", "Ok"}, {"ComponentCount", 0}});
    const QJsonArray retry{messageRecord("OXU.2.5.0.RetryStageAtScheduleTime")};
    struct Case {
        const char* state;
        QJsonArray ids;
        int view;  // -1 none
    } cases[] = {
        {"Staged", {}, FORMAT_STAGING},
        {"installing", {}, FORMAT_STAGING},
        {"Scheduled", {}, FORMAT_STAGING},
        {"Scheduled", retry, -1},
        {"Idle", {}, -1},
        {"Pending", {}, -1},
        {"Staging", {}, -1},
        {"StageFailed", {}, -1},
        {"ScheduleFailed", {}, -1},
        {"InstallFailed", {}, FORMAT_DEPLOYMENT},
        {"InstalledPendingReboot", retry, FORMAT_DEPLOYMENT},
        {"Activated", {}, FORMAT_DEPLOYMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        seedSettings({{"RequestStatus", c.state}, {"AdditionalMessageIDs", c.ids}});
        const QStringList out = report();
        EXPECT_EQ(c.view >= 0, out.contains("[ INVENTORY REPORT ]"));
        EXPECT_EQ(c.view >= 0, hasLabel(out, "ComponentCount"));
        EXPECT_EQ(c.view == FORMAT_DEPLOYMENT, hasLabel(out, "NodeStatus"));
    }
}

TEST_F(StatusFieldsTest, AMissingMemberStopsTheReportWithTheInterfacesError)
{
    QJsonObject settings = defaults("OXUSettings_Mk10.json");
    settings.remove("EnableKelQueuedUpdates");
    ASSERT_EQ(200, put(paths::settings, settings));
    CRISInterface& r = make();
    CZQToolsReport rep(r, *kel, QString(), false);
    std::string error;
    const QStringList out = printed([&] { error = thrownText([&] { rep.printResults(false); }); });
    EXPECT_EQ("Type mismatch when reading field EnableKelQueuedUpdates from Kel", error);
    EXPECT_TRUE(out.isEmpty());
}

}  // namespace
