// The engine road cut off by kill -9 while the engine runs, then the next
// command, with the built oxu against kelsim, the bundle's ISO image and
// fakepux (held in its run by the scenario's run_ms): what the next command
// records (state, message id), what it does with the medium, the staging
// folder and the engine left behind, and that nothing is left running or
// mounted.
#include "tests/e2e/bundle_fixture.h"
#include "tests/support/listing_turn.h"

#include "common/src/hostsettings.h"
#include "common/src/stagingfolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <functional>

#include <csignal>
#include <unistd.h>

using namespace oxutest;

namespace {

const QByteArray kDvdMedia = "/redfish/v1/Managers/1/VirtualMedia/2/";

class InterruptedEngineRoad : public BundleRoadTest {
protected:
    void SetUp() override
    {
        BundleRoadTest::SetUp();
        if (IsSkipped())
            return;
        sandbox->set(HostKey::EngineOrphanStopWait, 2000);
        sandbox->set(HostKey::EngineOrphanPoll, 20);
        sandbox->set(HostKey::DeployFinishPollPause, 50);
        QDir().mkpath(CHostSettings::text(HostKey::EngineInstallDetailsFolder));
        QDir().mkpath(CHostSettings::text(HostKey::EngineInstallDetailsFolderDebranded));
        writeBytes(sandbox->path("hosttools/esxcli.vibs"), "kel\n");
        setBoot(QDateTime::currentDateTime().addSecs(-7200));
    }
    void TearDown() override
    {
        if (m_background.state() != QProcess::NotRunning) {
            m_background.kill();
            m_background.waitForFinished(10000);
        }
        for (qint64 pid : enginePids())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        BundleRoadTest::TearDown();
    }
    void setBoot(const QDateTime& t)
    {
        writeBytes(sandbox->path("hosttools/boottime"), QByteArray::number(t.toSecsSinceEpoch()));
    }
    // A pending request for a bundle whose engine's deploy ends with `result`.
    void request(const char* build, int result)
    {
        BundleRoadTest::request(QStringLiteral("build=%1\nscenario=install_result=%2\nscenario=install_details_dir=%3\n"
                                               "scenario=install_components=signed-builtin1.rpm:1.1:1.0")
                                    .arg(QLatin1String(build))
                                    .arg(result)
                                    .arg(CHostSettings::text(QLatin1String(build) == QLatin1String("debranded")
                                                                 ? HostKey::EngineInstallDetailsFolderDebranded
                                                                 : HostKey::EngineInstallDetailsFolder))
                                    .toUtf8());
    }
    // Lines that the engine's next runs take (later keys win).
    void steer(const QByteArray& lines)
    {
        QFile f(sandbox->path("bundle/tree/packages/x64/fakepux.scenario"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("\n" + lines + "\n");
    }
    // Processes whose program lies in the staging folder: the engine and its service.
    QList<qint64> enginePids()
    {
        QList<qint64> out;
        const QString folder = QFileInfo(staging).canonicalFilePath();
        if (folder.isEmpty())
            return out;
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (!numeric)
                continue;
            const QString exe = QFileInfo("/proc/" + entry + "/exe").symLinkTarget();
            QFile stat("/proc/" + entry + "/stat");
            const bool zombie = stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
            if (!zombie && exe.startsWith(folder + "/"))
                out << pid;
        }
        return out;
    }
    bool waitUntil(const std::function<bool()>& done, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms)
                return false;
            QThread::msleep(20);
        }
        return true;
    }
    // Starts the command in the undecided mode, waits until `reached` holds,
    // then kills the command with SIGKILL.
    void killWhen(const QStringList& arguments, const std::function<bool()>& reached)
    {
        armUndecidedMode();
        m_background.setWorkingDirectory(sandbox->root());
        m_background.start(binary, arguments);
        ASSERT_TRUE(m_background.waitForStarted(10000));
        const bool there = waitUntil(reached, 60000);
        m_background.kill();
        m_background.waitForFinished(10000);
        kelsim->request("DELETE", "/redfishfaults");
        ASSERT_TRUE(there) << m_background.readAll().constData() << qPrintable(logText().right(4000));
    }
    // ... once the engine's service runs.
    void killDuringEngineRun(const QStringList& arguments)
    {
        killWhen(arguments, [this] { return enginePids().size() >= 2; });
    }
    QString messageId() { return resource(kSettings).value("MessageID").toString(); }
    // Nothing staged: no folder yet, or the marker alone.
    bool stagingHoldsNothing()
    {
        const QStringList entries =
            QDir(staging).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        return entries.isEmpty() || entries == QStringList{CStagingFolder::markerName()};
    }
    bool ownMountListed()
    {
        QFile f(sandbox->path("hosttools/mounts"));
        return f.open(QIODevice::ReadOnly) &&
               f.readAll().contains(QFile::encodeName(CHostSettings::text(HostKey::VMediaMountPoint)));
    }
    void stage()
    {
        const OxuRun r = inUndecidedMode({"/stage"});
        ASSERT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(6000));
        ASSERT_EQ("Staged", state());
    }
    void deploy()
    {
        const OxuRun r = inUndecidedMode({"/deploy"});
        ASSERT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(6000));
        ASSERT_EQ("InstalledPendingReboot", state());
    }
    void pending()
    {
        merge(kSettings, {{"RequestStatus", "Pending"}, {"MessageID", ""}});
    }
    // One request, each row after the first on it pending again; the rows
    // stop at the first fatal failure.
    template <class Row, std::size_t N, class Body>
    void eachRowOnOneRequest(const Row (&rows)[N], Body&& body)
    {
        request("standard", 3);
        for (std::size_t i = 0; i < N && !HasFatalFailure(); ++i) {
            SCOPED_TRACE(rows[i].what);
            if (i > 0)
                pending();
            body(rows[i]);
        }
    }

    // The held engines carry the service names that other tests look for
    // (fakepux's service takes the turn too, an engine left running by a
    // killed command among them).
    ListingTurn m_turn{ListingTurn::Kind::RunsEngineLookAlikes};
    QProcess m_background;
};

}  // namespace

