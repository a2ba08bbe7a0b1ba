// The request-state machine of the engine road in one place: each row starts
// a request in a state, runs one real executor (with the real stage, reboot
// and clear-staging steps inside the deploy) against kelsim, fakepux and the
// host stand-ins, and checks the state and "MessageID" it ends with and the
// states written on the way. The stage rows serve the bundle fixture's image
// as virtual media.
#include "tests/src/update/test_deploy_fixture.h"

#include "src/service/servicemanager.h"
#include "src/update/clearstagingcommandexecutor.h"
#include "src/update/rebootcommandexecutor.h"
#include "src/update/recovercommandexecutor.h"
#include "src/update/stagecommandexecutor.h"
#include "src/update/verifycommandexecutor.h"

#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <functional>
#include <gtest/gtest.h>

using namespace oxutest;

namespace {

const char* kBootFormat = "yyyyMMddhhmmss";

class NoService : public CZQToolsServiceManager {
public:
    int getServiceStatus() override { return SERVICE_NOT_INSTALLED; }
    int startService() override { return 0; }
    int stopService() override { return 0; }
    int installService(QString) override { return 0; }
    int unInstallService() override { return 0; }
};

class RequestStatesTest : public DeployTest {
protected:
    void SetUp() override
    {
        DeployTest::SetUp();
        sandbox->set(HostKey::EngineServiceProcesses, QStringList{QStringLiteral("oxu-test-no-engine-service")});
        sandbox->set(HostKey::MediaInsertWait, 10);
        sandbox->set(HostKey::MediaOwnMountWait, 10);
        sandbox->set(HostKey::StageComponentCopyPause, 0);
        sandbox->set(HostKey::CopyRetryPause, 0);
        QDir().mkpath(CHostSettings::text(HostKey::TempFolder));
        QDir().mkpath(CHostSettings::text(HostKey::EngineInstallDetailsFolder));
        CGlobal::g_tmpDir = QDir(sandbox->path(QStringLiteral("var/tmp/oxu")));
        QDir().mkpath(CGlobal::g_tmpDir.absolutePath());
        savedMk10 = CGlobal::g_isMk10orHigher;
        CGlobal::g_isMk10orHigher = true;
        boot = QDateTime::currentDateTime().addSecs(-7200);
        setBoot(boot);
    }
    void TearDown() override
    {
        qunsetenv("OXU_FAKEPUX_SCENARIO");
        CGlobal::g_isMk10orHigher = savedMk10;
        DeployTest::TearDown();
    }
    QJsonObject profileExtra() override
    {
        const QString mountTable = sandbox->path(QStringLiteral("hosttools/mounts"));
        QDir().mkpath(sandbox->path(QStringLiteral("hosttools")));
        writeFile(CHostSettings::text(HostKey::CdromInfoFile),
                  "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\tsr0\n");
        writeFile(mountTable, "/dev/sda1 on / type ext4 (rw,relatime)\n");
        return QJsonObject{{"virtualMediaHost",
                            virtualMediaHost(mountTable,
                                             {{"dvdAutoMount", sandbox->path(QStringLiteral("run/media/root/BUNDLE"))}})}};
    }
    void setBoot(const QDateTime& t)
    {
        writeFile(sandbox->path(QStringLiteral("hosttools/boottime")), QByteArray::number(t.toSecsSinceEpoch()));
    }
    // The bundle fixture from description lines, its engine's deploy ending
    // with result 3; `uri` names its image.
    static bool bundlesCanBeBuilt()
    {
#ifdef OXU_TEST_TRUST_DIR
        for (const char* tool : {"xorriso", "sqlite3"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return false;
        }
        return true;
#else
        return false;
#endif
    }
    bool useBundle(const QByteArray& description)
    {
#ifdef OXU_TEST_TRUST_DIR
        const QString out = sandbox->path(QStringLiteral("bundles/b%1").arg(++bundles));
        writeFile(out + QStringLiteral(".description"),
                  description +
                      "\nscenario=install_result=3\nscenario=install_components=signed-builtin1.rpm:1.1:1.0\n"
                      "scenario=install_details_dir=" +
                      CHostSettings::text(HostKey::EngineInstallDetailsFolder).toUtf8() + "\n");
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("sh"),
                {Sandbox::sourceDir() + QStringLiteral("/sim/bundle/make-bundle.sh"), fakepux(),
                 QStringLiteral(OXU_TEST_TRUST_DIR), out + QStringLiteral(".description"), out});
        EXPECT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(0, p.exitCode()) << p.readAll().toStdString();
        qputenv("OXU_FAKEPUX_SCENARIO", QFile::encodeName(out + QStringLiteral("/tree/packages/x64/fakepux.scenario")));
        uri = QStringLiteral("http://imageuser:imagepass@images.test") + out + QStringLiteral("/bundle.iso");
        return true;
#else
        Q_UNUSED(description);
        return false;
#endif
    }

