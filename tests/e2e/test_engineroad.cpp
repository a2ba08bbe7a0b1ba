// The whole engine road as a user types it, with the built oxu against
// kelsim: the bundle fixture's ISO image served as virtual media, fakepux as
// the bundle's engine (its deploy reports "reboot needed"), the esxcli
// stand-in's boot time moved by the test to play the host's restart.
// The on-demand stage and deploy take the engine road only while the update
// mode is undecided: each such run gets kelsim's fault on the expanded
// task-queue read.
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

using namespace oxutest;

namespace {

const QByteArray kRoot = "/redfish/v1/systems/1/zqoxu/";
const QByteArray kSettings = "/redfish/v1/systems/1/zqoxu/settings/";
const QByteArray kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const QByteArray kDvdMedia = "/redfish/v1/Managers/1/VirtualMedia/2/";
const char* kBootFormat = "yyyyMMddhhmmss";

void writeBytes(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

}  // namespace

class EngineRoad : public OxuTest {
protected:
    void SetUp() override
    {
        OxuTest::SetUp();
#ifndef OXU_TEST_TRUST_DIR
        GTEST_SKIP() << "built with trust data of its own: the bundle fixture needs the test trust set";
#endif
        for (const char* tool : {"xorriso", "sqlite3"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/lib/setup.sh installs it)";
        }
        sandbox->set(HostKey::MediaInsertWait, 10);
        sandbox->set(HostKey::MediaOwnMountWait, 10);
        sandbox->set(HostKey::StageComponentCopyPause, 0);
        sandbox->set(HostKey::CopyRetryPause, 10);
        // Stand-in engines of other tests on this machine do not count as running.
        sandbox->set(HostKey::EngineServiceProcesses, QStringList{QStringLiteral("oxu-test-no-engine-service")});
        sandbox->set(HostKey::EnginePostRunPause, 20);
        sandbox->set(HostKey::EngineWatcherPoll, 40);
        QDir().mkpath(CHostSettings::text(HostKey::TempFolder));
        QDir().mkpath(CHostSettings::text(HostKey::EngineInstallDetailsFolder));
        staging = sandbox->path("var/tmp/oxu/staging");
        const QString mountTable = sandbox->path("hosttools/mounts");
        writeBytes(CHostSettings::text(HostKey::CdromInfoFile),
                   "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\tsr0\n");
        writeBytes(mountTable, "/dev/sda1 on / type ext4 (rw,relatime)\n");
        writeBytes(CHostSettings::text(HostKey::GpgKeyFile), QByteArray());
        // The host booted two hours ago; the channel driver counts as installed.
        writeBytes(sim("esxcli.vibs"), "kel\n");
        boot = QDateTime::currentDateTime().addSecs(-7200);
        setBoot(boot);
        startKelsim(QJsonObject{
            {"virtualMediaHost",
             QJsonObject{{"cdromInfo", CHostSettings::text(HostKey::CdromInfoFile)},
                         {"blockVendor", CHostSettings::text(HostKey::BlockVendorFile)},
                         {"blockModel", CHostSettings::text(HostKey::BlockModelFile)},
                         {"deviceFolder", CHostSettings::text(HostKey::DeviceFolder)},
                         {"mountTable", mountTable},
                         {"dvdAutoMount", sandbox->path("run/media/root/BUNDLE")}}}});
        storeCredentials();
    }
    void TearDown() override
    {
        qunsetenv("OXU_FAKEPUX_SCENARIO");
        OxuTest::TearDown();
    }
    QString sim(const char* name) const { return sandbox->path(QStringLiteral("hosttools/")) + QLatin1String(name); }
    void setBoot(const QDateTime& t) { writeBytes(sim("boottime"), QByteArray::number(t.toSecsSinceEpoch())); }
    QJsonObject schema(const char* file, const QJsonObject& over)
    {
        QFile f(installRoot + "/schemas/" + file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
        for (auto it = over.begin(); it != over.end(); ++it)
            doc.insert(it.key(), it.value());
        return doc;
    }
    void merge(const QByteArray& path, const QJsonObject& members)
    {
        QJsonObject doc = resource(path);
        for (auto it = members.begin(); it != members.end(); ++it)
            doc.insert(it.key(), it.value());
        ASSERT_EQ(200, put(path, doc));
    }
    // A bundle whose engine's deploy ends with `installResult`, and a pending
    // request for its image.
    void request(int installResult, const QJsonObject& settings = QJsonObject())
    {
        const QString out = sandbox->path("bundle");
        writeBytes(out + ".description",
                   QStringLiteral("scenario=install_result=%1\nscenario=install_details_dir=%2\n"
                                  "scenario=install_components=signed-builtin1.rpm:1.1:1.0,listed.jbexe:2.0:1.0\n")
                       .arg(installResult)
                       .arg(CHostSettings::text(HostKey::EngineInstallDetailsFolder))
                       .toUtf8());
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("sh", {Sandbox::sourceDir() + "/sim/bundle/make-bundle.sh",
                       Sandbox::binaryDir() + "/sim/fakepux/fakepux", QStringLiteral(OXU_TEST_TRUST_DIR),
                       out + ".description", out});
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(0, p.exitCode()) << p.readAll().constData();
        qputenv("OXU_FAKEPUX_SCENARIO", QFile::encodeName(out + "/tree/packages/x64/fakepux.scenario"));
        // The program's own namespace as a registration leaves it: no self-update named.
        ASSERT_EQ(200, put(kRoot, schema("OXU.json", {{"StagingDirectory", staging}})));
        QJsonObject s{{"RequestStatus", "Pending"},
                      {"OperationMode", "Online"},
                      {"EnableKelQueuedUpdates", true},
                      {"UriBaseline", "http://imageuser:imagepass@images.test" + out + "/bundle.iso"},
                      {"StageRetryCount", 0},
                      {"StageRetryDelay", 0}};
        for (auto it = settings.begin(); it != settings.end(); ++it)
            s.insert(it.key(), it.value());
        ASSERT_EQ(200, put(kSettings, schema("OXUSettings_Mk10.json", s)));
    }
    int queueReads()
    {
        return requests().filter(QRegularExpression("^GET " + QRegularExpression::escape(QString(kQueue)) + "?",
                                                    QRegularExpression::CaseInsensitiveOption))
            .size();
    }
    // Runs the command with the update mode left undecided: the queue lists
    // an entry that cannot be read expanded. The plain queue reads before the
    // expanded one are counted once, on a refused stage of the pending request.
    OxuRun inUndecidedMode(const QStringList& arguments)
    {
        if (plainReads == 0) {
            const int before = queueReads();
            const OxuRun refused = run({"/stage"});
            EXPECT_EQ(1, refused.exitCode) << refused.out.constData();
            EXPECT_EQ("Pending", state());
            plainReads = queueReads() - before;
            EXPECT_GT(plainReads, 0);
        }
        kelsim->post("/redfishfaults",
                     QJsonObject{{"list", QJsonArray{QJsonObject{{"status", 200},
                                                                 {"method", "GET"},
                                                                 {"path", QString(kQueue)},
                                                                 {"count", plainReads},
                                                                 {"body", "{\"Members@odata.count\": 1, "
                                                                          "\"Members\": [{\"@odata.id\": \"x\"}]}"}},
                                                     QJsonObject{{"status", 200},
                                                                 {"method", "GET"},
                                                                 {"count", 5},
                                                                 {"body", "{ broken"},
                                                                 {"path", QString(kQueue)}}}}});
        markRun();
        const OxuRun r = run(arguments);
        // Faults the run did not use would reach the next one.
        kelsim->request("DELETE", "/redfishfaults");
        return r;
    }
    OxuRun plain(const QStringList& arguments)
    {
        markRun();
        return run(arguments);
    }
    void markRun()
    {
        runFrom = kelsim->get("/redfishlog").value("entries").toArray().size();
        atRunStart = resource(kSettings);
    }
    QString state() { return resource(kSettings).value("RequestStatus").toString(); }
    QString messageId() { return resource(kSettings).value("MessageID").toString(); }
    // The changes of a settings member the last run wrote, in order (each
    // write sends the whole record, so unchanged values repeat).
    QString written(const char* member)
    {
        QStringList out;
        const QJsonArray all = kelsim->get("/redfishlog").value("entries").toArray();
        for (int i = runFrom; i < all.size(); ++i) {
            const QJsonObject r = all[i].toObject();
            if (r.value("method").toString() != "GET"
                && r.value("path").toString().compare(QString(kSettings), Qt::CaseInsensitive) == 0) {
                const QString s = QJsonDocument::fromJson(r.value("body").toString().toUtf8())
                                      .object()
                                      .value(QLatin1String(member))
                                      .toString();
                const QString last = out.isEmpty() ? atRunStart.value(QLatin1String(member)).toString() : out.last();
                if (!s.isEmpty() && s != last)
                    out << s;
            }
        }
        return out.join(QLatin1Char(' '));
    }
    QString statesWritten() { return written("RequestStatus"); }
    QStringList rebootArguments()
    {
        QFile f(sim("reboot.argv"));
        if (!f.open(QIODevice::ReadOnly))
            return QStringList();
        QByteArray raw = f.readAll();
        raw.chop(1);
        QStringList out;
        for (const QByteArray& a : raw.split('\0'))
            out << QString::fromUtf8(a);
        return out;
    }
    // Processes whose command line names this sandbox (the staged engine, a mount).
    QStringList leftRunning()
    {
        QStringList out;
        const QByteArray root = QFile::encodeName(sandbox->path(QString()));
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            if (pid.toLongLong(&numeric) == QCoreApplication::applicationPid() || !numeric)
                continue;
            QFile f("/proc/" + pid + "/cmdline");
            if (!f.open(QIODevice::ReadOnly))
                continue;
            QByteArray cmd = f.readAll();
            if (cmd.contains(root) && !cmd.contains("/sim/kelsim/kelsim"))
                out << pid + ": " + QString::fromLocal8Bit(cmd.replace('\0', ' '));
        }
        return out;
    }
    void expectStaged()
    {
        const OxuRun r = inUndecidedMode({"/stage"});
        ASSERT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(6000));
        EXPECT_EQ("Staging Staged", statesWritten());
        EXPECT_EQ("Success", messageId());
    }