// Stage cut off while the medium is inserted and in the engine's dry run:
// the next command closes the request, ends the dry run's engine, ejects and
// unmounts the medium and clears the staging folder, so that the next stage
// of a new request works at once.
TEST_F(InterruptedEngineRoad, AStageCutOffIsClosedAndItsMediumAndEngineFreed)
{
    struct Row {
        const char* what;
        bool inDryRun;
    } rows[] = {{"waiting for the inserted medium", false}, {"in the engine's dry run", true}};
    eachRowOnOneRequest(rows, [&](const Row& row) {
        if (row.inDryRun) {
            sandbox->set(HostKey::MediaInsertWait, 10);
            steer("run_ms=60000");
            killDuringEngineRun({"/stage"});
        } else {
            sandbox->set(HostKey::MediaInsertWait, 60000);
            killWhen({"/stage"}, [this] { return resource(kDvdMedia).value("Inserted").toBool(); });
        }
        ASSERT_EQ("Staging", state());
        ASSERT_TRUE(resource(kDvdMedia).value("Inserted").toBool());
        sandbox->set(HostKey::MediaInsertWait, 10);

        const OxuRun next = inUndecidedMode({"/status"});
        EXPECT_EQ("StageFailed", state()) << next.out.constData() << qPrintable(logText().right(6000));
        EXPECT_EQ("RecoveryStageFailed", messageId());
        EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());
        EXPECT_FALSE(ownMountListed());
        EXPECT_TRUE(stagingHoldsNothing());
        EXPECT_TRUE(enginePids().isEmpty());
        EXPECT_EQ(row.inDryRun, next.out.contains("Ended the update engine's Stage run")) << next.out.constData();

        steer("run_ms=0");
        pending();
        const OxuRun again = inUndecidedMode({"/stage"});
        EXPECT_EQ(0, again.exitCode) << again.out.constData() << qPrintable(logText().right(6000));
        EXPECT_EQ("Staged", state());
        EXPECT_TRUE(enginePids().isEmpty());
    });
}

