// The recover command: what an interrupted stage or deploy becomes, by the
// schedule and, for a self-update, by what the engine left behind.
#include "tests/src/update/update_fixture.h"
#include "tests/support/lock_holder.h"
#include "tests/support/step_executor.h"

#include "common/src/constants.h"
#include "common/src/stagingfolder.h"
#include "src/app/staleengineruns.h"
#include "src/engine/enginerecord.h"
#include "src/engine/zqpuxadapter.h"
#include "src/update/recovercommandexecutor.h"
#include "src/update/staleruns.h"

#include <QDateTime>
#include <QDir>
#include <gtest/gtest.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace oxutest;

namespace {

class RecoverTest : public StageTest {
protected:
    void SetUp() override
    {
        StageTest::SetUp();
        // "InstallFailed" reports name the inventory's failed dependencies.
        ASSERT_EQ(200, put(paths::inventory, QJsonObject{{"HasFailedDependencies", false}}));
    }
    void TearDown() override
    {
        recover.reset();
        deployFinish.reset();
        StageTest::TearDown();
    }
    CRecoverCommandExecutor& makeRecover(bool autoMode = true, bool offline = false)
    {
        recover.reset();
        CRISInterface& r = make(true, offline);
        deployFinish = QSharedPointer<StepExecutor>::create(r, 1, QStringLiteral("deployfinish"));
        recover = std::make_unique<CRecoverCommandExecutor>(autoMode, true, r, *kel, deployFinish, offline);
        return *recover;
    }
    void placeInstallDetails(bool present)
    {
        const QString report = CZQPUXAdapter::getPathToInstallDetailsXML(false);
        QFile::remove(report);
        if (!present)
            return;
        QDir().mkpath(QFileInfo(report).absolutePath());
        QFile f(report);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<InstallDetails/>");
        f.close();
    }

    QSharedPointer<StepExecutor> deployFinish;
    std::unique_ptr<CRecoverCommandExecutor> recover;
};

}  // namespace