    QString staging;
    QDateTime boot;
    QJsonObject atRunStart;
    int plainReads = 0;
    int runFrom = 0;
};

TEST_F(EngineRoad, StageDeployRebootVerifyClosesTheRequest)
{
    request(3);
    expectStaged();
    EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());

    // The engine installs and asks for a restart; the boot time is kept for verify.
    const OxuRun deploy = inUndecidedMode({"/deploy"});
    EXPECT_EQ(0, deploy.exitCode) << deploy.out.constData() << qPrintable(logText().right(6000));
    EXPECT_EQ("Installing InstalledPendingReboot", statesWritten());
    EXPECT_EQ("Success", messageId());
    const QJsonObject root = resource(kRoot);
    const QDateTime stored = QDateTime::fromString(root.value("LastBootUptime").toString(), kBootFormat);
    EXPECT_LE(qAbs(stored.secsTo(boot)), 2) << qPrintable(root.value("LastBootUptime").toString());
    EXPECT_EQ("autoVerify", root.value("Verify").toString());
    EXPECT_TRUE(rebootArguments().isEmpty());

    // No restart yet: verify leaves the request as it is.
    const OxuRun early = plain({"/verify"});
    EXPECT_EQ(1, early.exitCode) << early.out.constData();
    EXPECT_EQ("InstalledPendingReboot", state());
    EXPECT_EQ("", statesWritten());

    // The host restarted.
    const QDateTime rebooted = boot.addSecs(3600);
    setBoot(rebooted);
    const OxuRun verify = plain({"/verify"});
    EXPECT_EQ(0, verify.exitCode) << verify.out.constData() << qPrintable(logText().right(6000));
    EXPECT_TRUE(verify.out.endsWith("Verification successful\n")) << verify.out.constData();
    EXPECT_EQ("Activated", statesWritten());
    EXPECT_EQ("Success", messageId());
    const QJsonObject closed = resource(kRoot);
    EXPECT_EQ("noVerify", closed.value("Verify").toString());
    const QDateTime rewritten = QDateTime::fromString(closed.value("LastBootUptime").toString(), kBootFormat);
    EXPECT_LE(qAbs(rewritten.secsTo(rebooted)), 2) << qPrintable(closed.value("LastBootUptime").toString());

    EXPECT_TRUE(leftRunning().isEmpty()) << qPrintable(leftRunning().join('\n'));
}

