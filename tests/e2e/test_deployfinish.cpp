// "oxu /deployfinish" as the newly installed program's first run: the
// initialisation (provider registration, the left-behind configuration
// imports, the recovery marker), the wait for an engine deploy run that
// outlived the old program, and the hand-over to the queued walk.
#include "tests/e2e/oxu_fixture.h"
#include "tests/support/background_deploy.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/stagingfolder.h"
#include "tests/support/staging_tree.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <signal.h>
#include <sys/file.h>

namespace oxutest {
namespace {

const QByteArray kRoot = "/redfish/v1/systems/1/zqoxu/";
const QByteArray kSettings = "/redfish/v1/systems/1/zqoxu/settings/";
const QByteArray kConsole = "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings/";
const QByteArray kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";

class DeployFinish : public OxuTest {
protected:
    void SetUp() override
    {
        OxuTest::SetUp();
        sandbox->set(HostKey::DeployFinishPollPause, 50);
        sandbox->set(HostKey::QueuedWaitPollPause, 50);
        sandbox->set(HostKey::EnginePostRunPause, 20);
        // Not the machine's real listing: other tests start stand-in engines there.
        sandbox->set(HostKey::EngineServiceProcesses, QStringList{QStringLiteral("oxu-test-no-engine-service")});
        startKelsim();
        storeCredentials();
        staging = sandbox->path(QStringLiteral("var/tmp/oxu/stagingdirectory"));
        marker = CHostSettings::text(HostKey::RecoveryMarkerFile);
        backup = CHostSettings::text(HostKey::BackupConfigFile);
        user = CHostSettings::text(HostKey::UserConfigFile);
        // The channel driver counts as installed; the host booted an hour ago.
        write(sandbox->path(QStringLiteral("hosttools/esxcli.vibs")), "kel\n");
        write(sandbox->path(QStringLiteral("hosttools/boottime")),
              QByteArray::number(QDateTime::currentSecsSinceEpoch() - 3600));
    }
    void stageTree()
    {
        oxutest::layOutStagingTree(staging, QStringLiteral("standard"));
    }
    QString engine() const { return staging + QStringLiteral("/x64/zqpux_bin_x64"); }
    // What the hand-over to the new version leaves: the package in a staging
    // folder of the program's, its inventory row and the self-update marks.
    void seedHandOver(const QString& package)
    {
        ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(staging));
        ASSERT_EQ(200, put(kRoot + "systeminventory/",
                           QJsonObject{{"HasFailedDependencies", false},
                                       {"FailedDependencyComponents", QJsonArray()},
                                       {"ComponentInventory",
                                        QJsonArray{QJsonObject{{"ComponentFileName", "a.rpm"},
                                                               {"InstalledVersion", "1.0"},
                                                               {"VersionInBaseline", "2.0"}},
                                                   QJsonObject{{"ComponentFileName", package},
                                                               {"InstalledVersion", "2.5.0"},
                                                               {"VersionInBaseline", "2.6.0"}}}}}));
        merge(kRoot, {{"StagingDirectory", staging},
                      {"Mode", "AutoDeploy"},
                      {"IsSelfUpdate", true},
                      {"SelfUpdateStatus", "InProgress"},
                      {"OXUCompName", package}});
    }

