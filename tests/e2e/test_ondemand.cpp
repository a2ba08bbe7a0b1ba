// The on-demand role of the built oxu: help, refusals with their exact texts
// and exit status 1, credentials given on the command line, the console's
// request taken in before a command runs, and the log copy at exit in the
// offline environment.
#include "tests/e2e/oxu_fixture.h"
#include "tests/support/service_process.h"

#include "common/src/hostsettings.h"
#include "common/src/stagingfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <unistd.h>

namespace oxutest {
namespace {

const QByteArray kInvalid =
    "Command or parameter(s) is invalid or out-of-range. Use oxu /help to get available commands and syntax.\n";

class OnDemand : public OxuTest {};

TEST_F(OnDemand, HelpPrintsTheInstalledHelpTextFromAnyWorkingDirectory)
{
    QFile help(installRoot + QStringLiteral("/doc/OnDemandHelp.txt"));
    ASSERT_TRUE(help.open(QIODevice::ReadOnly));
    const QByteArray text = help.readAll();
    for (const char* word : {"/help", "-HELP", "/?"}) {
        const OxuRun r = run({QString::fromLatin1(word)});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << word;
        EXPECT_EQ(r.out, text + "\n") << word;
    }
}

TEST_F(OnDemand, AMissingHelpFileIsReportedWithItsRelativeName)
{
    ASSERT_TRUE(QFile::remove(installRoot + QStringLiteral("/doc/OnDemandHelp.txt")));
    const OxuRun r = run({QStringLiteral("/help")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, QByteArray("Failed to read the ../doc/OnDemandHelp.txt content\n"));
}

TEST_F(OnDemand, InvalidLinesAreRefusedWithTheInvalidCommandText)
{
    startKelsim();
    storeCredentials();
    struct Case {
        QStringList arguments;
    } cases[] = {
        {{QStringLiteral("/frobnicate")}},
        {{}},
        {{QStringLiteral("/help"), QStringLiteral("extra")}},
        {{QStringLiteral("status")}},  // no prefix character
    };
    for (const Case& c : cases) {
        const OxuRun r = run(c.arguments);
        ASSERT_TRUE(r.finished) << qPrintable(c.arguments.join(' ')) << qPrintable(logText().right(3000));
        EXPECT_EQ(r.exitCode, 1) << qPrintable(c.arguments.join(' '));
        EXPECT_TRUE(r.out.endsWith(kInvalid)) << qPrintable(c.arguments.join(' ')) << r.out.constData() << qPrintable(logText().right(6000));
    }
}

TEST_F(OnDemand, TheRecoveryMarkerRefusesCommandsWhileTheServiceFinishesTheInitialisation)
{
    startKelsim();
    const QString marker = CHostSettings::text(HostKey::RecoveryMarkerFile);
    QDir().mkpath(QFileInfo(marker).path());
    const QByteArray refusal("OXU initialization is in progress, please retry the command later.\n");
    // The pid file names our service, or another user's process that took
    // the id of a service that died: only the first holds commands back.
    for (const uid_t uid : {uid_t(0), uid_t(65534)}) {
        SCOPED_TRACE(uid);
        QFile file(marker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        const oxutest::ServiceLookAlike service(*sandbox, uid);
        ASSERT_GT(service.pid(), 0);
        const OxuRun r = run({QStringLiteral("/clearstaging")});
        if (uid == 0) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, refusal);
            // Help is not held back by the marker.
            EXPECT_EQ(run({QStringLiteral("/help")}).exitCode, 0);
        } else {
            EXPECT_FALSE(r.out.contains(refusal)) << r.out.constData();
        }
    }
}

TEST_F(OnDemand, TheInstallerLockHoldsBackCommandsUnlessTheInstallerRunsThem)
{
    QFile lock(CHostSettings::text(HostKey::TempFolder) + QStringLiteral("/installer.lock"));
    QDir().mkpath(QFileInfo(lock).path());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    const OxuRun held = run({QStringLiteral("/help")});
    EXPECT_EQ(held.exitCode, 1);
    EXPECT_EQ(held.out, QByteArray("OXU installation is in progress, please retry the command later.\n"));
    const OxuRun installer = run({QStringLiteral("-installer"), QStringLiteral("/help")});
    EXPECT_EQ(installer.exitCode, 0);

    // A link of that name is not the installer's file.
    ASSERT_TRUE(lock.remove());
    ASSERT_TRUE(QFile::link(sandbox->hostIni(), lock.fileName()));
    EXPECT_EQ(run({QStringLiteral("/help")}).exitCode, 0);
}

TEST_F(OnDemand, CredentialsGivenToTheSetCommandAreCheckedStoredAndUsedByLaterRuns)
{
    startKelsim();
    // Wrong password: not stored.
    OxuRun wrong = run({QStringLiteral("/set"), QStringLiteral("kelusername=admin"), QStringLiteral("KelPassword=nope")});
    EXPECT_TRUE(wrong.out.startsWith("Kel cannot be accessed with the username and password supplied.\n"))
        << wrong.out.constData();
    EXPECT_EQ(wrong.exitCode, 1);

    OxuRun stored = run({QStringLiteral("/set"), QStringLiteral("KELUSERNAME=admin"),
                         QStringLiteral("kelpassword=") + QLatin1String(kKelPassword)});
    EXPECT_TRUE(stored.out.startsWith("Successfully saved Kel credentials. Use the command oxu -clearkelcreds to clear "
                                      "stored Kel credentials.\n"))
        << stored.out.constData();
    EXPECT_FALSE(stored.out.contains(kKelPassword));

    // The password never lands in clear in the database or a log.
    QFile database(CHostSettings::text(HostKey::DatabaseFile));
    ASSERT_TRUE(database.open(QIODevice::ReadOnly));
    EXPECT_FALSE(database.readAll().contains(kKelPassword));
    for (const QFileInfo& log : QDir(sandbox->sandboxed(QStringLiteral("/var/tmp/oxu"))).entryInfoList({"*.log"})) {
        QFile f(log.filePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains(kKelPassword)) << qPrintable(log.fileName());
    }

    // Nor when it stands first on the command line.
    run({QStringLiteral("kelpassword=") + QLatin1String(kKelPassword)});
    EXPECT_FALSE(logText().contains(kKelPassword));

    // A later run without credentials reads the program's namespace with the stored ones.
    const int before = requests().size();
    // Verify is refused in the idle state, after the namespaces were read.
    const OxuRun later = run({QStringLiteral("/verify")});
    EXPECT_EQ(later.exitCode, 1);
    EXPECT_TRUE(later.out.endsWith("Verify command is not allowed\n")) << later.out.constData();
    const QStringList after = requests().mid(before);
    // The environment block names the processor, one 100-character box row each.
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("|          KEL Type: Kel4") + QString(99 - 25, QLatin1Char(' ')) + '|'))
        << qPrintable(log.right(3000));
    EXPECT_TRUE(log.contains(QStringLiteral("|          Firmware Version: 2.30")));
    EXPECT_TRUE(after.filter(QStringLiteral("GET /redfish/v1/systems/1/zqoxu")).size() > 0 ||
                after.filter(QStringLiteral("zqoxu"), Qt::CaseInsensitive).size() > 0)
        << qPrintable(after.join('\n'));
}