TEST_F(RecoverTest, AnInterruptedRunIsClosedByItsStateScheduleAndEngine)
{
    struct Case {
        const char* what;
        const char* state;
        int scheduleState;
        const char* option;
        bool selfUpdate, report, engineRunning;
        int result;
        const char* stateAfter;
        const char* messageAfter;
        QStringList ids;
        bool selfUpdateAfter;
        int deployFinishRuns;
    } cases[] = {
        {"stage, no schedule", "Staging", SCHEDULE_IDLE, "", false, false, false, 56, "StageFailed",
         "RecoveryStageFailed", {}, false, 0},
        {"stage in any case", "sTAGING", SCHEDULE_IDLE, "", false, false, false, 56, "StageFailed",
         "RecoveryStageFailed", {}, false, 0},
        {"stage of a running schedule", "Staging", SCHEDULE_DEPLOY_IN_PROGRESS, "StageImmediatelyAndRetryAtDeployTime",
         false, false, false, 56, "StageFailed", "RecoveryStageFailed", {}, false, 0},
        {"stage of a waiting schedule that retries", "Staging", SCHEDULE_PENDING,
         "StageImmediatelyAndRetryAtDeployTime", false, false, false, 56, "Scheduled", "RecoveryStageFailed",
         {"OXU.2.5.0.RetryStageAtScheduleTime"}, false, 0},
        {"stage of a waiting schedule that does not retry", "Staging", SCHEDULE_WAITING_FOR_DEPLOY,
         "StageImmediately", false, false, false, 56, "ScheduleFailed", "RecoveryStageFailed",
         {"OXU.2.5.0.ScheduleMissed"}, false, 0},
        {"deploy", "Installing", SCHEDULE_IDLE, "", false, false, false, 57, "InstallFailed", "RecoveryDeployFailed",
         {}, false, 0},
        {"deploy, the engine's report left alone", "installing", SCHEDULE_IDLE, "", false, true, true, 57,
         "InstallFailed", "RecoveryDeployFailed", {}, false, 0},
        {"self-update, nothing left", "Installing", SCHEDULE_IDLE, "", true, false, false, 57, "InstallFailed",
         "RecoveryDeployFailed", {}, false, 0},
        {"self-update, engine running", "Installing", SCHEDULE_IDLE, "", true, false, true, 27, "Installing", "Seed",
         {}, true, 0},
        {"self-update, engine done", "Installing", SCHEDULE_IDLE, "", true, true, false, 27, "Installing", "Seed", {},
         true, 1},
        {"nothing interrupted", "Activated", SCHEDULE_IDLE, "", true, true, true, 27, "Activated", "Seed", {}, true,
         0},
        {"failed install", "InstallFailed", SCHEDULE_IDLE, "", false, false, false, 27, "InstallFailed", "Seed", {},
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedRoot({{"IsSelfUpdate", c.selfUpdate}, {"StagingDirectory", sandbox->path("staging")}});
        seedSettings({{"RequestStatus", c.state},
                      {"MessageID", "Seed"},
                      {"Schedule", QJsonObject{{"ScheduleStatus", "Idle"}, {"ScheduleOptions", c.option}}}});
        placeInstallDetails(c.report);
        setEngineRunning(c.engineRunning);
        CRecoverCommandExecutor& r = makeRecover();
        ris->setScheduleState(c.scheduleState);
        EXPECT_TRUE(r.isCommandAllowed());
        EXPECT_EQ(c.result, r.execute());
        const QJsonObject doc = settingsDoc();
        EXPECT_EQ(c.stateAfter, doc.value("RequestStatus").toString());
        EXPECT_EQ(c.messageAfter, doc.value("MessageID").toString());
        if (c.result != 27) {
            EXPECT_EQ(c.ids, additionalIds());
        }
        EXPECT_EQ(c.selfUpdateAfter, resource(paths::root).value("IsSelfUpdate").toBool());
        EXPECT_EQ(c.deployFinishRuns, deployFinish->runs);
    }
}

TEST_F(RecoverTest, TheBundleImageIsEjectedForARetriedScheduleOnlyOnline)
{
    for (bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        seedSettings({{"RequestStatus", "Staging"},
                      {"OperationMode", offline ? "Offline" : "Online"},
                      {"Schedule", QJsonObject{{"ScheduleStatus", "Idle"},
                                               {"ScheduleOptions", "StageImmediatelyAndRetryAtDeployTime"}}}});
        CRecoverCommandExecutor& r = makeRecover(true, offline);
        ris->setScheduleState(SCHEDULE_WAITING_FOR_STAGE_AND_DEPLOY);
        logs->clear();
        EXPECT_EQ(RC_RECOVERY_STAGE_FAILED, r.execute());
        EXPECT_EQ("Scheduled", settingsDoc().value("RequestStatus").toString());
        const bool ejectLogged = logs->anyContains(QStringLiteral("Dismounting ISO"));
        EXPECT_EQ(!offline, ejectLogged);
    }
}

// Another run of the program that holds the run lock still carries the
// request; a service that merely runs between its passes does not.
TEST_F(RecoverTest, ARunHoldingTheRunLockLeavesTheRequestToIt)
{
    const QDir savedBin = CGlobal::g_oxuBinDir;
    QDir().mkpath(sandbox->path("opt/oxu/bin"));
    CGlobal::g_oxuBinDir = QDir(sandbox->path("opt/oxu/bin"));
    const QString pidFile = CHostSettings::text(HostKey::ServicePidFile);
    QDir().mkpath(QFileInfo(pidFile).absolutePath());
    {
        QFile f(pidFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(static_cast<qint64>(getpid())) + "\n");
    }
    seedSettings({{"RequestStatus", "Installing"}, {"MessageID", "Seed"}});
    {
        LockHolder other(CRunLock::path());
        ASSERT_TRUE(other.holding);
        EXPECT_EQ(RC_REQUEST_REFUSED, makeRecover(false).execute());
        EXPECT_EQ(RC_REQUEST_REFUSED, makeRecover(true).execute());
        EXPECT_EQ("Installing", settingsDoc().value("RequestStatus").toString());
        // This process's own hold never counts against itself.
        const CRunLock own;
        EXPECT_TRUE(own.held());
        EXPECT_TRUE(CRunLock::heldByOthers());
    }
    EXPECT_FALSE(CRunLock::heldByOthers());
    EXPECT_EQ(RC_RECOVERY_DEPLOY_FAILED, makeRecover(false).execute());
    EXPECT_EQ("InstallFailed", settingsDoc().value("RequestStatus").toString());
    CGlobal::g_oxuBinDir = savedBin;
}

TEST_F(RecoverTest, AFailedReportKeepsTheSelfUpdateFlag)
{
    seedRoot({{"IsSelfUpdate", true}, {"StagingDirectory", sandbox->path("staging")}});
    seedSettings({{"RequestStatus", "Installing"}});
    CRecoverCommandExecutor& r = makeRecover();
    ris->getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));  // cached before the refusals
    refuse("PATCH", paths::settings, 500);
    // The base gives a failed write's RetCode back: the same 57, but nothing recorded.
    EXPECT_EQ(RC_RECOVERY_DEPLOY_FAILED, r.execute());
    EXPECT_EQ("Installing", settingsDoc().value("RequestStatus").toString());
    EXPECT_TRUE(resource(paths::root).value("IsSelfUpdate").toBool());
}

