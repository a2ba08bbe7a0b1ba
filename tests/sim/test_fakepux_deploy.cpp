// fakepux on the deploy road: the install-details report by result, the long
// deploy run left behind for deploy-finish, the verify run's components still
// to install, and a scenario named by the environment. Each report is read
// back with the adapter's own readers, as the deploy-road tests will.
#include "common/src/childprocess.h"
#include "common/src/global.h"
#include "intent/records/namespacerecords.h"
#include "src/engine/engineoperations.h"
#include "src/engine/inventory.h"
#include "tests/src/engine/engine_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <signal.h>
#include "tests/support/listing_turn.h"

using enginetest::EngineTest;

namespace {

// Puts a simulated engine through deploy, background deploy, verify and stage runs and checks what
// the adapter's own readers make of the reports it leaves. A test first calls makeTree, then
// writes a scenario, then runs an operation; the order counts, because most scenarios embed
// detailsFolder(), which follows the debranded flag. After a deploy, readBack merges the report
// into a fresh inventory holding two staged entries, and text picks single fields out of them. Two
// tests start the engine program directly, to see it while it runs or to see its plain output.
QSharedPointer<CHIntent> stagedEntry(const QString& file)
{
    QSharedPointer<CHIntent> r(new CHIntent(QStringLiteral("ComponentInventory")));
    r->addModifyMember(QStringLiteral("ComponentFileName"), file);
    r->addModifyMember(QStringLiteral("ComponentName"), file + QStringLiteral(" name"));
    r->addModifyMember(QStringLiteral("ComponentType"), QStringLiteral("Firmware"));
    r->addModifyMember(QStringLiteral("VersionInBaseline"), QStringLiteral("2.0"));
    r->addModifyMember(QStringLiteral("RebootRequired"), QStringLiteral("Yes"));
    return r;
}

// The lookup's ok flag is dropped, so a missing member shows only as a value that does not match.
// The entry is dereferenced unchecked and must not be null.
QString text(const QSharedPointer<CHIntent>& r, const char* name)
{
    bool ok = false;
    return r->gs(QLatin1String(name), ok);
}

// Sets an environment variable for one scope.
struct EnvGuard {
    // The initialisers run before the body, so had and old hold the state from before qputenv.
    EnvGuard(const char* n, const QByteArray& value) : name(n), had(qEnvironmentVariableIsSet(n)), old(qgetenv(n))
    {
        qputenv(name, value);
    }
    ~EnvGuard()
    {
        // qgetenv returns an empty array both for an unset variable and for one set to nothing.
        // Only had tells them apart, so a variable that was unset is removed again and not left
        // behind empty.
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }
    // The pointer is kept, not the text, so the name must outlive the guard; a string literal
    // does.
    const char* name;
    bool had;
    QByteArray old;
};

}  // namespace

class FakepuxDeployTest : public EngineTest {
protected:
    // The flag is read at each call, so a scenario text has to be put together after makeTree, or
    // its report would go to the other build's folder.
    QString detailsFolder() const
    {
        return CHostSettings::text(debranded ? HostKey::EngineInstallDetailsFolderDebranded
                                             : HostKey::EngineInstallDetailsFolder);
    }
    // The inventory after staging a.rpm and b.zip, merged with the report.
    RetCode readBack(CZQToolsSystemInventoryNS& inventory)
    {
        // The order is relied on: tests take entry 0 as a.rpm and entry 1 as b.zip.
        inventory.addModifyMember(QStringLiteral("ComponentInventory"),
                                  QList<QSharedPointer<CHIntent> >{stagedEntry("a.rpm"), stagedEntry("b.zip")}, false);
        // The reader gets the same flag that detailsFolder() uses, so it looks for the report of
        // the build that the scenario wrote for.
        DeployResultsContext rc;
        rc.debranded = debranded;
        rc.operationRequestor = QStringLiteral("Console");
        return updateDeployResults(inventory, rc);
    }
};