const QByteArray kConsolePath = "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings/";
const QByteArray kSettingsPath = "/redfish/v1/systems/1/zqoxu/settings/";

TEST_F(OnDemand, TheConsolesRequestIsTakenInBeforeACommandThatMayServeIt)
{
    startKelsim();
    storeCredentials();
    ASSERT_EQ(200, put(kConsolePath, QJsonObject{{"InstallState", QJsonObject{{"State", "Pending"}, {"MessageID", ""}}},
                                                 {"InstallType", "FirmwareOnly"},
                                                 {"ForceInstall", true},
                                                 {"BaselineUri", "http://console.example/baseline.iso"},
                                                 {"EnableKelQueuedUpdates", false}}));

    // Queued updates are off: a deploy is refused and takes nothing in, but
    // the console now holds the request.
    const OxuRun deploy = run({QStringLiteral("/deploy")});
    EXPECT_EQ(deploy.exitCode, 1);
    EXPECT_TRUE(deploy.out.contains("Firmware update request is not supported")) << deploy.out.constData();
    EXPECT_EQ(resource("/redfish/v1/systems/1/zqoxu/").value("OperationRequestor").toString(), "ZQSkyloom");
    EXPECT_NE(resource(kSettingsPath).value("RequestStatus").toString(), "Pending");

    // Any other command finds the request copied into the program's settings.
    run({QStringLiteral("/verify")});
    const QJsonObject settings = resource(kSettingsPath);
    EXPECT_EQ(settings.value("RequestStatus").toString(), "Pending") << qPrintable(logText().right(4000));
    EXPECT_EQ(settings.value("UriBaseline").toString(), "http://console.example/baseline.iso");
    EXPECT_EQ(settings.value("OperationMode").toString(), "Online");
    const QJsonObject options = settings.value("InstallationOptions").toObject();
    for (const char* set : {"Rewrite", "Downgrade", "FirmwareOnly"})
        EXPECT_TRUE(options.value(QLatin1String(set)).toBool()) << set;
    EXPECT_FALSE(options.value(QStringLiteral("SoftwareOnly")).toBool());
}