    // The executors of the rows, each over a fresh namespace interface.
    int runStage()
    {
        CRISInterface& r = make();
        CStageCommandExecutor e(false, true, *kel, r, clearStaging(r), security, false, false);
        return execute(e);
    }
    int runDeploy(bool offline = false, bool rebootAfterDeploy = false)
    {
        CRISInterface& r = make(true, offline);
        order.clear();
        const QSharedPointer<CCommandExecutor> realStage(
            new CStageCommandExecutor(false, true, *kel, r, clearStaging(r), security, offline, false));
        const QSharedPointer<CCommandExecutor> realReboot(new CRebootCommandExecutor(false, true, r, false, false));
        registrar = QSharedPointer<StepExecutor>::create(r, 0, QStringLiteral("register"), &order);
        verify = QSharedPointer<StepExecutor>::create(r, RC_SUCCESS, QStringLiteral("verify"), &order);
        CInstallCommandExecutor e(false, true, r, *kel, realStage, realReboot, registrar, verify, security,
                                  rebootAfterDeploy, offline);
        return execute(e);
    }
    int runActivate()
    {
        CRebootCommandExecutor e(false, true, make(), false, false);
        return execute(e);
    }
    int runVerify()
    {
        CRISInterface& r = make();
        CVerifyCommandExecutor e(false, true, r, *kel, QSharedPointer<StepExecutor>::create(r, 0),
                                 QSharedPointer<CZQToolsServiceManager>(new NoService()), false, false);
        return execute(e);
    }
    int runRecover()
    {
        CRISInterface& r = make();
        CRecoverCommandExecutor e(true, true, r, *kel, QSharedPointer<StepExecutor>::create(r, 1), false);
        return execute(e);
    }
    QSharedPointer<CCommandExecutor> clearStaging(CRISInterface& r)
    {
        return QSharedPointer<CCommandExecutor>(new CClearStagingDirectoryCommandExecutor(false, true, r, true, false));
    }
    int execute(CCommandExecutor& e)
    {
        ::testing::internal::CaptureStdout();
        int result = -1;
        try {
            result = e.execute();
        } catch (const std::exception& ex) {
            ADD_FAILURE() << "execute() threw " << ex.what();
        }
        printed = QString::fromStdString(::testing::internal::GetCapturedStdout());
        return result;
    }

    // A request in `state`, staged as a stage leaves it (fakepux, one component).
    void stagedRequest(const char* state, int engineResult = 3, bool offline = false)
    {
        qunsetenv("OXU_FAKEPUX_SCENARIO");
        makeTree(false);
        this->engineResult(engineResult);
        seedRoot({{"StagingDirectory", staging},
                  {"Verify", "autoVerify"},
                  {"Mode", "OnDemand"},
                  {"IsSelfUpdate", false},
                  {"SelfUpdateStatus", ""},
                  {"OXUCompName", ""},
                  {"LastBootUptime", boot.toString(kBootFormat)}});
        seedSettings({{"RequestStatus", state},
                      {"OperationMode", offline ? "Offline" : "Online"},
                      {"MessageID", "Seed"},
                      {"UriBaselineVersion", "2026.12.0"},
                      {"RebootOptions", QJsonObject{{"Action", "IfNeeded"},
                                                    {"DelaySeconds", 120},
                                                    {"RebootMessage", "Update"}}}});
        setInventory({QStringLiteral("a.rpm")});
    }
    // The staged engine and component as the verification accepts them.
    void trustedComponent()
    {
        scenario(QStringLiteral("version=Puxware 8.1"));
        QFile::remove(staging + QStringLiteral("/a.rpm"));
#ifdef OXU_TEST_TRUST_DIR
        const QString name = QStringLiteral("listed-stranger.rpm");
        ASSERT_TRUE(QFile::copy(QStringLiteral(OXU_TEST_TRUST_DIR "/components/") + name, staging + '/' + name));
        setInventory({name}, false);
#endif
    }
    // A pending request for a fresh bundle.
    bool pendingRequest(const QByteArray& description)
    {
        if (!useBundle(description))
            return false;
        // The stage makes the folder with its marker, as on a first run.
        QDir(staging).removeRecursively();
        // As a registration leaves the namespace: no own package named.
        seedRoot({{"StagingDirectory", staging}, {"Verify", "autoVerify"}});
        seedSettings({{"RequestStatus", "Pending"},
                      {"OperationMode", "Online"},
                      {"UriBaseline", uri},
                      {"StageRetryCount", 0},
                      {"StageRetryDelay", 0}});
        return true;
    }