// Each row is run for both builds and judged three ways: the code the run returns, the code the
// report reads as, and the fields merged into the inventory. The first two differ only in the row
// with "exit".
TEST_F(FakepuxDeployTest, InstallResultGivesTheReportTheAdapterReadsAsThatResult)
{
    // The rows with result 7 show how a failure is spread. Alone it fails both components, and
    // a.rpm stays at 1.0. With install_failed=b.zip only that one fails: a.rpm reads Success at
    // 2.0 and the failed list is just b.zip.
    const struct {
        const char* keys;
        RetCode run;      // what the engine run returns
        RetCode report;   // what the report reads as
        const char* nodeStatus;
        const char* wordA;
        const char* wordB;
        const char* installedA;
        // Compared as a list, so the order of the names counts too.
        QStringList failed;
    } cases[] = {
        {"install_result=2", RC_ENGINE_SUCCESS, RC_ENGINE_SUCCESS, "Success", "Success", "Success", "2.0", {}},
        {"install_result=3", RC_ENGINE_SUCCESS_REBOOT_REQUIRED, RC_ENGINE_SUCCESS_REBOOT_REQUIRED,
         "SuccessRebootRequired", "SuccessRebootRequired", "SuccessRebootRequired", "2.0", {}},
        {"install_result=4", RC_ENGINE_ALREADY_UP_TO_DATE, RC_ENGINE_ALREADY_UP_TO_DATE, "UptoDate", "UptoDate",
         "UptoDate", "2.0", {}},
        {"install_result=5", RC_ENGINE_GENERAL_FAILURE, RC_ENGINE_GENERAL_FAILURE, "GeneralFailure", "Failed",
         "Failed", "1.0", {"a.rpm", "b.zip"}},
        {"install_result=7", RC_COMPONENT_FAILED_TO_DEPLOY, RC_COMPONENT_FAILED_TO_DEPLOY, "FailedToRunComponent",
         "Failed", "Failed", "1.0", {"a.rpm", "b.zip"}},
        {"install_result=7\ninstall_failed=b.zip", RC_COMPONENT_FAILED_TO_DEPLOY, RC_COMPONENT_FAILED_TO_DEPLOY,
         "FailedToRunComponent", "Success", "Failed", "2.0", {"b.zip"}},
        // "exit" wins over the result's own code; the report still says 7.
        {"install_result=7\nexit=0", RC_ENGINE_SUCCESS, RC_COMPONENT_FAILED_TO_DEPLOY, "FailedToRunComponent",
         "Failed", "Failed", "1.0", {"a.rpm", "b.zip"}},
    };
    for (bool isDebranded : {false, true}) {
        makeTree(isDebranded);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.keys) + (isDebranded ? " debranded" : " standard"));
            // After the file name come the new version and, if given, the previous one. For
            // a.rpm:2.0:1.0 a successful run reads 2.0 as installed and a failed run reads 1.0;
            // b.zip:3.1 has no previous version.
            scenario(QString::fromLatin1(c.keys) + "\ninstall_components=a.rpm:2.0:1.0,b.zip:3.1\n"
                                                   "install_details_dir=" + detailsFolder());
            // A report left by the row before would otherwise be read as this row's if the run
            // wrote none.
            QFile::remove(getPathToInstallDetailsXML(debranded));
            EngineContext ctx = context();
            EXPECT_EQ(installOperation(ctx, EngineRunValues()), c.run);

            CZQToolsSystemInventoryNS inventory;
            EXPECT_EQ(readBack(inventory), c.report);
            bool ok = false;
            EXPECT_EQ(inventory.gs("NodeStatus", ok), QLatin1String(c.nodeStatus));
            // Both staged entries say RebootRequired "Yes" in every row, yet the flag is expected
            // for result 3 alone: it has to come from the report.
            EXPECT_EQ(inventory.gb("RebootRequiredAfterDeploy", ok), c.report == RC_ENGINE_SUCCESS_REBOOT_REQUIRED);
            EXPECT_EQ(inventory.gsl("FailedComponents", ok), c.failed);
            const QList<QSharedPointer<CHIntent> > entries = inventory.ghl("ComponentInventory", ok);
            // A fatal check, since the lines below index both entries.
            ASSERT_EQ(entries.size(), 2);
            EXPECT_EQ(text(entries[0], "DeploymentResult"), QLatin1String(c.wordA));
            EXPECT_EQ(text(entries[1], "DeploymentResult"), QLatin1String(c.wordB));
            EXPECT_EQ(text(entries[0], "InstalledVersion"), QLatin1String(c.installedA));
            // No previous version given: the adapter's "NotInstalled"; up to date: unchanged.
            EXPECT_EQ(text(entries[1], "PreviousInstalledVersion"),
                      c.report == RC_ENGINE_ALREADY_UP_TO_DATE ? QStringLiteral("3.1") : QStringLiteral("NotInstalled"));
        }
    }
}

