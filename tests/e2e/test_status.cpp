// The status command of the built oxu, typed as a user would: the status
// report, the offline status with "serversettings" and its exit status, and
// the task queue's components in the queued-update mode.
#include "tests/e2e/oxu_fixture.h"

#include <QJsonDocument>

namespace oxutest {
namespace {

const QByteArray kConsole = "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings/";
const QByteArray kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const QByteArray kRepository = "/redfish/v1/UpdateService/ComponentRepository/";

QString line(const QString& label, const QString& value)
{
    return label.leftJustified(40, QLatin1Char('.')) + QStringLiteral(": ") + value.leftJustified(40, QLatin1Char(' '));
}

QStringList lines(const QByteArray& out)
{
    QStringList all = QString::fromUtf8(out).split(QLatin1Char('\n'));
    if (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    return all;
}

class Status : public OxuTest {
protected:
    void SetUp() override
    {
        OxuTest::SetUp();
        startKelsim();
        storeCredentials();
    }
    void seedConsole(const QString& state, bool queued = false)
    {
        ASSERT_EQ(200, put(kConsole, QJsonObject{{"InstallState", QJsonObject{{"State", state}}},
                                                 {"InstallType", "FirmwareOnly"},
                                                 {"ApplianceUri", "https://console.example/"},
                                                 {"ForceInstall", false},
                                                 {"BaselineUri", "https://user:hidden@depot.example/b.iso"},
                                                 {"EnableKelQueuedUpdates", queued}}));
    }
    OxuRun status(const QStringList& words)
    {
        OxuRun r = run(words);
        EXPECT_TRUE(r.finished) << qPrintable(logText().right(3000));
        return r;
    }
};

TEST_F(Status, StatusPrintsTheReportOfAnIdleAgent)
{
    const OxuRun r = status({QStringLiteral("/status")});
    EXPECT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(3000));
    const QStringList out = lines(r.out);
    EXPECT_TRUE(out.contains(line("System Update Manager", "OS Administrator"))) << r.out.constData();
    EXPECT_TRUE(out.contains(line("Task Status", "Bios:N/A; LocalStorage:N/A; Deploy:Idle"))) << r.out.constData();
    EXPECT_TRUE(out.contains(line("Kel Security Mode", "Production"))) << r.out.constData();
    EXPECT_FALSE(r.out.contains("INVENTORY REPORT"));
}

TEST_F(Status, ServerSettingsPrintsTheConsolesRequestAndExitsOneWhenNothingIsPending)
{
    struct Case {
        const char* word;
        const char* state;
        const char* deploy;
        int exitCode;
    } cases[] = {
        {"serversettings", "Pending", "Pending", 0},
        {"SERVERSETTINGS", "Staged", "Pending", 0},
        {"ServerSettings", "Activated", "Activated", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        seedConsole(QString::fromLatin1(c.state));
        const OxuRun r = status({QStringLiteral("/status"), QString::fromLatin1(c.word)});
        EXPECT_EQ(c.exitCode, r.exitCode) << r.out.constData();
        EXPECT_EQ((QStringList{
                      line("Update Manager URL", "https://console.example/"),
                      line("Deploy Type", "FirmwareOnly"),
                      line("Task Status", QStringLiteral("Bios:N/A; LocalStorage:N/A; Deploy:") + c.deploy),
                      line("Baseline URI", "https://<********>depot.example/b.iso"),
                      line("Force Deploy", "No"),
                      line("Kel Security Mode", "Production"),
                  }),
                  lines(r.out));
    }
    EXPECT_FALSE(logText().contains("hidden"));
}

TEST_F(Status, InTheQueuedUpdateModeStatusListsTheQueuedComponents)
{
    seedConsole("Pending", true);
    ASSERT_EQ(200, put(kQueue + "1", QJsonObject{{"Command", "ApplyUpdate"},
                                                 {"State", "Pending"},
                                                 {"Name", "Agent bundle"},
                                                 {"Filename", "agent.zip"},
                                                 {"UpdatableBy", QJsonArray{"RuntimeAgent"}}}));
    ASSERT_EQ(200, put(kQueue + "2", QJsonObject{{"Command", "ResetServer"}, {"State", "Pending"}}));
    ASSERT_EQ(200, put(kRepository + "1", QJsonObject{{"Filename", "agent.zip"},
                                                      {"Version", "1.4.0"},
                                                      {"Criticality", "Recommended"},
                                                      {"Activates", "AfterReboot"}}));
    const OxuRun r = status({QStringLiteral("-STATUS")});
    EXPECT_EQ(0, r.exitCode) << r.out.constData();
    const QStringList out = lines(r.out);
    const int at = out.indexOf(QStringLiteral("[ INVENTORY REPORT ]"));
    ASSERT_GE(at, 2) << r.out.constData() << qPrintable(logText().right(3000));
    EXPECT_EQ(line("Task Status", "To get the Kel Queued Update Deploy status, refer the Inventory Report"),
              out.filter(QStringLiteral("Task Status")).value(0));
    EXPECT_EQ((QStringList{
                  "",
                  "--------------------",
                  "[ INVENTORY REPORT ]",
                  "--------------------",
                  "",
                  line("ComponentCountInKelTaskQueue", "1"),
                  line("OXUUpdateableComponents", "1"),
                  line("UEFIUpdateableComponents", "0"),
                  line("KelUpdateableComponents", "0"),
                  line("RebootRequiredAfterDeploy", "yes"),
                  "",
                  "Component 1)",
                  "",
                  line("ComponentFileName", "agent.zip"),
                  line("ComponentName", "Agent bundle"),
                  line("RebootRequired", "yes"),
                  line("VersionInKelTaskQueue", "1.4.0"),
                  line("State", "Pending"),
                  line("Criticality", "Recommended"),
                  line("UpdatableBy", "RuntimeAgent"),
              }),
              out.mid(at - 2));
}

// A queue item's file name and a component's version as the console could
// write them reach the terminal and the log file whole but inert.
TEST_F(Status, QueuedValuesWithEscapeSequencesArePrintedAndLoggedEscaped)
{
    const QString name = QStringLiteral("agent.zip\n[ERROR] forged\x1b]0;owned\x07");
    const QString version = QStringLiteral("1.4.0\x1b[2J\r");
    seedConsole("Pending", true);
    ASSERT_EQ(200, put(kQueue + "1", QJsonObject{{"Command", "ApplyUpdate"},
                                                 {"State", "Pending"},
                                                 {"Name", "Agent bundle"},
                                                 {"Filename", name},
                                                 {"UpdatableBy", QJsonArray{"RuntimeAgent"}}}));
    ASSERT_EQ(200, put(kRepository + "1", QJsonObject{{"Filename", name}, {"Version", version}}));
    const OxuRun r = status({QStringLiteral("-STATUS")});
    EXPECT_EQ(0, r.exitCode) << r.out.constData();
    for (const QByteArray& where : {r.out, logText().toUtf8()}) {
        EXPECT_FALSE(where.contains('\x1b')) << where.right(3000).constData();
        EXPECT_FALSE(where.contains('\r'));
        EXPECT_FALSE(where.contains("\n[ERROR] forged"));
    }
    EXPECT_TRUE(r.out.contains("agent.zip\\n[ERROR] forged\\x1b]0;owned\\x07")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("1.4.0\\x1b[2J\\r")) << r.out.constData();
}

}  // namespace
}  // namespace oxutest
