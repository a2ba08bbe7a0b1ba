// The status command against kelsim: the report branch, the offline status of
// the production security state (the console's request and tasks, and the
// result that tells whether anything is pending), the higher security states
// with the install set on the virtual floppy or not, an unreadable security
// state, and which status executor the factory builds in which update mode.
#include "tests/src/reports/reports_fixture.h"

#include "src/cli/commandexecutorfactory.h"
#include "src/executor/command.h"
#include "src/reports/kestrelstatuscommandexecutor.h"
#include "src/reports/statuscommandexecutor.h"

using namespace oxutest;

namespace {

class StatusCommandTest : public ReportTest {
protected:
    // The command's lines and its result.
    QStringList status(bool serverSettings, int& result, bool silent = false)
    {
        CRISInterface& r = make();
        CStatusCommandExecutor command(silent, silent, r, *kel, false, serverSettings);
        return printed([&] { result = command.execute(); });
    }
    static QJsonObject task(const char* type, const char* state)
    {
        return QJsonObject{{"Properties", QJsonObject{{"BaselineSettings", QJsonObject{{"Type", type}}},
                                                      {"TaskResults", QJsonObject{{"TaskState", state}}}}}};
    }
    void seedConsoleTasks(const QJsonArray& tasks)
    {
        ASSERT_EQ(200, put(paths::consoleTasks, QJsonObject{{"TaskSettings", tasks}}));
    }
};

TEST_F(StatusCommandTest, WithoutServerSettingsTheReportIsPrintedEvenWhenSilent)
{
    const QStringList expected = report();
    ASSERT_FALSE(expected.isEmpty());
    for (bool silent : {false, true}) {
        int result = -1;
        EXPECT_EQ(expected, status(false, result, silent)) << silent;
        EXPECT_EQ(0, result);
    }
}

TEST_F(StatusCommandTest, TheProductionStateShowsTheConsolesRequestInItsOrder)
{
    seedConsole(consoleRequest("Pending", {{"ApplianceUri", "https://console.example/"},
                                           {"BaselineUri", "https://admin:secret@depot.example/bundle.iso"},
                                           {"ForceInstall", true}}));
    seedConsoleTasks({task("bios", "Activated")});
    int result = -1;
    const QStringList out = status(true, result, true);
    EXPECT_EQ((QStringList{
                  line("Update Manager URL", "https://console.example/"),
                  line("Deploy Type", "FirmwareOnly"),
                  line("Task Status", "Bios:Activated; LocalStorage:N/A; Deploy:Pending"),
                  line("Baseline URI", "https://<********>depot.example/bundle.iso"),
                  line("Force Deploy", "Yes"),
                  line("Kel Security Mode", "Production"),
              }),
              out);
    EXPECT_EQ(0, result);
    EXPECT_FALSE(logs->anyContains("secret"));
}

TEST_F(StatusCommandTest, TheResultTellsWhetherAnythingIsPendingForAnOfflineUpdate)
{
    struct Case {
        const char* deploy;
        QJsonArray tasks;
        const char* taskStatus;
        int result;
    } cases[] = {
        {"Pending", {}, "Bios:N/A; LocalStorage:N/A; Deploy:Pending", 0},
        {"Staged", {}, "Bios:N/A; LocalStorage:N/A; Deploy:Pending", 0},
        {"installing", {}, "Bios:N/A; LocalStorage:N/A; Deploy:Pending", 0},
        {"Idle", {task("BIOS", "pending")}, "Bios:pending; LocalStorage:N/A; Deploy:Idle", 0},
        {"Idle", {task("Storage", "Pending")}, "Bios:N/A; LocalStorage:Pending; Deploy:Idle", 0},
        // Only "STORAGE" names the local-storage task.
        {"Idle", {task("LocalStorage", "Pending")}, "Bios:N/A; LocalStorage:N/A; Deploy:Idle", 1},
        {"Activated", {task("BIOS", "Idle"), task("STORAGE", "Activated")},
         "Bios:Idle; LocalStorage:Activated; Deploy:Activated", 1},
        {"", {}, "Bios:N/A; LocalStorage:N/A; Deploy:", 1},
        // Shown as written, decided in any case; a word of no state is no request.
        {"pending", {}, "Bios:N/A; LocalStorage:N/A; Deploy:pending", 0},
        {"Rebooting", {}, "Bios:N/A; LocalStorage:N/A; Deploy:Rebooting", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deploy);
        seedConsole(consoleRequest(c.deploy));
        seedConsoleTasks(c.tasks);
        logs->clear();
        int result = -1;
        const QStringList out = status(true, result);
        EXPECT_EQ(QString(c.taskStatus), valueOf(out, "Task Status"));
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.result == 1, logged("Cannot proceed offline update wit Deploy: "));
    }
    seedConsole(consoleRequest("Idle"));
    seedConsoleTasks({});
    logs->clear();
    int result = -1;
    status(true, result);
    EXPECT_TRUE(logged("Cannot proceed offline update wit Deploy: Idle, LocalStorage: , Bios:"));
}

TEST_F(StatusCommandTest, AConsoleWithoutAnInstallStatePrintsNothing)
{
    seedConsole(QJsonObject{{"InstallType", "FirmwareOnly"}});
    int result = -1;
    EXPECT_TRUE(status(true, result).isEmpty());
    EXPECT_EQ(0, result);
    EXPECT_TRUE(logged("Unable to read InstallState from zqserversettings namespace"));
}