TEST_F(FakepuxDeployTest, ReportWithoutComponentsAndUnknownResults)
{
    makeTree(false);
    scenario("install_result=3\ninstall_details_dir=" + detailsFolder());
    EngineContext ctx = context();
    EXPECT_EQ(installOperation(ctx, EngineRunValues()), RC_ENGINE_SUCCESS_REBOOT_REQUIRED);
    CZQToolsSystemInventoryNS inventory;
    EXPECT_EQ(readBack(inventory), RC_ENGINE_SUCCESS_REBOOT_REQUIRED);
    bool ok = false;
    // No ComponentResults: the staged entries stay as they were.
    EXPECT_EQ(text(inventory.ghl("ComponentInventory", ok).value(0), "DeploymentResult"), QString());

    // A result the program does not tell apart is a scenario fault: no report, 255.
    for (const char* bad : {"install_result=6", "install_result=1", "install_result=yes"}) {
        SCOPED_TRACE(bad);
        // The readable report from the first half, or from an earlier round, would still lie here
        // and spoil the check that none is written.
        QFile::remove(getPathToInstallDetailsXML(false));
        scenario(QString::fromLatin1(bad) + "\ninstall_details_dir=" + detailsFolder());
        // The adapter turns the program's exit code 255 into the general failure.
        EXPECT_EQ(installOperation(ctx, EngineRunValues()), RC_ENGINE_GENERAL_FAILURE);
        EXPECT_FALSE(QFile::exists(getPathToInstallDetailsXML(false)));
    }
}

