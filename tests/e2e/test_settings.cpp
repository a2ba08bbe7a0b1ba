// The settings commands of the built oxu as a user types them: /set with the
// printed confirmations and the refused key's exit status, /exportconfig to a
// chosen file and /importconfig of that file.
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace oxutest {
namespace {

class Settings : public OxuTest {
protected:
    QJsonObject settings() { return resource("/redfish/v1/systems/1/zqoxu/settings/"); }
    QJsonObject root() { return resource("/redfish/v1/systems/1/zqoxu/"); }
};

TEST_F(Settings, SetExportAndImportAsAUserTypesThem)
{
    startKelsim();
    storeCredentials();
    QDir().mkpath(QFileInfo(CHostSettings::text(HostKey::ConfigBackupFile)).absolutePath());

    const OxuRun set = run({QStringLiteral("/set"), QStringLiteral("savelogs=true"),
                            QStringLiteral("pollingintervalinminutes=30")});
    ASSERT_TRUE(set.finished);
    EXPECT_EQ(set.exitCode, 0) << set.out.constData() << qPrintable(logText().right(4000));
    EXPECT_TRUE(set.out.contains("Set SaveLogs: True\n")) << set.out.constData();
    EXPECT_TRUE(set.out.contains("Set PollingIntervalInMinutes : 30\n")) << set.out.constData();
    EXPECT_LT(set.out.indexOf("Set SaveLogs"), set.out.indexOf("Set PollingIntervalInMinutes"));
    EXPECT_TRUE(settings().value("SaveLogs").toBool());
    EXPECT_EQ(root().value("PollingIntervalInMinutes").toInt(), 30);
    EXPECT_TRUE(QFileInfo::exists(CHostSettings::text(HostKey::ConfigBackupFile)));

    const QString file = sandbox->path(QStringLiteral("exported/settings.dat"));
    const OxuRun exported = run({QStringLiteral("/exportconfig"), file});
    EXPECT_EQ(exported.exitCode, 0) << exported.out.constData();
    EXPECT_TRUE(exported.out.contains(QStringLiteral("Exported to %1 successfully").arg(file).toUtf8()))
        << exported.out.constData();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("[<SAVELOGS>]\ntrue\n[<TPMBYPASSFLAG>]"));
    EXPECT_TRUE(text.contains("[<POLLINGINTERVALINMINUTES>]\n30\n"));

    // Change, then bring the exported settings back.
    EXPECT_EQ(run({QStringLiteral("/set"), QStringLiteral("savelogs=false")}).exitCode, 0);
    EXPECT_FALSE(settings().value("SaveLogs").toBool());
    const OxuRun imported = run({QStringLiteral("/importconfig"), file});
    EXPECT_EQ(imported.exitCode, 0) << imported.out.constData() << qPrintable(logText().right(4000));
    EXPECT_TRUE(imported.out.contains("Configuration settings imported successfully")) << imported.out.constData();
    EXPECT_TRUE(settings().value("SaveLogs").toBool());
}

// A refused key alone ends the command with 1; beside a key that was
// written, the command ends 0 and still prints the refusal.
TEST_F(Settings, ARefusedKeyEndsTheSetCommandWithOneOnlyWhenNothingWasWritten)
{
    startKelsim();
    storeCredentials();
    int status = 0;
    kelsim->request("PATCH", "/redfish/v1/systems/1/zqoxu/settings/", QJsonObject{{"RequestStatus", "Staging"}}, &status);
    ASSERT_EQ(status, 200);
    const struct {
        QStringList args;
        int exitCode;
    } cases[] = {
        {{QStringLiteral("/set"), QStringLiteral("force=rewrite")}, 1},
        {{QStringLiteral("/set"), QStringLiteral("force=rewrite"), QStringLiteral("savelogs=true")}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const OxuRun r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.constData();
        EXPECT_TRUE(r.out.contains("Failed to set ForceOptions: ForceOptions cannot be set in the Staging state"))
            << r.out.constData();
    }
    EXPECT_TRUE(settings().value("SaveLogs").toBool());
}

// An import ends as SET does: a refused internal key beside a written one
// costs only itself, and is refused without a word on the terminal.
TEST_F(Settings, AnImportWithARefusedInternalKeyBesideAWrittenOneSucceeds)
{
    startKelsim();
    storeCredentials();
    QDir().mkpath(QFileInfo(CHostSettings::text(HostKey::ConfigBackupFile)).absolutePath());
    const QString file = sandbox->path(QStringLiteral("import/settings.dat"));
    write(file, "[<ZQPUXPID>]\n4242\n[<SAVELOGS>]\ntrue\n");
    ASSERT_FALSE(settings().value("SaveLogs").toBool());
    const int pid = root().value("ZQPUXPID").toInt();

    const OxuRun r = run({QStringLiteral("/importconfig"), file});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << qPrintable(logText().right(4000));
    EXPECT_TRUE(r.out.contains("Configuration settings imported successfully and will take effect during "
                               "stage/deploy operation\n"))
        << r.out.constData();
    EXPECT_FALSE(r.out.contains("Failed to import")) << r.out.constData();
    EXPECT_FALSE(r.out.contains("ZQPUXPID")) << r.out.constData();
    EXPECT_TRUE(settings().value("SaveLogs").toBool());
    EXPECT_EQ(pid, root().value("ZQPUXPID").toInt());
    EXPECT_TRUE(logText().contains("Configuration key ZQPUXPID refused")) << qPrintable(logText().right(4000));
}

// On a fresh installation both option lists are set; a value the console
// wrote past the file's line bound is named and left out by the export, and a
// file that carries one costs its import only that key.
TEST_F(Settings, OptionListsSetOnAFreshInstallAndAnOverlongValueCostsOnlyItsKey)
{
    startKelsim();
    storeCredentials();
    QDir().mkpath(QFileInfo(CHostSettings::text(HostKey::ConfigBackupFile)).absolutePath());
    const OxuRun optional = run({QStringLiteral("/set"), QStringLiteral("optionalcomponents=jvr,snmp"),
                                 QStringLiteral("force=rewrite")});
    EXPECT_EQ(optional.exitCode, 0) << optional.out.constData() << qPrintable(logText().right(4000));
    const QJsonObject components = settings().value("OptionalComponents").toObject();
    EXPECT_EQ(components, (QJsonObject{{"JVR", true}, {"SNMP", true}, {"WBEM", false}}));
    EXPECT_TRUE(settings().value("InstallationOptions").toObject().value("Rewrite").toBool());

    const QString staging = root().value("StagingDirectory").toString();
    int status = 0;
    kelsim->request("PATCH", "/redfish/v1/systems/1/zqoxu/",
                    QJsonObject{{"StagingDirectory", "/var/" + QString(70000, 'd')}}, &status);
    ASSERT_EQ(status, 200);
    const QString file = sandbox->path(QStringLiteral("exported.dat"));
    const OxuRun exported = run({QStringLiteral("/exportconfig"), file});
    EXPECT_EQ(exported.exitCode, 1) << exported.out.constData();
    EXPECT_TRUE(exported.out.contains("Configuration key STAGINGDIRECTORY not exported")) << exported.out.constData();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    f.close();
    EXPECT_FALSE(text.contains("STAGINGDIRECTORY"));
    EXPECT_TRUE(text.contains("[<OPTIONALCOMPONENTS>]\nJVR,SNMP\n")) << text.constData();
    kelsim->request("PATCH", "/redfish/v1/systems/1/zqoxu/", QJsonObject{{"StagingDirectory", staging}}, &status);
    const OxuRun imported = run({QStringLiteral("/importconfig"), file});
    EXPECT_EQ(imported.exitCode, 0) << imported.out.constData() << qPrintable(logText().right(4000));

    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[<STAGINGDIRECTORY>]\n/var/" + QByteArray(70000, 'd') + "\n[<SAVELOGS>]\ntrue\n");
    f.close();
    const OxuRun overlong = run({QStringLiteral("/importconfig"), file});
    EXPECT_EQ(overlong.exitCode, 1) << overlong.out.constData();
    EXPECT_TRUE(overlong.out.contains("Configuration key STAGINGDIRECTORY refused: its value is longer than"))
        << overlong.out.constData();
    EXPECT_TRUE(settings().value("SaveLogs").toBool());
    EXPECT_EQ(staging, root().value("StagingDirectory").toString());
}

// The export writes no value cut short: a text with a zero character, which
// the record cannot hold as stored, is left out and named as a value with a
// line end is. Each listing line is bounded, a long value shown cut with its
// length; the file keeps a long value whole up to the reader's line bound.
TEST_F(Settings, TheExportNeverCutsAValueAndListsALongOneCut)
{
    startKelsim();
    storeCredentials();
    const QString withNul = QStringLiteral("nul") + QChar(0) + QStringLiteral("inside");
    const struct {
        const char* what;
        const char* path;  // the namespace the console writes
        const char* member;
        QString value;
        const char* key;    // the file's key
        const char* label;  // the listing's label
        bool inFile;        // the file holds the value whole
    } cases[] = {
        {"a zero character", "/redfish/v1/systems/1/zqoxu/settings/", "RebootOptions", withNul, "REBOOTMESSAGE",
         "RebootMessage", false},
        {"100,000 characters", "/redfish/v1/systems/1/zqoxu/", "StagingDirectory",
         QStringLiteral("/var/") + QString(99995, QLatin1Char('d')), "STAGINGDIRECTORY", "StagingDirectory", false},
        {"5,000 characters", "/redfish/v1/systems/1/zqoxu/", "StagingDirectory",
         QStringLiteral("/var/") + QString(4995, QLatin1Char('e')), "STAGINGDIRECTORY", "StagingDirectory", true},
    };
    const QString staging = root().value("StagingDirectory").toString();
    const QJsonObject reboot = settings().value("RebootOptions").toObject();
    const QString file = sandbox->path(QStringLiteral("exported.dat"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool inRecord = QLatin1String(c.member) == QLatin1String("RebootOptions");
        QJsonObject members;
        if (inRecord) {
            QJsonObject record = reboot;
            record.insert(QStringLiteral("RebootMessage"), c.value);
            members.insert(QLatin1String(c.member), record);
        } else {
            members.insert(QLatin1String(c.member), c.value);
        }
        int status = 0;
        kelsim->request("PATCH", c.path, members, &status);
        ASSERT_EQ(status, 200);
        QFile::remove(file);

        const OxuRun exported = run({QStringLiteral("/exportconfig"), file});
        EXPECT_EQ(exported.exitCode, c.inFile ? 0 : 1) << exported.out.left(4000).constData();
        const QByteArray named = QByteArray("Configuration key ") + c.key + " not exported";
        EXPECT_EQ(exported.out.contains(named), !c.inFile) << exported.out.left(4000).constData();
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        f.close();
        const QByteArray entry = QByteArray("[<") + c.key + ">]\n";
        if (c.inFile)
            EXPECT_TRUE(text.contains(entry + c.value.toUtf8() + "\n"));
        else
            EXPECT_FALSE(text.contains(entry)) << text.left(2000).constData();
        EXPECT_TRUE(text.contains("[<SAVELOGS>]\n")) << "the rest is exported";
        // The listing line: one line, bounded, a long value cut with its length.
        const int at = exported.out.indexOf(QByteArray(c.label) + "....");
        ASSERT_GE(at, 0) << exported.out.left(4000).constData();
        const int end = exported.out.indexOf('\n', at);
        const QByteArray line = exported.out.mid(at, end - at);
        EXPECT_LT(line.size(), 400) << line.left(400).constData();
        if (c.value.size() > 256) {
            EXPECT_TRUE(line.contains(QByteArray::number(c.value.size()) + " characters)")) << line.constData();
        }

        if (inRecord) {
            // The file read back leaves the stored text as it was.
            const OxuRun imported = run({QStringLiteral("/importconfig"), file});
            EXPECT_EQ(imported.exitCode, 0) << imported.out.constData() << qPrintable(logText().right(3000));
            EXPECT_EQ(settings().value("RebootOptions").toObject().value("RebootMessage").toString(), c.value);
            kelsim->request("PATCH", c.path, QJsonObject{{QLatin1String(c.member), reboot}}, &status);
        }
    }
    int status = 0;
    kelsim->request("PATCH", "/redfish/v1/systems/1/zqoxu/", QJsonObject{{"StagingDirectory", staging}}, &status);
}

}  // namespace
}  // namespace oxutest