TEST_F(StatusCommandTest, AnUnreadableSecurityStateIsShownAsUnknownNeverAsProduction)
{
    seedConsole(consoleRequest("Idle"));
    CRISInterface& r = make();
    // Everything but the security query has been read once already.
    r.getOperatingSystemSettingsNS();
    r.getHIntentList(OS_YKTASKSETTINGS_NS, "TaskSettings");
    CStatusCommandExecutor command(false, false, r, *kel, false, true);
    ASSERT_TRUE(kelsim->post("/faults", QJsonObject{{"errorReply", 1}, {"command", 2}}).value("armed").toBool());
    int result = -1;
    const QStringList out = printed([&] { result = command.execute(); });
    ASSERT_EQ(6, out.size());
    EXPECT_EQ(line("Kel Security Mode", "Unknown"), out.last());
    EXPECT_EQ(RC_FAILURE, result);
}

class HighSecurityStatusTest : public StatusCommandTest {
protected:
    void SetUp() override
    {
        StatusCommandTest::SetUp();
        ris.reset();
        kel.reset();
        kelsim.reset();
        sandbox->set(HostKey::HostLibCaFiles, QStringList{testCert("testca.pem")});
        sandbox->pointCommandsAt(Sandbox::sourceDir() + "/sim/hosttools");
        floppy = sandbox->path("media/usb0");
        QDir().mkpath(floppy);
        QDir().mkpath(sandbox->path("hosttools"));
    }
    void startIn(int securityState)
    {
        ris.reset();
        kel.reset();
        kelsim.reset();
        startKelsim({{"generation", 5},
                     {"firmware", QJsonObject{{"major", 1}, {"minor", 10}}},
                     {"securityState", securityState},
                     {"security", QJsonObject{{"certificate", testCert("proc.pem")},
                                              {"key", testCert("proc.key")},
                                              {"clientCa", testCert("testca.pem")},
                                              {"keyAgreement", "any"}}}});
    }
    // The host's mount table: the floppy mounted from a USB device or not.
    void floppyMounted(bool mounted)
    {
        QFile table(sandbox->path("hosttools/mounts"));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
        table.write("/dev/sda1 on / type ext4 (rw,relatime)\n");
        if (mounted)
            table.write("/dev/sdb on " + floppy.toUtf8() + " type vfat (rw,usb)\n");
    }
    QString floppy;
};

TEST_F(HighSecurityStatusTest, TheHigherStatesTellWhetherTheInstallSetLiesOnTheFloppy)
{
    struct Case {
        int securityState;
        bool mounted;
        bool installSet;
        const char* deploy;
    } cases[] = {
        {4, true, true, "Pending"},
        {5, true, false, "Uninitialized"},
        {5, false, false, "Uninitialized"},
        {5, true, true, "Pending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.securityState);
        startIn(c.securityState);
        floppyMounted(c.mounted);
        QFile set(floppy + "/installset.json");
        if (c.installSet) {
            ASSERT_TRUE(set.open(QIODevice::WriteOnly));
            set.write("{\"Sequence\": []}");
            set.close();
        } else {
            set.remove();
        }
        int result = -1;
        const QStringList out = status(true, result);
        EXPECT_EQ((QStringList{line("Task Status", QStringLiteral("Bios:NA; LocalStorage:NA; Deploy:") + c.deploy),
                               line("Kel Security Mode", "High Security")}),
                  out);
        EXPECT_EQ(0, result);
    }
}

class StatusFactoryTest : public ReportTest {};

TEST_F(StatusFactoryTest, TheQueuedUpdateModesGetTheManagedModeStatus)
{
    struct Case {
        bool queued;       // the queued-update flag of the console's request
        bool queueItem;    // one pending item in the processor's queue
        int mode;
        bool managed;
    } cases[] = {
        {false, true, 82, false},
        {true, false, 81, false},
        {true, true, 83, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        seedConsole(consoleRequest("Pending", {{"EnableKelQueuedUpdates", c.queued}}));
        if (c.queueItem)
            ASSERT_EQ(200, put(paths::taskQueue + "1", QJsonObject{{"Command", "ApplyUpdate"}, {"State", "Pending"}}));
        else
            kelsim->request("DELETE", paths::taskQueue + "1");
        CRISInterface& r = make();
        r.initialize(OS_SETTINGS_NS);
        r.checkUpdateMode();
        ASSERT_EQ(c.mode, r.getUpdateMode());
        CCommandExecutorFactory factory(*kel, r, false, false, false, c.managed);
        QSharedPointer<CCommandExecutor> executor;
        ASSERT_TRUE(factory.create(CMD_STATUS, {}, executor, false));
        EXPECT_EQ(c.managed, !executor.dynamicCast<CKestrelStatusCommandExecutor>().isNull());
        EXPECT_EQ(!c.managed, !executor.dynamicCast<CStatusCommandExecutor>().isNull());
    }
}

TEST_F(StatusFactoryTest, ServerSettingsInAnyCaseChoosesTheOfflineStatus)
{
    seedConsole(consoleRequest("Idle"));
    CRISInterface& r = make();
    CCommandExecutorFactory factory(*kel, r, false, false, false, false);
    for (const char* name : {"serversettings", "SERVERSETTINGS", "ServerSettings"}) {
        SCOPED_TRACE(name);
        QSharedPointer<CHIntent> parameter(new CHIntent());
        parameter->addModifyMember(QStringLiteral("parameter_name"), QString::fromLatin1(name));
        parameter->addModifyMember(QStringLiteral("parameter_value"), QString());
        QSharedPointer<CCommandExecutor> executor;
        ASSERT_TRUE(factory.create(CMD_STATUS, {parameter}, executor, false));
        int result = -1;
        const QStringList out = printed([&] { result = executor->execute(); });
        EXPECT_EQ(6, out.size());
        EXPECT_EQ(RC_FAILURE, result);
    }
}

}  // namespace