// Deploy cut off in the engine run: while the engine still runs nothing is
// decided; once it has ended its own report decides, and without a report
// the deploy failed.
TEST_F(InterruptedEngineRoad, ADeployCutOffInTheEngineRunEndsAsTheEnginesReportSays)
{
    struct Row {
        const char* what;
        int installResult;
        bool engineKilledToo;
        const char* stateAfter;
        const char* messageAfter;
    } rows[] = {
        {"the engine asks for a restart", 3, false, "InstalledPendingReboot", "Success"},
        {"the engine reports a failure", 5, false, "InstallFailed", "ZQPUXDeploymentFailed"},
        {"the engine died without a report", 3, true, "InstallFailed", "RecoveryDeployFailed"},
    };
    eachRowOnOneRequest(rows, [&](const Row& row) {
        steer("run_ms=0\ninstall_result=" + QByteArray::number(row.installResult));
        QFile::remove(CHostSettings::text(HostKey::EngineInstallDetailsFolder) + "/ZQPUX_InstallDetails.xml");
        stage();
        steer("run_ms=4000");
        killDuringEngineRun({"/deploy"});
        ASSERT_EQ("Installing", state());
        if (row.engineKilledToo) {
            for (qint64 pid : enginePids())
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        } else {
            // Still running: the next command says so and decides nothing.
            const OxuRun early = inUndecidedMode({"/status"});
            EXPECT_EQ("Installing", state());
            EXPECT_TRUE(early.out.contains("is still running")) << early.out.constData();
            EXPECT_FALSE(enginePids().isEmpty());
        }
        ASSERT_TRUE(waitUntil([this] { return enginePids().isEmpty(); }, 30000));
        steer("run_ms=0");

        const OxuRun next = inUndecidedMode({"/status"});
        EXPECT_EQ(row.stateAfter, state()) << next.out.constData() << qPrintable(logText().right(6000));
        EXPECT_EQ(row.messageAfter, messageId());
        EXPECT_TRUE(enginePids().isEmpty());
        EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());
        EXPECT_FALSE(ownMountListed());
    });
}

// Verify cut off in the engine's verification (the debranded engine's dry
// run): the next verify ends that engine, clears "verifying" and runs.
TEST_F(InterruptedEngineRoad, AVerifyCutOffInTheEnginesVerificationLetsTheNextVerifyRun)
{
    request("debranded", 3);
    stage();
    deploy();
    setBoot(QDateTime::currentDateTime().addSecs(-3600));
    steer("run_ms=60000");
    killDuringEngineRun({"/verify"});
    ASSERT_EQ("verifying", resource(kRoot).value("Verify").toString());

    steer("run_ms=0\nverify_needs_install=");
    markRun();
    const OxuRun next = run({"/verify"});
    EXPECT_EQ(0, next.exitCode) << next.out.constData() << qPrintable(logText().right(6000));
    EXPECT_EQ("Activated", state()) << qPrintable(messageId());
    EXPECT_EQ("noVerify", resource(kRoot).value("Verify").toString());
    EXPECT_TRUE(enginePids().isEmpty());
}

// The service's next pass recovers what a cut-off on-demand stage left, as
// the next on-demand command would.
TEST_F(InterruptedEngineRoad, TheServicesNextPassClosesAStageCutOffInTheDryRun)
{
    request("standard", 3);
    steer("run_ms=60000");
    killDuringEngineRun({"/stage"});
    ASSERT_EQ("Staging", state());
    // Queued updates off: the engine road's own request state.
    merge(kSettings, {{"EnableKelQueuedUpdates", false}});

    startService();
    const bool closed = waitUntil([this] { return state() == QLatin1String("StageFailed"); }, 30000);
    EXPECT_EQ(0, stopService());
    ASSERT_TRUE(closed) << qPrintable(logText().right(6000));
    EXPECT_EQ("RecoveryStageFailed", messageId());
    EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());
    EXPECT_FALSE(ownMountListed());
    EXPECT_TRUE(QFileInfo(staging).isDir());
    EXPECT_TRUE(stagingHoldsNothing());
    EXPECT_TRUE(enginePids().isEmpty());
}

// A command beside a stage that is alive (it holds the run lock) leaves the
// stage's state and engine alone.
TEST_F(InterruptedEngineRoad, ACommandBesideALiveStageLeavesItsStateAndEngineAlone)
{
    request("standard", 3);
    steer("run_ms=3000");
    armUndecidedMode();
    m_background.setWorkingDirectory(sandbox->root());
    m_background.start(binary, {"/stage"});
    ASSERT_TRUE(m_background.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([this] { return enginePids().size() >= 2; }, 60000));
    kelsim->request("DELETE", "/redfishfaults");

    const OxuRun beside = inUndecidedMode({"/status"});
    EXPECT_EQ("Staging", state()) << beside.out.constData();
    EXPECT_FALSE(enginePids().isEmpty());
    ASSERT_TRUE(m_background.waitForFinished(60000));
    EXPECT_EQ(0, m_background.exitCode()) << m_background.readAll().constData();
    EXPECT_EQ("Staged", state());
}