// A cut-off stage leaves no medium and no half-staged folder behind, whatever
// its closing state; an install-details report counts for a cut-off deploy
// only when the recorded deploy run wrote it.
TEST_F(RecoverTest, AStageCutOffFreesItsMediumAndFolderAndOnlyTheRecordedDeploysReportCounts)
{
    const QString staging = sandbox->path("staging");
    ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(staging));
    QDir().mkpath(staging + "/x64");
    QFile half(staging + "/x64/zqpux_bin_x64");
    ASSERT_TRUE(half.open(QIODevice::WriteOnly));
    half.close();
    seedRoot({{"IsSelfUpdate", false}, {"StagingDirectory", staging}});
    seedSettings({{"RequestStatus", "Staging"}, {"MessageID", "Seed"}});
    logs->clear();
    EXPECT_EQ(RC_RECOVERY_STAGE_FAILED, makeRecover().execute());
    EXPECT_EQ("StageFailed", settingsDoc().value("RequestStatus").toString());
    EXPECT_TRUE(logs->anyContains(QStringLiteral("Dismounting ISO")));
    EXPECT_EQ(QStringList{CStagingFolder::markerName()},
              QDir(staging).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    // A report older than the recorded deploy run is an earlier deploy's.
    const QString work = QDir(CHostSettings::text(HostKey::WorkFolderRoot))
                             .absoluteFilePath(CHostSettings::text(HostKey::WorkFolderName));
    QDir().mkpath(work);
    ::chmod(QFile::encodeName(work).constData(), 0700);
    placeInstallDetails(true);
    EngineRunRecord deploy;
    deploy.pid = 999999;
    deploy.mode = QStringLiteral("Deploy");
    deploy.stagingDir = staging;
    deploy.startedMs = QDateTime::currentMSecsSinceEpoch() + 60000;
    ASSERT_TRUE(enginerecord::write(deploy));
    seedSettings({{"RequestStatus", "Installing"}, {"MessageID", "Seed"}});
    EXPECT_EQ(RC_RECOVERY_DEPLOY_FAILED, makeRecover().execute());
    EXPECT_EQ("InstallFailed", settingsDoc().value("RequestStatus").toString());
    EXPECT_EQ("RecoveryDeployFailed", settingsDoc().value("MessageID").toString());
    EngineRunRecord left;
    EXPECT_FALSE(enginerecord::read(left));  // its run is closed
    EXPECT_EQ(0, deployFinish->runs);
}

// The start of a run closes a state a cut-off run left, read in any case, and
// names both states as the settings hold them; a state at rest is left alone.
TEST_F(RecoverTest, TheStartOfARunClosesALeftStateInAnyCaseAndNamesItAsWritten)
{
    const struct {
        const char* state;
        const char* after;
        const char* told;  // nullptr: nothing told
    } cases[] = {
        {"Staging", "StageFailed", "The interrupted staging run was recovered; the request state is now StageFailed"},
        {"iNSTALLING", "InstallFailed",
         "The interrupted installing run was recovered; the request state is now InstallFailed"},
        {"Staged", "Staged", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        seedRoot({{"IsSelfUpdate", false}, {"StagingDirectory", sandbox->path("staging")}});
        seedSettings({{"RequestStatus", c.state}, {"MessageID", "Seed"}});
        CRISInterface& r = make();
        ::testing::internal::CaptureStdout();
        {
            CStaleEngineRuns runs(*kel, r, false, false);
        }
        const QString printed = QString::fromStdString(::testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.after, settingsDoc().value("RequestStatus").toString());
        EXPECT_EQ(c.told != nullptr, printed.contains("was recovered")) << qPrintable(printed);
        if (c.told) {
            EXPECT_TRUE(printed.contains(QLatin1String(c.told))) << qPrintable(printed);
        }
    }
}