    int mediaWrites(int from)
    {
        int n = 0;
        const QJsonArray all = requests();
        for (int i = from; i < all.size(); ++i) {
            const QJsonObject r = all[i].toObject();
            n += r.value("path").toString().contains("VirtualMedia", Qt::CaseInsensitive) &&
                 r.value("method").toString() != "GET";
        }
        return n;
    }

    bool savedMk10 = false;
    int bundles = 0;
    QString uri;
    QDateTime boot;
};

}  // namespace

TEST_F(RequestStatesTest, TheEngineRoadMovesTheRequestAsItsTableSays)
{
    if (!bundlesCanBeBuilt())
        GTEST_SKIP() << "the bundle fixture needs the test trust set, xorriso and sqlite3";
    struct Row {
        const char* what;
        std::function<bool()> setup;
        std::function<int()> run;
        int result;
        QStringList states;  // written on the way, in order
        const char* end;
        const char* messageId;
    };
    auto pending = [this](const char* description) { return [=] { return pendingRequest(description); }; };
    auto staged = [this](const char* state, int engine = 3, bool offline = false) {
        return [=] {
            stagedRequest(state, engine, offline);
            return true;
        };
    };
    auto stage = [this] { return runStage(); };
    auto deploy = [this] { return runDeploy(); };
    const Row rows[] = {
        {"stage of a pending request", pending(""), stage, RC_SUCCESS, {"Staging", "Staged"}, "Staged", "Success"},
        {"stage with nothing applicable", pending("dryrun=none"), stage, RC_SUCCESS, {"Staging", "Activated"}, "Activated",
         "Success"},
        {"stage whose inventory fails verification", pending("signature_failure=signed-builtin3.rpm"), stage, RC_COMP_SECURITY_VERIFICATION_FAILED,
         {"Staging", "Staged", "StageFailed"}, "StageFailed", "CompSecurityVerficationFailed"},
        {"stage of a bundle without its description", pending("bundle_xml=no"), stage, RC_BASELINE_URI_IS_NOT_AN_QPK,
         {"Staging", "StageFailed"}, "StageFailed", "BaselineUriIsNotAnQPK"},
        {"deploy of a pending request stages first", pending(""), deploy, RC_SUCCESS,
         {"Staging", "Staged", "Installing", "InstalledPendingReboot"}, "InstalledPendingReboot", "Success"},
        {"deploy, engine result 3 online", staged("Staged"), deploy, RC_SUCCESS, {"Installing", "InstalledPendingReboot"},
         "InstalledPendingReboot", "Success"},
        {"deploy of a scheduled request", staged("Scheduled"), deploy, RC_SUCCESS, {"Installing", "InstalledPendingReboot"},
         "InstalledPendingReboot", "Success"},
        {"deploy, engine result 3 offline", staged("Staged", 3, true), [this] { return runDeploy(true); }, RC_SUCCESS,
         {"Installing", "Activated"}, "Activated", "Success"},
        // The verify step (a stand-in here) answers RC_SUCCESS.
        {"deploy, engine result 2 online: verify follows", staged("Staged", 2), deploy, RC_SUCCESS,
         {"Installing", "Activating", "Activated"}, "Activated", "Success"},
        {"deploy, engine result 4 offline", staged("Staged", 4, true), [this] { return runDeploy(true); }, 0,
         {"Installing", "Activated"}, "Activated", "Success"},
        {"deploy, engine result 5", staged("Staged", 5), deploy, -1, {"Installing", "InstallFailed"},
         "InstallFailed", "ZQPUXDeploymentFailed"},
        {"deploy with the staging folder gone",
         [this] {
             stagedRequest("Staged");
             QDir(staging).removeRecursively();
             return true;
         },
         deploy, RC_STAGING_DIRECTORY_VALIDATION_FAILED, {"Installing", "InstallFailed"}, "InstallFailed", "StagingDirectoryValidationFailed"},
        {"deploy of a request already activated is refused", staged("Activated"), deploy,
         RC_COMMAND_NOT_ALLOWED, {}, "Activated", "Seed"},
        {"deploy with reboot of a pending restart activates", staged("InstalledPendingReboot"),
         [this] { return runDeploy(false, true); }, RC_SUCCESS, {"Activating"}, "Activating", "Success"},
        {"activate", staged("InstalledPendingReboot"), [this] { return runActivate(); }, RC_SUCCESS, {"Activating"},
         "Activating", "Success"},
        {"activate refused by the host",
         [this] {
             stagedRequest("InstalledPendingReboot");
             writeFile(sandbox->path(QStringLiteral("hosttools/reboot.status")), "1");
             return true;
         },
         [this] { return runActivate(); }, RC_REBOOT_ERROR, {"Activating", "ActivateFailed"}, "ActivateFailed", "RebootError"},
        {"verify after the restart",
         [this] {
             stagedRequest("Activating");
             trustedComponent();
             QFile::remove(sandbox->path(QStringLiteral("hosttools/reboot.status")));
             setBoot(boot.addSecs(3600));
             return true;
         },
         [this] { return runVerify(); }, RC_SUCCESS, {"Activated"}, "Activated", "Success"},
        {"verify before the restart", staged("InstalledPendingReboot"), [this] { return runVerify(); }, -1, {},
         "InstalledPendingReboot", "Seed"},
        {"recover an interrupted stage", staged("Staging"), [this] { return runRecover(); }, RC_RECOVERY_STAGE_FAILED, {"StageFailed"},
         "StageFailed", "RecoveryStageFailed"},
        {"recover an interrupted deploy", staged("Installing"), [this] { return runRecover(); }, RC_RECOVERY_DEPLOY_FAILED,
         {"InstallFailed"}, "InstallFailed", "RecoveryDeployFailed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        setBoot(boot);
        ASSERT_TRUE(row.setup());
        const int from = begin();
        const int result = row.run();
        if (row.result >= 0)
            EXPECT_EQ(row.result, result) << qPrintable(printed);
        else
            EXPECT_NE(RC_SUCCESS, result) << qPrintable(printed);
        EXPECT_EQ(row.states.join(QLatin1Char(' ')), statesWritten(from).join(QLatin1Char(' '))) << qPrintable(printed);
        EXPECT_EQ(row.end, state());
        EXPECT_EQ(row.messageId, messageId());
    }
}

TEST_F(RequestStatesTest, AStageWithNothingApplicableClosesTheRequestAndADeployIsThenRefused)
{
    if (!bundlesCanBeBuilt())
        GTEST_SKIP() << "the bundle fixture needs the test trust set, xorriso and sqlite3";
    ASSERT_TRUE(pendingRequest("dryrun=none"));
    const int from = begin();
    EXPECT_EQ(RC_SUCCESS, runStage()) << qPrintable(printed);
    EXPECT_EQ("Activated", state());

    EXPECT_EQ(RC_COMMAND_NOT_ALLOWED, runDeploy()) << qPrintable(printed);
    EXPECT_EQ((QStringList{"Staging", "Activated"}), statesWritten(from));
    EXPECT_EQ("Activated", state());
}

TEST_F(RequestStatesTest, TheConsoleChangingItsRequestDuringTheStagingReportEndsTheStage)
{
    if (!bundlesCanBeBuilt())
        GTEST_SKIP() << "the bundle fixture needs the test trust set, xorriso and sqlite3";
    ASSERT_TRUE(pendingRequest(""));
    seedRoot({{"StagingDirectory", staging}, {"OperationRequestor", "ZQSkyloom"}});
    seedConsole(consoleRequest(QStringLiteral("Pending")));
    CRISInterface& r = make();
    r.initialize(OS_SETTINGS_NS);
    CStageCommandExecutor stage(false, false, *kel, r, clearStaging(r), security, false, false);
    // The console withdraws its request after the program took it in.
    patchResource(paths::console, {{"InstallState", QJsonObject{{"State", "Uninitialized"}}}});
    const int from = begin();
    EXPECT_EQ(RC_STATE_CHANGED_IN_SERVER_SETTINGS, execute(stage));
    EXPECT_TRUE(printed.contains("Operation request was changed unexpectedly")) << qPrintable(printed);
    // Only the interface's own closing of the withdrawn request follows "Staging".
    EXPECT_EQ((QStringList{"Staging", "StageFailed"}), statesWritten(from));
    EXPECT_EQ(0, mediaWrites(from));
}
