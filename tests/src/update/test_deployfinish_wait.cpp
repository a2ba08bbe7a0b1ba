// Deploy-finish's wait for an engine deploy run that outlived the program's
// replacement: a live fakepux deploy under its service name, one that is
// already gone, an invalid pid and the time limit; the old staging folder's
// lock and the log gathering after a self-update.
#include "tests/src/update/test_deploy_fixture.h"
#include "tests/support/background_deploy.h"

#include "src/update/installfinishcommandexecutor.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

using namespace oxutest;

namespace {

class DeployFinishWaitTest : public DeployTest {
protected:
    void SetUp() override
    {
        DeployTest::SetUp();
        sandbox->set(HostKey::DeployFinishPollPause, 50);
        seedSettings({{"RequestStatus", "Installing"}, {"SaveLogs", false}});
        previous = CInstallFinishApplication::install(&application);
    }
    void TearDown() override
    {
        finish.reset();
        CInstallFinishApplication::install(previous);
        DeployTest::TearDown();
    }
    struct NoApplication : CInstallFinishApplication {
        int importSettingsFromBackup(bool, CRISInterface&, CRISAdapter&, bool, QString, bool) override { return 1; }
        int deployFinishForKestrel(bool, CRISInterface&, CRISAdapter&, bool, QString) override { return 1; }
    };

