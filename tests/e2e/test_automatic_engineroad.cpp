// The service's automatic pass on the engine road: a new version of the
// program finds the recovery marker its installation left and runs
// deploy-finish through the factory, which waits for the engine deploy the
// old version started; a self-update the deploy handed over
// to is left to the new version's own deploy-finish.
#include "tests/e2e/oxu_fixture.h"
#include "tests/support/background_deploy.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/stagingfolder.h"
#include "tests/support/staging_tree.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <sys/file.h>

namespace oxutest {
namespace {

const QByteArray kRoot = "/redfish/v1/systems/1/zqoxu/";
const QByteArray kSettings = "/redfish/v1/systems/1/zqoxu/settings/";
const QByteArray kInventory = "/redfish/v1/systems/1/zqoxu/systeminventory/";

class AutomaticEngineRoad : public OxuTest {
protected:
    void SetUp() override
    {
        OxuTest::SetUp();
        // Every tick finds the automatic mode due.
        sandbox->set(HostKey::ServiceIntervalUnit, 1);
        sandbox->set(HostKey::DeployFinishPollPause, 50);
        startKelsim();
        storeCredentials();
        staging = sandbox->path(QStringLiteral("var/tmp/oxu/stagingdirectory"));
        marker = CHostSettings::text(HostKey::RecoveryMarkerFile);
        write(sandbox->path(QStringLiteral("hosttools/esxcli.vibs")), "kel\n");
        write(sandbox->path(QStringLiteral("hosttools/boottime")),
              QByteArray::number(QDateTime::currentSecsSinceEpoch() - 3600));
        ASSERT_EQ(200, put(kInventory, QJsonObject{{"HasFailedDependencies", false},
                                                   {"FailedDependencyComponents", QJsonArray()},
                                                   {"ComponentInventory",
                                                    QJsonArray{QJsonObject{{"ComponentFileName", "a.rpm"},
                                                                           {"InstalledVersion", "1.0"},
                                                                           {"VersionInBaseline", "2.0"}},
                                                               QJsonObject{{"ComponentFileName", "oxu-2.6.0-1.x86_64.rpm"},
                                                                           {"InstalledVersion", "2.5.0"},
                                                                           {"VersionInBaseline", "2.6.0"}}}}}));
    }
    void stageTree(const QByteArray& scenario)
    {
        oxutest::layOutStagingTree(staging, QStringLiteral("standard"));
        write(staging + QStringLiteral("/x64/fakepux.scenario"), scenario);
    }
    template <class F>
    bool eventually(F&& condition)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            if (condition())
                return true;
            if (service() && service()->state() == QProcess::NotRunning)
                return condition();
            QThread::msleep(50);
        }
        return false;
    }
    // The log without the service's idle ticks and the request tracing.
    QString passLog() const
    {
        QStringList kept;
        for (const QString& line : logText().split(QLatin1Char('\n')))
            if (!line.contains(QLatin1String("Polling interval reached")) && !line.contains(QLatin1String("[redfishlib")))
                kept << line;
        return kept.join(QLatin1Char('\n')).right(8000);
    }
    // The service got past the recovery into the update mode of a pass.
    bool passWentOn() { return logText().contains(QStringLiteral("Mode of update is detected as")); }

    QString staging;
    QString marker;
};

TEST_F(AutomaticEngineRoad, TheServiceWaitsForTheOldVersionsEngineDeployAndRecordsItsOutcome)
{
    stageTree(QStringLiteral("version=Puxware 8.1.0\ninstall_result=3\ninstall_details_dir=%1\n"
                             "install_components=a.rpm:2.0\nrun_ms=1500\n")
                  .arg(CHostSettings::text(HostKey::EngineInstallDetailsFolder))
                  .toUtf8());
    BackgroundDeploy deploy(staging + QStringLiteral("/x64/zqpux_bin_x64"), sandbox->path(QStringLiteral("engine.pid")));
    ASSERT_GT(deploy.pid, 0);
    merge(kRoot, {{"StagingDirectory", staging},
                  {"Verify", "autoVerify"},
                  {"Mode", "AutoDeploy"},
                  {"IsSelfUpdate", false},
                  {"OXUCompName", "oxu-2.6.0-1.x86_64.rpm"},
                  {"ZQPUXPID", static_cast<double>(deploy.pid)}});
    merge(kSettings, {{"RequestStatus", "Installing"}, {"SaveLogs", false}});
    write(marker, "");

    startService();
    const bool done = eventually([&] { return state() == QLatin1String("InstalledPendingReboot") && passWentOn(); });
    EXPECT_EQ(0, stopService());
    ASSERT_TRUE(done) << qPrintable(state()) << qPrintable(passLog());

    EXPECT_FALSE(CGlobal::isProcessRunning(deploy.pid));
    EXPECT_FALSE(QFileInfo::exists(marker));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Performing recovery of initialisation")));
    EXPECT_TRUE(log.contains(QStringLiteral("PUX process finished")));
    EXPECT_EQ(0, resource(kRoot).value("ZQPUXPID").toInt());
    // The engine installed a.rpm: the deploy's results are in the inventory.
    const QJsonArray components = resource(kInventory).value("ComponentInventory").toArray();
    ASSERT_FALSE(components.isEmpty());
    EXPECT_EQ("a.rpm", components[0].toObject().value("ComponentFileName").toString());
    // Only the first pass had a marker to recover from.
    EXPECT_EQ(1, log.count(QStringLiteral("Performing recovery of initialisation")));
}

TEST_F(AutomaticEngineRoad, WhileASelfUpdateIsHandedOverTheServiceLeavesTheRecoveryToIt)
{
    ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(staging));
    merge(kRoot, {{"StagingDirectory", staging},
                  {"Mode", "AutoDeploy"},
                  {"IsSelfUpdate", true},
                  {"SelfUpdateStatus", "InProgress"},
                  {"OXUCompName", "oxu-2.6.0-1.x86_64.rpm"}});
    merge(kSettings, {{"RequestStatus", "Staged"}, {"SaveLogs", false}});
    write(marker, "");

    startService();
    const bool ticked = eventually([&] {
        return logText().contains(QStringLiteral("Self update is in progress; skipping automode execution"));
    });
    EXPECT_EQ(0, stopService());
    ASSERT_TRUE(ticked) << qPrintable(passLog());
    // The new version's own deploy-finish completes it; the service does not race it.
    EXPECT_TRUE(QFileInfo::exists(marker));
    EXPECT_FALSE(logText().contains(QStringLiteral("Performing recovery of initialisation")));
    EXPECT_EQ("InProgress", resource(kRoot).value("SelfUpdateStatus").toString());
}

}  // namespace
}  // namespace oxutest
