// The factory's update-carrying rows: which main executor each builds on
// which road, and the "Verify" member it writes while building.
#include "tests/src/namespaces/namespaces_fixture.h"

#include "common/src/constants.h"
#include "src/cli/commandexecutorfactory.h"
#include "src/cli/commandexecutorfactory_deploy.h"
#include "src/executor/command.h"
#include "src/queued/highsecurityofflinedeploycommandexecutor.h"
#include "src/queued/kelqueuedupdateexecutor.h"
#include "src/queued/schedulecommandexecutor.h"
#include "src/update/clearstagingcommandexecutor.h"
#include "src/update/installcommandexecutor.h"
#include "src/update/installfinishcommandexecutor.h"
#include "src/update/rebootcommandexecutor.h"
#include "src/update/recovercommandexecutor.h"
#include "src/update/stagecommandexecutor.h"
#include "src/update/verifycommandexecutor.h"

using namespace oxutest;

namespace {

// Gives each parameter an empty value, so the rows below can differ only in parameter names, their
// spelling and their order.
QSharedPointer<CHIntent> parameter(const char* name)
{
    auto p = QSharedPointer<CHIntent>::create();
    p->amm(QStringLiteral("parameter_name"), QLatin1String(name));
    p->amm(QStringLiteral("parameter_value"), QString());
    return p;
}

// Stands for a concrete executor class in the tables, since a table cell cannot hold a type. is()
// holds the mapping, and two names do not match their class: Deploy is CInstallCommandExecutor and
// DeployFinish is CInstallFinishCommandExecutor.
enum class Built { OfflineDeploy, Deploy, DeployFinish, Recover, Schedule, Queued, Stage, ClearStaging, Reboot, Verify };

// A dynamic cast of a null pointer or of another class gives null, so an executor that was not
// built matches no kind. A class derived from the wanted one would match as well.
bool is(const QSharedPointer<CCommandExecutor>& e, Built kind)
{
    switch (kind) {
    case Built::OfflineDeploy: return !e.dynamicCast<CHighSecurityOfflineDeployCommandExecutor>().isNull();
    case Built::Deploy: return !e.dynamicCast<CInstallCommandExecutor>().isNull();
    case Built::DeployFinish: return !e.dynamicCast<CInstallFinishCommandExecutor>().isNull();
    case Built::Recover: return !e.dynamicCast<CRecoverCommandExecutor>().isNull();
    case Built::Schedule: return !e.dynamicCast<CScheduleCommandExecutor>().isNull();
    case Built::Queued: return !e.dynamicCast<CKELQueuedUpdateExecutor>().isNull();
    case Built::Stage: return !e.dynamicCast<CStageCommandExecutor>().isNull();
    case Built::ClearStaging: return !e.dynamicCast<CClearStagingDirectoryCommandExecutor>().isNull();
    case Built::Reboot: return !e.dynamicCast<CRebootCommandExecutor>().isNull();
    case Built::Verify: return !e.dynamicCast<CVerifyCommandExecutor>().isNull();
    }
    // Reached only by a value outside the enumeration. Because the switch has no default, a
    // compiler can point out a new enumerator that lacks its case.
    return false;
}

class DeployGraphTest : public NamespacesTest {
protected:
    void SetUp() override
    {
        NamespacesTest::SetUp();
        // "stored" is a marker that no row expects the factory to write: finding it after a build
        // means "Verify" was left alone.
        seedRoot({{"Verify", "stored"}, {"Mode", "autodeployreboot"}});
        seedSettings();
    }
    // Reads the member from the root resource, not through a CRISInterface, so the tests see what
    // was really written out.
    QString verify() { return resource(paths::root).value("Verify").toString(); }
};

// Each pass seeds, builds and compares, but never calls execute(). Whatever happens to "Verify" is
// therefore the work of create() itself.
TEST_F(DeployGraphTest, EachRowBuildsItsMainExecutorAndWritesVerifyAsItsParametersSay)
{
    struct Case {
        const char* name;
        int id;
        // Passed as the factory's last constructor argument, the one that selects the queued road.
        bool kestrel;
        QList<const char*> parameters;
        Built built;
        const char* verify;  // after building
    };
    // The parameter rule differs by command. With KELUSERNAME first, CMD_DEPLOY still writes
    // "autoVerify", while CMD_DEPLOYREBOOT writes nothing, even though "noautoverify" follows as
    // the second parameter. With no parameters CMD_DEPLOYREBOOT writes "autoVerify". The offline
    // row puts its deciding parameter second to show that its place does not matter.
    const Case cases[] = {
        {"offline install set wins over noautoverify", CMD_DEPLOY, false, {"NOAUTOVERIFY", "OfflineHighSecurity"},
         Built::OfflineDeploy, "stored"},
        {"deploy with another parameter", CMD_DEPLOY, false, {"KELUSERNAME"}, Built::Deploy, "autoVerify"},
        {"deploy without automatic verification", CMD_DEPLOY, false, {"noautoverify"}, Built::Deploy, "noAutoVerify"},
        {"deploy in the queued mode", CMD_DEPLOY, true, {}, Built::Queued, "autoVerify"},
        {"deploy-reboot without parameters", CMD_DEPLOYREBOOT, false, {}, Built::Deploy, "autoVerify"},
        {"deploy-reboot looks at the first parameter only", CMD_DEPLOYREBOOT, false, {"KELUSERNAME", "noautoverify"},
         Built::Deploy, "stored"},
        {"deploy-reboot without automatic verification", CMD_DEPLOYREBOOT, true, {"noautoverify"}, Built::Queued,
         "noAutoVerify"},
        {"deploy-finish on the engine road", CMD_DEPLOYFINISH, false, {}, Built::DeployFinish, "stored"},
        {"deploy-finish in the queued mode", CMD_DEPLOYFINISH, true, {"oxureturncode"}, Built::Queued, "stored"},
        {"recovery", CMD_RECOVER, false, {}, Built::Recover, "stored"},
        {"scheduled run", CMD_SCHEDULE, false, {}, Built::Schedule, "autoVerify"},
        {"queued update", CMD_KELQUEUEDUPDATE, true, {}, Built::Queued, "stored"},
        {"stage", CMD_STAGE, false, {}, Built::Stage, "stored"},
        {"clear-staging", CMD_CLEARSTAGING, false, {}, Built::ClearStaging, "stored"},
        {"activate", CMD_ACTIVATE, false, {}, Built::Reboot, "stored"},
        {"verify", CMD_VERIFY, false, {}, Built::Verify, "stored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed on each pass, because a row may have changed "Verify". The row before the
        // engine's deploy-finish leaves "noAutoVerify", and without a new seed that next row would
        // not find "stored".
        seedRoot({{"Verify", "stored"}, {"Mode", "autodeployreboot"}});
        CRISInterface& r = make();
        // Only the last flag varies. The other three stay false, so a different result comes from
        // the id, the parameters or the road.
        CCommandExecutorFactory factory(*kel, r, false, false, false, c.kestrel);
        QList<QSharedPointer<CHIntent> > parameters;
        for (const char* p : c.parameters)
            parameters << parameter(p);
        // A new null pointer for each row, so an executor left from the row before cannot satisfy
        // the check.
        QSharedPointer<CCommandExecutor> executor;
        ASSERT_TRUE(factory.create(c.id, parameters, executor, false));
        EXPECT_TRUE(is(executor, c.built));
        EXPECT_EQ(QLatin1String(c.verify), verify());
    }
}

// A scheduled run depends on the text in "Mode". A number there makes create() throw instead of
// building an executor with a guessed mode.
TEST_F(DeployGraphTest, TheScheduledRunNeedsAReadableMode)
{
    seedRoot();
    patchResource(paths::root, QJsonObject{{"Mode", 7}});
    CRISInterface& r = make();
    CCommandExecutorFactory factory(*kel, r, false, false, false, false);
    QSharedPointer<CCommandExecutor> executor;
    EXPECT_THROW(factory.create(CMD_SCHEDULE, {parameter("x")}, executor, false), std::runtime_error);
    // The exception comes before the output is assigned, so the caller's pointer is still null.
    EXPECT_TRUE(executor.isNull());
}

// The road is the factory's own flag: an interface that decided a queued
// mode on an earlier pass (a long-lived service) does not turn a graph built
// without the flag, such as the recovery of an initialisation, into a walk.
TEST_F(DeployGraphTest, TheFactorysFlagAloneChoosesTheQueuedRoad)
{
    seedConsole(consoleRequest("Staged", {{"EnableKelQueuedUpdates", true}}));
    ASSERT_EQ(200, put(paths::taskQueue + "1",
                       QJsonObject{{"Name", "Task 1"}, {"Command", "ApplyUpdate"}, {"State", "InProgress"}}));
    CRISInterface& r = make();
    r.initialize(OS_SETTINGS_NS);
    // Has to hold before the table means anything: the interface itself has now decided on the
    // queued mode, so a factory that asked it would build Built::Queued in the first three rows
    // too.
    ASSERT_EQ(r.checkUpdateMode(), RC_KEL_QUEUED_UPDATE_IN_PROGRESS);
    struct Case {
        int id;
        bool kestrel;
        Built built;
    };
    // The three ids appear once without and once with the flag, so within each pair only the flag
    // can explain the different executor.
    const Case cases[] = {
        {CMD_DEPLOYFINISH, false, Built::DeployFinish}, {CMD_DEPLOY, false, Built::Deploy},
        {CMD_DEPLOYREBOOT, false, Built::Deploy},       {CMD_DEPLOYFINISH, true, Built::Queued},
        {CMD_DEPLOY, true, Built::Queued},              {CMD_DEPLOYREBOOT, true, Built::Queued},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << (c.kestrel ? " with" : " without") << " the flag");
        // One interface serves all the passes, unlike in the first test, because the state it
        // carries is what must not matter.
        CCommandExecutorFactory factory(*kel, r, true, false, false, c.kestrel);
        QSharedPointer<CCommandExecutor> executor;
        ASSERT_TRUE(factory.create(c.id, {}, executor, false));
        EXPECT_TRUE(is(executor, c.built));
    }
    QSharedPointer<CCommandExecutor> none;
    // Without the flag the queued update is refused by a false result, not by an exception. The
    // first test builds the same id with the flag set.
    EXPECT_FALSE(CCommandExecutorFactory(*kel, r, true, false, false, false).create(CMD_KELQUEUEDUPDATE, {}, none, false));
    EXPECT_TRUE(none.isNull());
}

// The set command stores "Mode" as the user spelled it.
TEST_F(DeployGraphTest, TheScheduledRunRebootsForAutoDeployRebootInAnyCase)
{
    // "AutoDeploy" is the beginning of "autodeployreboot" and must still give false, so the whole
    // word has to match, whatever its case.
    const struct {
        const char* mode;
        bool reboots;
    } cases[] = {{"autodeployreboot", true}, {"AutoDeployReboot", true}, {"AUTODEPLOYREBOOT", true},
                 {"AutoDeploy", false},      {"OnDemand", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        seedRoot({{"Mode", c.mode}});
        CRISInterface& r = make();
        // Asked directly because the built executor has the same class for each mode, so is()
        // could not tell whether a reboot follows.
        EXPECT_EQ(deployrows::scheduledRunReboots(r), c.reboots);
        QSharedPointer<CCommandExecutor> executor;
        // Each readable mode builds, including "OnDemand", which does not reboot.
        ASSERT_TRUE(CCommandExecutorFactory(*kel, r, true, false, false, false).create(CMD_SCHEDULE, {}, executor, false));
        EXPECT_TRUE(is(executor, Built::Schedule));
    }
}

}  // namespace