TEST_F(EngineRoad, DeployOfAPendingRequestStagesFirst)
{
    request(3);
    const OxuRun deploy = inUndecidedMode({"/deploy"});
    EXPECT_EQ(0, deploy.exitCode) << deploy.out.constData() << qPrintable(logText().right(6000));
    EXPECT_EQ("Staging Staged Installing InstalledPendingReboot", statesWritten());
    EXPECT_EQ("Success", messageId());
    EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());
    EXPECT_TRUE(leftRunning().isEmpty()) << qPrintable(leftRunning().join('\n'));
}

TEST_F(EngineRoad, DeployRebootOfAPendingRestartActivates)
{
    request(3, {{"RebootOptions", QJsonObject{{"Action", "IfNeeded"},
                                              {"DelaySeconds", 120},
                                              {"RebootMessage", "Firmware \"2.5\"; update"}}}});
    expectStaged();
    const OxuRun deploy = inUndecidedMode({"/deploy"});
    ASSERT_EQ(0, deploy.exitCode) << deploy.out.constData();
    ASSERT_EQ("InstalledPendingReboot", state());

    // No question on the way: the reboot runs with the request's reason.
    const OxuRun r = inUndecidedMode({"/deployreboot"});
    EXPECT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(6000));
    EXPECT_FALSE(r.out.contains("proceed with reboot")) << r.out.constData();
    EXPECT_EQ((QStringList{"-d", "10", "-r", "Firmware \"2.5\"; update"}), rebootArguments());
    EXPECT_EQ("Activating", statesWritten());
    EXPECT_EQ("Success", messageId());
    EXPECT_TRUE(leftRunning().isEmpty()) << qPrintable(leftRunning().join('\n'));
}