// The program is started directly, not through installOperation, because the test must look at the
// service and at the missing report while the run is still going on.
TEST_F(FakepuxDeployTest, BackgroundDeployLeavesTheServiceRunningAndItsReportOnlyAtItsEnd)
{
    // The engine's service shows in the machine's process listing, which the
    // instance tests read too: take turns with them.
    const oxutest::ListingTurn turn(oxutest::ListingTurn::Kind::RunsEngineLookAlikes);

    makeTree(false);
    // The 1500 ms hold is the time in which the pid, the command line and the absence of the
    // report are checked. A much shorter hold could let the service end before those checks.
    scenario("install_result=3\ninstall_components=a.rpm:2.0\nrun_ms=1500\ninstall_details_dir=" + detailsFolder());
    const QString pidFile = sandbox->path("engine.pid");
    QProcess engine;
    engine.start(staging + "/x64/zqpux_bin_x64", {"--background-deploy", pidFile});
    ASSERT_TRUE(engine.waitForStarted(10000));
    // Stays 0 until the pid file has been read. The clean-up tests for that, because kill with pid
    // 0 would signal the test's own process group.
    qint64 pid = 0;
    // A failed ASSERT returns from the test at once, so the clean-up sits in a destructor. It is
    // declared after the process and the pid it refers to, and therefore runs before they are
    // destroyed.
    struct Reap {
        QProcess& p;
        qint64& pid;
        ~Reap()
        {
            if (pid > 0 && CGlobal::isProcessRunning(pid))
                ::kill(static_cast<pid_t>(pid), SIGTERM);
            // Ten seconds to end by itself, then a kill and a second wait to collect it. On the
            // successful path the process has already been waited for, and none of this has an
            // effect.
            if (!p.waitForFinished(10000))
                p.kill();
            p.waitForFinished(10000);
        }
    } reap{engine, pid};

    // At most 500 rounds of 20 ms, so about ten seconds before the pid check below gives up.
    for (int i = 0; i < 500 && !QFile::exists(pidFile); ++i)
        CGlobal::sleep(20);
    pid = readFile(pidFile).trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(CGlobal::isProcessRunning(pid));
    // In /proc the command line starts with the program's path, its arguments divided by zero
    // bytes. The prefix therefore proves that the pid is the service's and not that of the program
    // started above.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    EXPECT_TRUE(cmdline.readAll().startsWith(QFile::encodeName(staging + "/x64/zqpux_service_x64")));
    // Must be checked while the hold lasts; the same file is read back further down.
    EXPECT_FALSE(QFile::exists(getPathToInstallDetailsXML(false)));

    // Once the service has gone its pid names no process (its parent reaps it)
    // and the report is there.
    for (int i = 0; i < 500 && CGlobal::isProcessRunning(pid); ++i)
        CGlobal::sleep(20);
    // Fatal, because a report read before the service's end would not be there yet.
    ASSERT_FALSE(CGlobal::isProcessRunning(pid));
    CZQToolsSystemInventoryNS inventory;
    EXPECT_EQ(readBack(inventory), RC_ENGINE_SUCCESS_REBOOT_REQUIRED);
    ASSERT_TRUE(engine.waitForFinished(10000));
    EXPECT_EQ(engine.exitCode(), 1);  // the engine code of result 3
    const QList<enginetest::FakepuxRun> r = runs();
    // The launcher and the service are two processes, but they must leave one recorded run between
    // them.
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].mode, QStringLiteral("Deploy"));

    // Without a hold there is nothing to leave behind.
    scenario("install_result=3");
    // A new file name, since the first half already made engine.pid and the check below would find
    // that one.
    EXPECT_EQ(QProcess::execute(staging + "/x64/zqpux_bin_x64", {"--background-deploy", pidFile + "2"}), 255);
    EXPECT_FALSE(QFile::exists(pidFile + "2"));
}

// Here the hold goes through the adapter: installOperation has to last out the 300 ms, because the
// report is read straight after it returns, with no waiting loop.
TEST_F(FakepuxDeployTest, LongDeployRunLeavesItsReportWhenItEnds)
{
    // A held run is visible in the process listing as well, so this test also takes its turn and
    // keeps it to the end of its scope.
    const oxutest::ListingTurn turn(oxutest::ListingTurn::Kind::RunsEngineLookAlikes);
    makeTree(true);
    scenario("install_result=4\ninstall_components=a.rpm:2.0\nrun_ms=300\ninstall_details_dir=" + detailsFolder());
    EngineContext ctx = context();
    EXPECT_EQ(installOperation(ctx, EngineRunValues()), RC_ENGINE_ALREADY_UP_TO_DATE);
    CZQToolsSystemInventoryNS inventory;
    EXPECT_EQ(readBack(inventory), RC_ENGINE_ALREADY_UP_TO_DATE);
}