    void engineState(qint64 pid, bool selfUpdate, bool saveLogs = false, const char* state = "Installing")
    {
        seedRoot({{"StagingDirectory", staging},
                  {"Verify", "autoVerify"},
                  {"Mode", "OnDemand"},
                  {"IsSelfUpdate", selfUpdate},
                  {"OXUCompName", "oxu-2.6.0-1.x86_64.rpm"},
                  {"ZQPUXPID", static_cast<double>(pid)}});
        seedSettings({{"RequestStatus", state}, {"SaveLogs", saveLogs}});
    }
    CInstallFinishCommandExecutor& makeFinish(bool offline = false)
    {
        finish.reset();
        CRISInterface& r = make(true, offline);
        order.clear();
        reboot = QSharedPointer<StepExecutor>::create(r, 0, QStringLiteral("reboot"), &order);
        registrar = QSharedPointer<StepExecutor>::create(r, 0, QStringLiteral("register"), &order);
        verify = QSharedPointer<StepExecutor>::create(r, 33, QStringLiteral("verify"), &order);
        provider = QSharedPointer<StepExecutor>::create(r, 0, QStringLiteral("provider"), &order);
        deployStep = QSharedPointer<StepExecutor>::create(r, 0, QStringLiteral("deploy"), &order);
        finish = std::make_unique<CInstallFinishCommandExecutor>(false, false, r, *kel, reboot, registrar, verify,
                                                                 provider, deployStep, QStringLiteral("1"), false,
                                                                 false, offline);
        return *finish;
    }
    int runFinish()
    {
        ::testing::internal::CaptureStdout();
        int result = -1;
        std::string thrown;
        try {
            result = finish->execute();
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        printed = QString::fromStdString(::testing::internal::GetCapturedStdout());
        EXPECT_EQ("", thrown);
        return result;
    }
    // A pid that named a process a moment ago.
    static qint64 gonePid()
    {
        QProcess p;
        p.start(QStringLiteral("true"), QStringList());
        p.waitForFinished(10000);
        return p.processId() > 0 ? p.processId() : 999999;
    }
    QString engine() const { return staging + QStringLiteral("/x64/zqpux_bin_x64"); }
    QStringList chattrCalls() const
    {
        return QString::fromUtf8(readFile(sandbox->path(QStringLiteral("hosttools/chattr.log"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    NoApplication application;
    CInstallFinishApplication* previous = nullptr;
    QSharedPointer<StepExecutor> provider, deployStep;
    std::unique_ptr<CInstallFinishCommandExecutor> finish;
};

}  // namespace

TEST_F(DeployFinishWaitTest, ALiveEngineIsWaitedForAndItsResultRecordedAsAfterADeploy)
{
    engineResult(3, QStringLiteral("install_components=a.rpm:2.0\nrun_ms=700"));
    BackgroundDeploy run(engine(), sandbox->path(QStringLiteral("engine.pid")));
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(CGlobal::isProcessRunning(run.pid));
    engineState(run.pid, true);
    makeFinish();
    const int from = begin();
    EXPECT_EQ(RC_SUCCESS, runFinish());
    EXPECT_FALSE(CGlobal::isProcessRunning(run.pid));
    EXPECT_TRUE(printed.startsWith("Deployment in progress..."));
    EXPECT_TRUE(printed.contains("."));
    EXPECT_EQ(QStringList{"InstalledPendingReboot"}, statesWritten(from));
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "PUX process finished"));
    EXPECT_FALSE(rootDoc().value("IsSelfUpdate").toBool());
    EXPECT_EQ(0, rootDoc().value("ZQPUXPID").toInt());
    EXPECT_FALSE(rootDoc().value("LastBootUptime").toString().isEmpty());
    EXPECT_EQ(QStringList{"register"}, order);
}

TEST_F(DeployFinishWaitTest, AnEngineAlreadyGoneIsFinishedAtOnceAndTheOldStagingLockCleared)
{
    const QString old = sandbox->sandboxed(QStringLiteral("/opt/zq/zqoxu/stagingdirectory"));
    for (bool oldFolder : {false, true}) {
        SCOPED_TRACE(oldFolder ? "old staging folder" : "no old staging folder");
        if (oldFolder)
            QDir().mkpath(old);
        engineResult(2, QStringLiteral("install_components=a.rpm:2.0"));
        QFile::remove(CZQPUXAdapter::getPathToInstallDetailsXML(false));
        engineState(gonePid(), false);
        makeFinish();
        logs->clear();
        const int from = begin();
        // No report from a finished engine fails the request as after a deploy.
        EXPECT_EQ(RC_ZQPUX_DEPLOYMENT_FAILED, runFinish());
        EXPECT_FALSE(printed.contains("Deployment in progress..."));
        EXPECT_FALSE(logs->has(CLogger::LOG_INFO, "Waiting for PUX to exit"));
        EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "PUX process finished"));
        EXPECT_EQ(QStringList{"InstallFailed"}, statesWritten(from));
        EXPECT_EQ(!oldFolder, logs->has(CLogger::LOG_INFO, "Old staging directory is not present"));
        EXPECT_EQ(oldFolder ? QStringList{"-R -i " + old} : QStringList(), chattrCalls());
        EXPECT_EQ(oldFolder, logs->has(CLogger::LOG_INFO, "zqoxu staging directory lock successfully removed"));
    }
}

TEST_F(DeployFinishWaitTest, AnInvalidPidFailsWithoutWaitingAndClearsTheSelfUpdateMarks)
{
    const struct {
        qint64 pid;
        const char* state;
    } cases[] = {{0, "Installing"}, {-7, "installing"}, {0, "INSTALLING"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pid) + " " + c.state);
        engineState(c.pid, true, false, c.state);
        makeFinish();
        const int from = begin();
        EXPECT_EQ(RC_FAILURE, runFinish());
        EXPECT_EQ("Invalid PUX pid found\n", printed);
        EXPECT_TRUE(statesWritten(from).isEmpty());
        EXPECT_EQ(c.state, state());
        EXPECT_FALSE(rootDoc().value("IsSelfUpdate").toBool());
        EXPECT_EQ(0, rootDoc().value("ZQPUXPID").toInt());
        EXPECT_TRUE(order.isEmpty());
    }
}

TEST_F(DeployFinishWaitTest, AnEngineStillRunningAtTheLimitFailsTheRequestAndIsLeftAlone)
{
    for (bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        // Only the environment's own limit is short.
        sandbox->set(offline ? HostKey::DeployFinishOfflineWaitLimit : HostKey::DeployFinishWaitLimit, 200);
        sandbox->set(offline ? HostKey::DeployFinishWaitLimit : HostKey::DeployFinishOfflineWaitLimit, 600000);
        engineResult(2, QStringLiteral("run_ms=20000"));
        BackgroundDeploy run(engine(), sandbox->path(QStringLiteral("engine%1.pid").arg(offline)));
        ASSERT_GT(run.pid, 0);
        engineState(run.pid, false);
        seedSettings({{"RequestStatus", "Installing"}, {"OperationMode", offline ? "Offline" : "Online"}});
        makeFinish(offline);
        const int from = begin();
        EXPECT_EQ(RC_ZQPUX_DEPLOYMENT_FAILED, runFinish());
        EXPECT_EQ(QStringList{"InstallFailed"}, statesWritten(from));
        EXPECT_TRUE(CGlobal::isProcessRunning(run.pid));
        EXPECT_FALSE(logs->has(CLogger::LOG_INFO, "PUX process finished"));
        EXPECT_EQ(0, rootDoc().value("ZQPUXPID").toInt());
    }
}

TEST_F(DeployFinishWaitTest, TheEnginesLogsAreGatheredOnlyAfterASelfUpdateWithSaveLogs)
{
    const struct {
        bool selfUpdate, saveLogs, replaced, gathered;
    } cases[] = {{true, true, false, true}, {true, false, false, false}, {false, true, false, false},
                 // A staged script that no longer verifies never runs.
                 {true, true, true, false}};
    const QByteArray original = readFile(staging + QStringLiteral("/gatherlogs.sh"));
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("self-update %1, save logs %2, replaced %3")
                         .arg(c.selfUpdate)
                         .arg(c.saveLogs)
                         .arg(c.replaced)
                         .toStdString());
        QFile::remove(staging + QStringLiteral("/gatherlogs.log"));
        writeFile(staging + QStringLiteral("/gatherlogs.sh"), c.replaced ? original + "# replaced\n" : original);
        engineState(0, c.selfUpdate, c.saveLogs);
        makeFinish();
        EXPECT_EQ(RC_FAILURE, runFinish());
        EXPECT_EQ(c.gathered, QFile::exists(staging + QStringLiteral("/gatherlogs.log")));
    }
}