// Sets MORAINE for the runs started in its scope.
class OfflineEnvironment {
public:
    OfflineEnvironment() : m_had(qEnvironmentVariableIsSet("MORAINE")), m_value(qgetenv("MORAINE"))
    {
        qputenv("MORAINE", "1");
    }
    ~OfflineEnvironment()
    {
        if (m_had)
            qputenv("MORAINE", m_value);
        else
            qunsetenv("MORAINE");
    }

private:
    bool m_had;
    QByteArray m_value;
};

TEST_F(OnDemand, AnOfflineDeployLeavesItsGatheredLogsInTheBlobStore)
{
    startKelsim();
    storeCredentials();
    // The script installed beside the program archives its logs; the staged
    // engine's copies, which no digest covers on this road, never run.
    const QString work = sandbox->sandboxed(QStringLiteral("/var/tmp/oxu"));
    const QString staged = work + QStringLiteral("/stagingdirectory");
    const QString ran = sandbox->path(QStringLiteral("staged-script-ran"));
    ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(staged)) << "as a stage leaves it";
    for (const QString& path : {staged + QStringLiteral("/x64/gatherlogs.sh"), staged + QStringLiteral("/gatherlogs.sh")}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile script(path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch '" + QFile::encodeName(ran) + "'\necho PUX_OXU_Logs_1.tar.gz\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    {
        OfflineEnvironment offline;
        const OxuRun deploy = run({QStringLiteral("/deploy")});
        ASSERT_TRUE(deploy.finished);
        EXPECT_EQ(deploy.exitCode, 1) << deploy.out.constData();
    }

    auto blob = [&](const QString& key) {
        int status = 0;
        const QJsonObject o =
            kelsim->request("GET", "/blob?namespace=tmp&key=" + key.toUtf8(), QJsonObject(), &status);
        return status == 200 ? QByteArray::fromBase64(o.value(QStringLiteral("data")).toString().toLatin1())
                             : QByteArray();
    };
    const int pieces = blob(QStringLiteral("FWU_ZQPUXDETAILLOG_NCHUNKS")).toInt();
    ASSERT_GE(pieces, 1) << qPrintable(logText().right(4000));
    QByteArray archive;
    for (int i = 0; i < pieces; ++i)
        archive += blob(QStringLiteral("FWU_ZQPUXDETAILLOG_CHUNK%1").arg(i));

    // Read back with tar: the archive holds this run's log.
    const QString unpacked = sandbox->path(QStringLiteral("unpacked"));
    ASSERT_TRUE(QDir().mkpath(unpacked));
    QFile copy(unpacked + QStringLiteral("/logs.tar.gz"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(archive);
    copy.close();
    QProcess tar;
    tar.setWorkingDirectory(unpacked);
    tar.start(QStringLiteral("tar"), {QStringLiteral("xzf"), QStringLiteral("logs.tar.gz")});
    ASSERT_TRUE(tar.waitForFinished(30000));
    ASSERT_EQ(tar.exitCode(), 0) << tar.readAllStandardError().constData();
    QString logs;
    for (const QFileInfo& log : QDir(unpacked).entryInfoList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile f(log.filePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        logs += QString::fromUtf8(f.readAll());
    }
    const int at = logs.indexOf(QStringLiteral("Mode of update is detected as"));
    EXPECT_TRUE(logs.contains(QStringLiteral("Executing command 4")) && at >= 0) << qPrintable(logs.mid(at - 3000, 3200));
    EXPECT_FALSE(QFile::exists(ran)) << "a staged script ran";
}

}  // namespace
}  // namespace oxutest