TEST_F(FakepuxDeployTest, VerifyRunListsTheComponentsStillToInstall)
{
    makeTree(true);
    // The second row shows that an empty list means nothing is left to install. In the third, a
    // listed name gives RC_ACTIVATION_FAILED although the engine exits with 0, and its ampersand
    // must come through the XML report as one plain character.
    const struct {
        const char* keys;
        RetCode result;
        QStringList files;
    } cases[] = {
        {"verify_needs_install=a.rpm,b.zip:2.0", RC_ACTIVATION_FAILED, {"a.rpm", "b.zip"}},
        {"verify_needs_install=", RC_OK, {}},
        {"verify_needs_install=a&b.rpm\nexit=0", RC_ACTIVATION_FAILED, {"a&b.rpm"}},
        // An engine failure wins over the list.
        {"verify_needs_install=a.rpm\nexit=255", RC_ENGINE_GENERAL_FAILURE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        scenario(QString::fromLatin1(c.keys));
        EngineContext ctx = context();
        QList<QSharedPointer<CHIntent> > components;
        EXPECT_EQ(verifyOperation(ctx, EngineRunValues(), components), c.result);
        QStringList files;
        for (const auto& comp : components)
            files << text(comp, "filename");
        EXPECT_EQ(files, c.files);
    }
    // The report is the debranded build's.
    EXPECT_FALSE(QDir(staging).entryList({"PUX_Combined_Report_*.xml"}, QDir::Files).isEmpty());
}

// Two scenarios with different version texts are in place at once, so the version printed tells
// which of them the program read.
TEST_F(FakepuxDeployTest, ScenarioNamedByTheEnvironmentWinsAndItsPathsStartBesideIt)
{
    makeTree(false);
    scenario("version=Puxware 1.0.0");
    const QString elsewhere = sandbox->path("fixture");
    // The record and combined entries are bare names. Finding runs.txt and the template in this
    // folder later shows that such names are resolved from the scenario's folder, not from the
    // engine's.
    writeFile(elsewhere + "/s.scenario",
              ("version=Puxware 8.1.0\nrecord=runs.txt\ninstall_result=2\ninstall_details_dir=" + detailsFolder() +
               "\ncombined=stage.xml\n")
                  .toUtf8());
    writeFile(elsewhere + "/stage.xml",
              "<report><updatetobeappliedreport><system><needs_install><component><filename>a.rpm</filename>"
              "<name>A</name><version>2.0</version></component></needs_install></system></updatetobeappliedreport>"
              "</report>");
    // The child takes its environment when it starts, so this has to be called inside the guard's
    // scope. A run that did not end normally gives -1, which no exit code equals, and merged error
    // output lets a fault message be checked.
    auto version = [this]() {
        CChildProcess::Options o;
        o.program = QFile::encodeName(staging + "/x64/zqpux_bin_x64");
        o.args << "-v";
        o.timeoutMs = 30000;
        o.error = CChildProcess::Output::Merge;
        const CChildProcess::Result r = CChildProcess::run(o);
        return qMakePair(r.finished && r.exitedNormally() ? r.exitCode() : -1, r.output);
    };
    EXPECT_EQ(version().second, QByteArray("Puxware 1.0.0\n"));
    {
        // The block ends the guard's life, so the variable is back to its former state before the
        // next guard saves it.
        EnvGuard env("OXU_FAKEPUX_SCENARIO", QFile::encodeName(elsewhere + "/s.scenario"));
        EXPECT_EQ(version().second, QByteArray("Puxware 8.1.0\n"));
        EngineContext ctx = context();
        EXPECT_EQ(installOperation(ctx, EngineRunValues()), RC_ENGINE_SUCCESS);
        EXPECT_TRUE(readFile(elsewhere + "/runs.txt").contains("mode=Deploy"));
        EXPECT_TRUE(QFile::exists(getPathToInstallDetailsXML(false)));
        // The stage run, whose environment the adapter rebuilds to add the
        // engine's root, finds it too, and its template beside it.
        QList<QSharedPointer<CHIntent> > components;
        bool selfUpdate = false;
        QString own;
        EXPECT_EQ(stageOperation(ctx, EngineRunValues(), components, selfUpdate, own, 30000), RC_ENGINE_SUCCESS);
        ASSERT_EQ(components.size(), 1);
        EXPECT_EQ(text(components[0], "filename"), QStringLiteral("a.rpm"));
    }
    {
        // A named file that is missing is a fixture fault, never the scenario beside the engine.
        EnvGuard env("OXU_FAKEPUX_SCENARIO", QFile::encodeName(elsewhere + "/none.scenario"));
        const auto v = version();
        // 255 and not -1: the program ran and ended normally, refusing the scenario itself.
        EXPECT_EQ(v.first, 255);
        EXPECT_TRUE(v.second.contains("OXU_FAKEPUX_SCENARIO names no file")) << v.second.constData();
        EngineContext ctx = context();
        // Through the adapter the same fixture fault shows as a failed engine run, so a mistyped
        // scenario path cannot pass for a success.
        EXPECT_EQ(installOperation(ctx, EngineRunValues()), RC_ENGINE_GENERAL_FAILURE);
    }
}
