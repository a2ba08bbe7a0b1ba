// The built "oxu /svc" against processor values it must refuse: a bad member
// of its root namespace, an unreadable namespace, a run of server errors at
// its start. The service logs what it refused, keeps running with the last
// good value (or the default) and reads again on its next pass; an on-demand
// command that needs the member fails naming it, and /set mends it or changes
// another member while the bad value stays stored. Values are set through
// kelsim's control face; the timing settings make a pass take a fraction of
// a second.
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace oxutest {
namespace {

const char* kRoot = "/redfish/v1/systems/1/zqoxu/";

class ServiceBadValues : public OxuTest {
protected:
    void SetUp() override
    {
        OxuTest::SetUp();
        // Every tick finds the automatic mode due, and one wait cycle follows it.
        sandbox->set(HostKey::ServiceIntervalUnit, 1);
        sandbox->set(HostKey::ServiceWaitUnit, 1);
        startKelsim();
        storeCredentials();
    }
    void clearLogs()
    {
        const QDir folder(sandbox->sandboxed(QStringLiteral("/var/tmp/oxu")));
        for (const QFileInfo& log : folder.entryInfoList({QStringLiteral("*.log")}, QDir::Files))
            QFile::remove(log.filePath());
    }
};

TEST_F(ServiceBadValues, TheServiceOutlivesABadValueAndStopsCleanly)
{
    const QJsonValue null = QJsonValue::Null;
    struct Case {
        const char* what;
        QJsonObject root;   // members of the root namespace
        QJsonObject fault;  // armed on kelsim's Redfish face before the start
        const char* logged; // what the service's log names
        bool stateWritten;  // "ServiceState" reaches the processor
    };
    const Case cases[] = {
        {"a polling interval of 0", {{"PollingIntervalInMinutes", 0}}, {}, "PollingIntervalInMinutes of the ZQOXU", true},
        {"a polling interval that is no number", {{"PollingIntervalInMinutes", "abc"}}, {},
         "PollingIntervalInMinutes of the ZQOXU", true},
        {"Mode 5", {{"Mode", 5}}, {}, "Mode of the ZQOXU name space holds \"5\"", true},
        {"Mode null", {{"Mode", null}}, {}, "Mode of the ZQOXU", true},
        {"an empty staging folder", {{"StagingDirectory", ""}}, {}, "StagingDirectory of the ZQOXU name space holds \"\"",
         true},
        {"a root namespace that does not parse", {},
         {{"path", kRoot}, {"method", "GET"}, {"status", 200}, {"body", "{\"Mode\": "}, {"count", 100000}},
         "Failed to get data from oxu name space", false},
        {"six server errors at the start", {}, {{"path", kRoot}, {"method", "GET"}, {"status", 500}, {"count", 6}},
         "Failed to get data from oxu name space", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedRoot(QJsonObject{{"ServiceState", "Stopped"}});
        seedRoot(c.root);
        clearLogs();
        kelsim->request("POST", "/redfishfaults", c.fault);
        startService();
        // Two passes, and the service still runs.
        const int first = logged(QStringLiteral("Running automode on service start"));
        if (first < 0) {
            ADD_FAILURE() << "no pass ran; the service ended with " << stopService() << "\n"
                          << qPrintable(logText().right(2000));
            kelsim->request("DELETE", "/redfishfaults");
            continue;
        }
        const int second = logged(QStringLiteral("Running automode\n"), first);
        EXPECT_GT(second, first) << qPrintable(logText().right(3000));
        const int third = logged(QStringLiteral("Running automode\n"), second + 1);
        EXPECT_GT(third, second) << qPrintable(logText().right(3000));
        EXPECT_EQ(service()->state(), QProcess::Running);
        EXPECT_TRUE(logText().contains(QLatin1String(c.logged))) << qPrintable(logText().right(3000));
        if (c.stateWritten) {
            EXPECT_EQ(resource(kRoot).value(QStringLiteral("ServiceState")).toString(), QStringLiteral("Running"));
        }
        EXPECT_EQ(stopService(), 0) << qPrintable(logText().right(3000));
        EXPECT_FALSE(QFileInfo::exists(CHostSettings::text(HostKey::ServicePidFile)));
        EXPECT_TRUE(logText().contains(QStringLiteral("Service stopped")));
        kelsim->request("DELETE", "/redfishfaults");
    }
}

// An on-demand command that needs a refused member fails naming it, where it
// used to blame the credentials; one that does not need it runs.
TEST_F(ServiceBadValues, AnOnDemandCommandThatNeedsARefusedMemberNamesIt)
{
    seedRoot({{"Mode", 5}});
    const OxuRun start = run({QStringLiteral("/start")});
    ASSERT_TRUE(start.finished);
    EXPECT_EQ(start.exitCode, 1);
    EXPECT_TRUE(start.out.contains("Unable to read Mode from ZQOXU name space: it holds \"5\", which is refused"))
        << start.out.constData();
    EXPECT_FALSE(start.out.contains("credentials")) << start.out.constData();
    EXPECT_FALSE(QFileInfo::exists(CHostSettings::text(HostKey::ServicePidFile)));

    const OxuRun version = run({QStringLiteral("/version")});
    EXPECT_EQ(version.exitCode, 0) << version.out.constData();
}

// SET is how a user mends a refused member: setting it stores the good value,
// and setting another member leaves the bad one exactly as stored.
TEST_F(ServiceBadValues, SetMendsARefusedMemberAndLeavesItAloneOtherwise)
{
    const QJsonValue null = QJsonValue::Null;
    struct Case {
        const char* what;
        const char* member;    // the refused member
        QJsonValue bad;        // its stored value
        const char* key;       // the SET key of that member
        QJsonValue good;       // a good value for it ("" : a fresh staging folder)
        const char* otherKey;  // another root member's SET key and member
        const char* otherMember;
        QJsonValue otherGood;  // as good
    };
    const Case cases[] = {
        {"Mode 5", "Mode", 5, "mode", "AutoDeploy", "pollingintervalinminutes", "PollingIntervalInMinutes", 45},
        {"Mode null", "Mode", null, "mode", "AutoStage", "pollingintervalinminutes", "PollingIntervalInMinutes", 45},
        {"a polling interval of 0", "PollingIntervalInMinutes", 0, "pollingintervalinminutes", 30, "stagingdirectory",
         "StagingDirectory", ""},
        {"an empty staging folder", "StagingDirectory", "", "stagingdirectory", "", "pollingintervalinminutes",
         "PollingIntervalInMinutes", 45},
    };
    int fresh = 0;
    auto text = [](const QJsonValue& v) {
        return v.isDouble() ? QString::number(v.toInt()) : v.toString();
    };
    auto lower = [&](const QJsonValue& v) { return text(v).toLower().toStdString(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString member = QLatin1String(c.member);
        auto folderFor = [&](const QJsonValue& v) {
            return v == QJsonValue(QString()) ? QJsonValue(sandbox->path(QStringLiteral("staging-%1").arg(++fresh))) : v;
        };
        const QJsonValue good = folderFor(c.good);
        const QJsonValue otherGood = folderFor(c.otherGood);

        seedRoot({{member, c.bad}});
        const OxuRun mend = run({QStringLiteral("/set"), QStringLiteral("%1=%2").arg(c.key, text(good))});
        ASSERT_TRUE(mend.finished);
        EXPECT_EQ(mend.exitCode, 0) << mend.out.constData() << qPrintable(logText().right(3000));
        const QJsonValue stored = resource(kRoot).value(member);
        EXPECT_EQ(lower(stored), lower(good)) << mend.out.constData();
        EXPECT_EQ(stored.type(), good.type());

        seedRoot({{member, c.bad}});
        const QJsonObject before = resource(kRoot);
        const QString other = QLatin1String(c.otherMember);
        const OxuRun changed = run({QStringLiteral("/set"), QStringLiteral("%1=%2").arg(c.otherKey, text(otherGood))});
        ASSERT_TRUE(changed.finished);
        EXPECT_EQ(changed.exitCode, 0) << changed.out.constData() << qPrintable(logText().right(3000));
        const QJsonObject after = resource(kRoot);
        EXPECT_EQ(lower(after.value(other)), lower(otherGood)) << changed.out.constData();
        EXPECT_EQ(after.value(member), c.bad) << "the bad value stays as stored";
        // Nothing else of the root namespace moves.
        for (auto it = before.begin(); it != before.end(); ++it) {
            if (it.key() != other && it.key() != member) {
                EXPECT_EQ(after.value(it.key()), it.value()) << qPrintable(it.key());
            }
        }
    }
}

// A "Settings" member of another kind than the program reads: the command
// that needs it fails naming it, SET of another key leaves it as stored and
// says the backup was not written, and SET of its own key mends it.
TEST_F(ServiceBadValues, SetMendsAWrongTypedSettingAndWhatNeedsItNamesIt)
{
    const char* settingsPath = "/redfish/v1/systems/1/zqoxu/settings/";
    QDir().mkpath(QFileInfo(CHostSettings::text(HostKey::ConfigBackupFile)).absolutePath());
    const struct {
        const char* member;
        QJsonValue bad;
        const char* mend;  // key=value
        const char* path;  // the mended value's place, "Child/Member" for a record
        QJsonValue good;
    } cases[] = {
        {"SaveLogs", "yes", "savelogs=true", "SaveLogs", true},
        {"TpmByPassFlag", 1, "tpmbypassflag=true", "TpmByPassFlag", true},
        {"StageRetryCount", "3", "stageretrycount=5", "StageRetryCount", 5},
        {"RebootAllowed", "true", "rebootallowed=true", "RebootAllowed", true},
        {"InstallationOptions", QJsonArray(), "force=downgrade", "InstallationOptions/Downgrade", true},
        {"RebootOptions", "soon", "rebootdelay=120", "RebootOptions/DelaySeconds", 120},
        {"EnableKelQueuedUpdates", 1, "enablekelqueuedupdates=false", "EnableKelQueuedUpdates", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        const QString member = QLatin1String(c.member);
        const QByteArray named = QStringLiteral("Unable to read %1 from Settings name space").arg(member).toUtf8();
        merge(settingsPath, QJsonObject{{member, c.bad}});

        const OxuRun exported = run({QStringLiteral("/exportconfig"), sandbox->path(QStringLiteral("out.dat"))});
        EXPECT_EQ(exported.exitCode, 1) << exported.out.constData();
        EXPECT_TRUE(exported.out.contains(named)) << exported.out.constData();

        const OxuRun other = run({QStringLiteral("/set"), QStringLiteral("pollingintervalinminutes=45")});
        EXPECT_EQ(other.exitCode, 0) << other.out.constData() << qPrintable(logText().right(3000));
        EXPECT_TRUE(other.out.contains("Settings backup not written: " + named)) << other.out.constData();
        EXPECT_EQ(resource(settingsPath).value(member), c.bad) << "the bad value stays as stored";

        const OxuRun mend = run({QStringLiteral("/set"), QLatin1String(c.mend)});
        EXPECT_EQ(mend.exitCode, 0) << mend.out.constData() << qPrintable(logText().right(3000));
        const QStringList parts = QString::fromLatin1(c.path).split(QLatin1Char('/'));
        const QJsonObject doc = resource(settingsPath);
        const QJsonValue stored =
            parts.size() == 2 ? doc.value(parts[0]).toObject().value(parts[1]) : doc.value(parts[0]);
        EXPECT_EQ(stored, c.good) << mend.out.constData();
        EXPECT_FALSE(mend.out.contains("Settings backup not written")) << mend.out.constData();
        for (const char* command : {"/status", "/exportconfig"}) {
            QStringList args{QLatin1String(command)};
            if (args[0] == QLatin1String("/exportconfig"))
                args << sandbox->path(QStringLiteral("out.dat"));
            const OxuRun after = run(args);
            EXPECT_EQ(after.exitCode, 0) << command << ": " << after.out.constData();
        }
    }
}

}  // namespace
}  // namespace oxutest