    QString staging;
    QString marker;
    QString backup;
    QString user;
};

TEST_F(DeployFinish, WithoutTheRecoveryMarkerTheInitialisationRunsAndTheCommandStops)
{
    merge(kSettings, {{"SaveLogs", false}, {"RequestStatus", "Activated"}});
    write(backup, "[<SAVELOGS>]\ntrue\n");
    const int before = requests().size();

    const OxuRun r = run({QStringLiteral("/deployfinish")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(1, r.exitCode) << r.out.constData() << qPrintable(logText().right(4000));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Performing the initialization related to installation")));
    EXPECT_TRUE(log.contains(QStringLiteral("Importing backup config")));
    EXPECT_TRUE(log.contains(QStringLiteral("Backup config file successfully deleted after import")));
    // The import reached the processor and the imported file is gone.
    EXPECT_TRUE(resource(kSettings).value("SaveLogs").toBool());
    EXPECT_FALSE(QFileInfo::exists(backup));
    // The provider was registered again.
    bool registered = false;
    for (const QString& req : requests().mid(before))
        registered = registered || req.startsWith(QLatin1String("POST /redfish/v1/Providers"));
    EXPECT_TRUE(registered) << qPrintable(requests().mid(before).join(QLatin1Char('\n')));
    // The command stopped before the update mode: nothing further happened.
    EXPECT_FALSE(log.contains(QStringLiteral("update mode is detected as")));
    EXPECT_EQ("Activated", state());
}

TEST_F(DeployFinish, ALiveEngineDeployIsWaitedForAndItsOutcomeRecorded)
{
    stageTree();
    // The engine must still run when deploy-finish starts, on a loaded machine too.
    write(staging + QStringLiteral("/x64/fakepux.scenario"),
          QStringLiteral("version=Puxware 8.1.0\ninstall_result=3\ninstall_details_dir=%1\n"
                         "install_components=a.rpm:2.0\nrun_ms=3000\n")
              .arg(CHostSettings::text(HostKey::EngineInstallDetailsFolder))
              .toUtf8());
    BackgroundDeploy deploy(engine(), sandbox->path(QStringLiteral("engine.pid")));
    ASSERT_GT(deploy.pid, 0);
    ASSERT_TRUE(CGlobal::isProcessRunning(deploy.pid));
    merge(kRoot, {{"StagingDirectory", staging},
                  {"Verify", "autoVerify"},
                  {"Mode", "OnDemand"},
                  {"IsSelfUpdate", true},
                  {"OXUCompName", "oxu-2.6.0-1.x86_64.rpm"},
                  {"ZQPUXPID", static_cast<double>(deploy.pid)}});
    merge(kSettings, {{"RequestStatus", "Installing"}, {"SaveLogs", false}});
    // The inventory as the stage left it.
    ASSERT_EQ(200, put("/redfish/v1/systems/1/zqoxu/systeminventory/",
                       QJsonObject{{"HasFailedDependencies", false},
                                   {"FailedDependencyComponents", QJsonArray()},
                                   {"ComponentInventory",
                                    QJsonArray{QJsonObject{{"ComponentFileName", "a.rpm"}, {"DeployResult", ""}}}}}));
    write(marker, "");

    const OxuRun r = run({QStringLiteral("/deployfinish")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(5000));
    EXPECT_FALSE(CGlobal::isProcessRunning(deploy.pid));
    EXPECT_TRUE(r.out.contains("Deployment in progress...")) << r.out.constData();
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_TRUE(logText().contains(QStringLiteral("PUX process finished")));
    // Result 3: installed, a reboot owed.
    EXPECT_EQ("InstalledPendingReboot", state());
    const QJsonObject root = resource(kRoot);
    EXPECT_FALSE(root.value("IsSelfUpdate").toBool());
    EXPECT_EQ(0, root.value("ZQPUXPID").toInt());
}

TEST_F(DeployFinish, AnInvalidEnginePidEndsTheWaitAndClearsTheSelfUpdateMarks)
{
    merge(kRoot, {{"StagingDirectory", staging}, {"IsSelfUpdate", true}, {"ZQPUXPID", 0}});
    merge(kSettings, {{"RequestStatus", "Installing"}, {"SaveLogs", false}});
    QDir().mkpath(staging);
    write(marker, "");

    const OxuRun r = run({QStringLiteral("/deployfinish")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(1, r.exitCode) << r.out.constData();
    EXPECT_TRUE(r.out.contains("Invalid PUX pid found")) << r.out.constData();
    EXPECT_FALSE(resource(kRoot).value("IsSelfUpdate").toBool());
    EXPECT_EQ("Installing", state());
}

TEST_F(DeployFinish, InTheQueuedModeTheCommandHandsOverToTheQueuedWalk)
{
    ASSERT_EQ(200, put(kConsole, QJsonObject{{"InstallState", QJsonObject{{"State", "Staged"}, {"MessageID", ""}}},
                                             {"InstallType", "FirmwareOnly"},
                                             {"BaselineUri", ""},
                                             {"EnableKelQueuedUpdates", true}}));
    // A processor item the walk left running: the walk waits for it again.
    const QByteArray bmc = kQueue + "1/";
    ASSERT_EQ(200, put(bmc, QJsonObject{{"State", "InProgress"},
                                        {"UpdatableBy", QJsonArray{"Bmc"}},
                                        {"Command", "ApplyUpdate"},
                                        {"Filename", "bmc.fwpkg"}}));
    int status = 0;
    kelsim->request("POST", "/taskqueue/script",
                    QJsonObject{{"item", QString::fromLatin1(bmc)},
                                {"steps", QJsonArray{QJsonObject{
                                              {"afterPolls", 2},
                                              {"set", QJsonObject{{"State", "Complete"},
                                                                  {"Result", QJsonObject{{"MessageId", "Success"}}}}}}}}},
                    &status);
    ASSERT_EQ(200, status);
    merge(kRoot, {{"StagingDirectory", staging}});
    ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(staging));
    write(marker, "");

    const OxuRun r = run({QStringLiteral("/deployfinish"), QStringLiteral("oxureturncode=1")});
    ASSERT_TRUE(r.finished);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("update mode is detected as : 85"))) << qPrintable(log.right(5000));
    EXPECT_EQ("Complete", resource(bmc).value("State").toString()) << qPrintable(log.right(5000));
    EXPECT_EQ("KelQueuedUpdateCompleted", resource(kSettings).value("MessageID").toString())
        << qPrintable(log.right(5000));
    EXPECT_EQ(0, r.exitCode) << r.out.constData();
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(DeployFinish, TheNewVersionCompletesTheSelfUpdateTheDeployHandedOver)
{
    const QString package = QStringLiteral("oxu-2.6.0-1.x86_64.rpm");
    seedHandOver(package);
    write(staging + QLatin1Char('/') + package, "the new version's package");
    merge(kSettings, {{"RequestStatus", "Staged"}, {"SaveLogs", false}});
    write(marker, "");

    // As the package's installation runs it, with its installer's result.
    const OxuRun r = run({QStringLiteral("/deployfinish"), QStringLiteral("oxureturncode=1")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(1, r.exitCode) << r.out.constData();
    EXPECT_FALSE(QFileInfo::exists(marker));
    const QJsonObject root = resource(kRoot);
    EXPECT_EQ("Completed", root.value("SelfUpdateStatus").toString()) << qPrintable(logText().right(5000));
    EXPECT_FALSE(root.value("IsSelfUpdate").toBool());
    EXPECT_FALSE(QFileInfo::exists(staging + QLatin1Char('/') + package));
    EXPECT_TRUE(logText().contains(QStringLiteral("Mode is not ondemand; so exiting")));
    // The program's own component carries the outcome; the other one is untouched.
    const QJsonArray components = resource("/redfish/v1/systems/1/zqoxu/systeminventory/")
                                      .value("ComponentInventory")
                                      .toArray();
    ASSERT_EQ(2, components.size());
    const QJsonObject own = components[1].toObject();
    EXPECT_EQ("Success", own.value("DeploymentResult").toString());
    EXPECT_EQ("2.6.0", own.value("InstalledVersion").toString());
    EXPECT_EQ("2.5.0", own.value("PreviousInstalledVersion").toString());
    EXPECT_EQ("1.0", components[0].toObject().value("InstalledVersion").toString());
    EXPECT_EQ("Staged", state());
}

TEST_F(DeployFinish, AfterTheSelfUpdateAnOnDemandRequestGoesOnWithTheDeploy)
{
#ifndef OXU_TEST_TRUST_DIR
    GTEST_SKIP() << "built with trust data of its own: no test package";
#else
    stageTree();
    write(staging + QStringLiteral("/x64/fakepux.scenario"),
          QStringLiteral("version=Puxware 8.1.0\ninstall_result=3\ninstall_details_dir=%1\n"
                         "install_components=listed-stranger.rpm:2.0\n")
              .arg(CHostSettings::text(HostKey::EngineInstallDetailsFolder))
              .toUtf8());
    // A package the test trust set vouches for: the staged files are verified again.
    ASSERT_TRUE(QFile::copy(QStringLiteral(OXU_TEST_TRUST_DIR "/components/listed-stranger.rpm"),
                            staging + QStringLiteral("/listed-stranger.rpm")));
    ASSERT_EQ(200, put("/redfish/v1/systems/1/zqoxu/systeminventory/",
                       QJsonObject{{"HasFailedDependencies", false},
                                   {"FailedDependencyComponents", QJsonArray()},
                                   {"ComponentInventory", QJsonArray{QJsonObject{
                                                              {"ComponentFileName", "listed-stranger.rpm"},
                                                              {"InstalledVersion", "1.0"},
                                                              {"VersionInBaseline", "2.0"}}}}}));
    merge(kRoot, {{"StagingDirectory", staging},
                  {"Verify", "noVerify"},
                  {"Mode", "OnDemand"},
                  {"IsSelfUpdate", true},
                  {"SelfUpdateStatus", "InProgress"},
                  {"OXUCompName", "oxu-2.6.0-1.x86_64.rpm"}});
    merge(kSettings, {{"RequestStatus", "Staged"}, {"SaveLogs", false}});
    write(marker, "");

    const OxuRun r = run({QStringLiteral("/deployfinish"), QStringLiteral("oxureturncode=1")});
    ASSERT_TRUE(r.finished);
    // A successful continued deploy ends with 0.
    EXPECT_EQ(0, r.exitCode) << r.out.constData();
    EXPECT_EQ("Completed", resource(kRoot).value("SelfUpdateStatus").toString());
    // The deploy ran the engine: installed, a reboot owed.
    EXPECT_TRUE(r.out.contains("Deployment successful\nReboot required\n")) << r.out.constData();
    // Deploy-finish's deploy reboots when the engine asks for it.
    EXPECT_TRUE(r.out.contains("System is going to be rebooted in 10 seconds")) << r.out.constData();
    EXPECT_EQ("Activating", state()) << qPrintable(logText().right(6000));
#endif
}


// The finishing step of a self-update cut off by kill -9 before each of its
// writes reaches the processor (kelsim holds that write unanswered), then run
// again: every setting, the request,
// the self-update marks and the inventory end as one uninterrupted run leaves
// them, the outcome is recorded once, the marker stays until the end, and
// the service's next pass is not held off by a self-update left open.
class KilledDeployFinish : public DeployFinish {
protected:
    const QString package = QStringLiteral("oxu-2.6.0-1.x86_64.rpm");
    const QList<QByteArray> kept{kRoot, kSettings, kRoot + "systeminventory/", kRoot + "tasksettings/"};

    void SetUp() override
    {
        DeployFinish::SetUp();
        // As the hand-over to the new version left them, none of it a default.
        seedHandOver(package);
        merge(kSettings, {{"RequestStatus", "Staged"}, {"SaveLogs", false}, {"MessageID", "StageSuccess"}});
        for (const QByteArray& path : kept)
            seeded.append(resource(path));
        putBackFile = QDir(QDir(CHostSettings::text(HostKey::WorkFolderRoot))
                               .absoluteFilePath(CHostSettings::text(HostKey::WorkFolderName)))
                          .absoluteFilePath(CHostSettings::text(HostKey::PutBackFile));
    }
    void TearDown() override
    {
        if (m_cut.state() != QProcess::NotRunning) {
            m_cut.kill();
            m_cut.waitForFinished(10000);
        }
        stopService();
        DeployFinish::TearDown();
    }
    // The processor and the files as the new installation finds them.
    void reset()
    {
        for (int i = 0; i < kept.size(); ++i)
            ASSERT_EQ(200, put(kept[i], seeded[i]));
        write(staging + QLatin1Char('/') + package, "the new version's package");
        write(marker, "");
    }
    QList<QJsonObject> now()
    {
        QList<QJsonObject> out;
        for (const QByteArray& path : kept) {
            QJsonObject doc = resource(path);
            // The service's own state, not the request's.
            doc.remove(QStringLiteral("ServiceState"));
            out.append(doc);
        }
        return out;
    }
    // Runs deploy-finish with kelsim holding the write after the first
    // `writes` unanswered, and kills it there; false when the run ended first.
    bool killBeforeWrite(int writes)
    {
        kelsim->post("/redfishfaults", QJsonObject{{"drop", true}, {"writes", true}, {"after", writes}});
        m_cut.setWorkingDirectory(sandbox->root());
        m_cut.start(binary, {QStringLiteral("/deployfinish"), QStringLiteral("oxureturncode=1")});
        EXPECT_TRUE(m_cut.waitForStarted(10000));
        bool held = false;
        QElapsedTimer t;
        t.start();
        while (!held && m_cut.state() != QProcess::NotRunning && t.elapsed() < 60000) {
            held = kelsim->get("/redfishfaults").isEmpty();
            if (!held)
                m_cut.waitForFinished(5);
        }
        m_cut.kill();
        m_cut.waitForFinished(10000);
        kelsim->request("DELETE", "/redfishfaults");
        return held;
    }
    // "namespace member: expected / found" for each member that differs.
    QStringList differences(const QList<QJsonObject>& expected)
    {
        const QList<QJsonObject> found = now();
        QStringList out;
        for (int i = 0; i < kept.size(); ++i) {
            QStringList members = expected[i].keys() + found[i].keys();
            members.removeDuplicates();
            for (const QString& m : members) {
                if (expected[i].value(m) == found[i].value(m))
                    continue;
                const auto text = [](const QJsonValue& v) {
                    return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
                };
                out << QStringLiteral("%1 %2: %3 / %4").arg(QString::fromLatin1(kept[i]), m, text(expected[i].value(m)),
                                                            text(found[i].value(m)));
            }
        }
        return out;
    }
    QList<QJsonObject> seeded;
    QString putBackFile;
    QProcess m_cut;
};

TEST_F(KilledDeployFinish, ACutOffSelfUpdateFinishIsCompletedByTheNextRunAsIfNeverCut)
{
    reset();
    const OxuRun whole = run({QStringLiteral("/deployfinish"), QStringLiteral("oxureturncode=1")});
    ASSERT_TRUE(whole.finished);
    ASSERT_EQ(1, whole.exitCode) << whole.out.constData();
    const QList<QJsonObject> expected = now();
    ASSERT_EQ("Completed", expected[0].value("SelfUpdateStatus").toString());
    ASSERT_EQ("AutoDeploy", expected[0].value("Mode").toString());
    const QJsonObject own = expected[2].value("ComponentInventory").toArray()[1].toObject();
    ASSERT_EQ("2.5.0", own.value("PreviousInstalledVersion").toString());
    ASSERT_EQ("2.6.0", own.value("InstalledVersion").toString());

    int cuts = 0;
    for (int writes = 0; !HasFatalFailure(); ++writes) {
        SCOPED_TRACE(QStringLiteral("killed before write %1").arg(writes).toStdString());
        reset();
        if (!killBeforeWrite(writes))
            break;  // past the last write: the run ended whole
        ++cuts;
        // The marker goes last: a cut after it finds nothing left owed.
        if (!QFileInfo::exists(marker)) {
            const QStringList owed = differences(expected);
            EXPECT_TRUE(owed.isEmpty()) << qPrintable(owed.join(QLatin1Char('\n')));
            EXPECT_FALSE(QFileInfo::exists(staging + QLatin1Char('/') + package));
        }
        const OxuRun again = run({QStringLiteral("/deployfinish"), QStringLiteral("oxureturncode=1")});
        ASSERT_TRUE(again.finished);
        EXPECT_EQ(1, again.exitCode) << again.out.constData();
        const QStringList changed = differences(expected);
        EXPECT_TRUE(changed.isEmpty()) << qPrintable(changed.join(QLatin1Char('\n')))
                                       << qPrintable(logText().right(2500));
        EXPECT_FALSE(QFileInfo::exists(staging + QLatin1Char('/') + package));
        EXPECT_FALSE(QFileInfo::exists(marker));
        EXPECT_FALSE(QFileInfo::exists(putBackFile));
        // A run after the finished one changes nothing.
        if (writes % 5 == 0) {
            const OxuRun after = run({QStringLiteral("/deployfinish"), QStringLiteral("oxureturncode=1")});
            EXPECT_EQ(1, after.exitCode);
            EXPECT_TRUE(differences(expected).isEmpty()) << qPrintable(differences(expected).join(QLatin1Char('\n')));
        }
    }
    EXPECT_GT(cuts, 5);

    // The service's next pass is not held off by a self-update left open.
    const int from = logText().size();
    startService();
    EXPECT_GE(logged(QStringLiteral("Mode of update is detected as"), from), 0) << qPrintable(logText().mid(from));
    EXPECT_EQ(0, stopService());
    EXPECT_FALSE(logText().mid(from).contains(QStringLiteral("Self update is in progress")));
}

}  // namespace
}  // namespace oxutest
