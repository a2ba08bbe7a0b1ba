// The engine road cut off by kill -9 while the engine runs, then the next
// command, with the built oxu against kelsim, the bundle's ISO image and
// fakepux (held in its run by the scenario's run_ms): what the next command
// records (state, message id), what it does with the medium, the staging
// folder and the engine left behind, and that nothing is left running or
// mounted.
#include "tests/e2e/bundle_fixture.h"
#include "tests/support/background_deploy.h"
#include "tests/support/listing_turn.h"

#include "common/src/hostsettings.h"
#include "common/src/stagingfolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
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
    // A stage killed in its engine's dry run, with the medium inserted.
    void killStageInDryRun()
    {
        sandbox->set(HostKey::MediaInsertWait, 10);
        steer("run_ms=60000");
        killDuringEngineRun({"/stage"});
    }
    // A stage killed once it has inserted the medium, while it waits for the
    // host to see it: before its engine is copied or run.
    void killStageWaitingForMedium()
    {
        sandbox->set(HostKey::MediaInsertWait, 60000);
        killWhen({"/stage"}, [this] { return resource(kDvdMedia).value("Inserted").toBool(); });
        sandbox->set(HostKey::MediaInsertWait, 10);
    }
    QString messageId() { return resource(kSettings).value("MessageID").toString(); }
    QString workFile(HostKey name) const
    {
        return QDir(CHostSettings::text(HostKey::WorkFolderRoot))
            .absoluteFilePath(CHostSettings::text(HostKey::WorkFolderName) + "/" + CHostSettings::text(name));
    }
    // The engine run's record as a clock stepped back since its start leaves
    // it: the start lies that much after every time taken now.
    void moveRecordedStart(qint64 ms)
    {
        QFile f(workFile(HostKey::EngineRunRecord));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray text = f.readAll();
        f.close();
        const QRegularExpression started(QStringLiteral("started=(\\d+)"));
        const QRegularExpressionMatch m = started.match(QString::fromUtf8(text));
        ASSERT_TRUE(m.hasMatch()) << text.constData();
        text.replace("started=" + m.captured(1).toUtf8(),
                     "started=" + QByteArray::number(m.captured(1).toLongLong() + ms));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // One queue item in `state` for the processor, which the program only reads.
    void queueItem(const char* state)
    {
        ASSERT_EQ(200, put(QByteArray(kQueue) + "1/", QJsonObject{{"State", state},
                                                                   {"UpdatableBy", QJsonArray{"Bmc"}},
                                                                   {"Command", "ApplyUpdate"},
                                                                   {"Filename", "bmc.fwpkg"}}));
    }
    void noQueueItem() { kelsim->request("DELETE", QByteArray(kQueue) + "1/"); }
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

    // ACTIVATE, forced and answered, in the queued mode 81 (the queue read
    // empty: the requestor's state test is skipped) and in the undecided
    // mode, beside an install that still runs: every run is refused and no
    // reboot is asked.
    void expectNoRebootBeside(const std::function<bool()>& stillRuns)
    {
        const QString rebootArgv = sandbox->path("hosttools/reboot.argv");
        merge(kRoot, {{"OperationRequestor", "OS Administrator"}});
        for (const bool undecided : {false, true}) {
            for (const bool answered : {false, true}) {
                SCOPED_TRACE(QStringLiteral("%1, %2").arg(undecided ? "undecided mode" : "mode 81",
                                                          answered ? "answered" : "forced")
                                 .toStdString());
                QFile::remove(rebootArgv);
                const QStringList arguments = answered ? QStringList{"/activate"} : QStringList{"/activate", "force"};
                const QByteArray input = answered ? "yes\n" : "";
                if (undecided)
                    armUndecidedMode();
                const OxuRun r = run(arguments, input);
                kelsim->request("DELETE", "/redfishfaults");
                EXPECT_EQ(1, r.exitCode) << r.out.constData() << qPrintable(logText().right(3000));
                EXPECT_FALSE(QFile::exists(rebootArgv)) << r.out.constData();
                EXPECT_TRUE(r.out.contains("An install is still running")) << r.out.constData();
                EXPECT_EQ("Installing", state());
            }
        }
        // The refusals were made while the install ran.
        EXPECT_TRUE(stillRuns());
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
        if (row.inDryRun)
            killStageInDryRun();
        else
            killStageWaitingForMedium();
        ASSERT_EQ("Staging", state());
        ASSERT_TRUE(resource(kDvdMedia).value("Inserted").toBool());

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
        bool clockSteppedBack;  // the record's start lies after the report's time
        const char* stateAfter;
        const char* messageAfter;
    } rows[] = {
        {"the engine asks for a restart", 3, false, false, "InstalledPendingReboot", "Success"},
        {"the engine reports a failure", 5, false, false, "InstallFailed", "ZQPUXDeploymentFailed"},
        {"the engine died without a report", 3, true, false, "InstallFailed", "RecoveryDeployFailed"},
        {"the clock stepped back an hour during the run", 3, false, true, "InstalledPendingReboot", "Success"},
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
        if (row.clockSteppedBack)
            moveRecordedStart(3600 * 1000);

        const OxuRun next = inUndecidedMode({"/status"});
        EXPECT_EQ(row.stateAfter, state()) << next.out.constData() << qPrintable(logText().right(6000));
        EXPECT_EQ(row.messageAfter, messageId());
        EXPECT_TRUE(enginePids().isEmpty());
        EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());
        EXPECT_FALSE(ownMountListed());
    });
}

// Once the queue can be read again the update mode is a queued one (no item,
// one for the processor pending, in progress or completed): a stage or deploy
// of ours cut off in the engine run, or a stage cut off while it waits for
// the medium it inserted, is closed as in the undecided mode, its medium,
// mount and engine freed also where the flow has already put the request
// state aside (a pending item clears the administrator's request), while a
// "Staging" that no run of ours recorded is left to the console that owns it.
TEST_F(InterruptedEngineRoad, ACutOffRunOfOursIsClosedInTheQueuedModesToo)
{
    enum class Cut { StageWaitingForMedium, StageInDryRun, DeployInEngineRun };
    struct Row {
        const char* what;
        Cut cut;
        const char* item;       // nullptr: an empty queue (mode 81)
        const char* messageId;  // put in before the next command; nullptr: as the cut-off run left it
        const char* stateAfter;
        const char* messageAfter;
        bool recovered;  // the next command says it closed the state
    } rows[] = {
        {"a stage in its dry run, the queue empty", Cut::StageInDryRun, nullptr, nullptr, "StageFailed",
         "RecoveryStageFailed", true},
        {"a stage waiting for its medium, the queue empty", Cut::StageWaitingForMedium, nullptr, nullptr,
         "StageFailed", "RecoveryStageFailed", true},
        {"a deploy, the queue empty", Cut::DeployInEngineRun, nullptr, nullptr, "InstalledPendingReboot", "Success",
         true},
        {"a deploy, a processor item complete (a reboot due)", Cut::DeployInEngineRun, "Complete", nullptr,
         "InstalledPendingReboot", "Success", true},
        {"a stage waiting for its medium, a processor item in progress", Cut::StageWaitingForMedium, "InProgress",
         nullptr, "StageFailed", "RecoveryStageFailed", true},
        {"a stage in its dry run, a processor item in progress", Cut::StageInDryRun, "InProgress", nullptr,
         "StageFailed", "RecoveryStageFailed", true},
        {"a stage waiting for its medium, the queue's updates completed", Cut::StageWaitingForMedium, "Complete",
         "KelQueuedUpdateCompleted", "StageFailed", "RecoveryStageFailed", true},
        {"a stage in its dry run, the queue's updates completed", Cut::StageInDryRun, "Complete",
         "KelQueuedUpdateCompleted", "StageFailed", "RecoveryStageFailed", true},
        // Last: the pending item takes the request's image away too.
        {"a stage in its dry run, a processor item pending", Cut::StageInDryRun, "Pending", nullptr, "Idle", "",
         false},
    };
    eachRowOnOneRequest(rows, [&](const Row& row) {
        noQueueItem();
        if (row.cut == Cut::DeployInEngineRun) {
            steer("run_ms=0\ninstall_result=3");
            QFile::remove(CHostSettings::text(HostKey::EngineInstallDetailsFolder) + "/ZQPUX_InstallDetails.xml");
            stage();
            steer("run_ms=3000");
            killDuringEngineRun({"/deploy"});
            ASSERT_EQ("Installing", state());
            ASSERT_TRUE(waitUntil([this] { return enginePids().isEmpty(); }, 30000));
        } else {
            if (row.cut == Cut::StageInDryRun)
                killStageInDryRun();
            else
                killStageWaitingForMedium();
            ASSERT_EQ("Staging", state());
            ASSERT_TRUE(resource(kDvdMedia).value("Inserted").toBool());
        }
        steer("run_ms=0");
        if (row.item)
            queueItem(row.item);
        if (row.messageId)
            merge(kSettings, {{"MessageID", row.messageId}});

        markRun();
        const OxuRun next = run({"/status"});
        EXPECT_EQ(row.recovered, next.out.contains("was recovered"))
            << next.out.constData() << qPrintable(logText().right(6000));
        EXPECT_EQ(row.stateAfter, state());
        EXPECT_EQ(row.messageAfter, messageId());
        EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());
        EXPECT_FALSE(ownMountListed());
        EXPECT_TRUE(enginePids().isEmpty());
        EXPECT_FALSE(QFile::exists(workFile(HostKey::EngineRunRecord)));
    });
    noQueueItem();

    merge(kSettings, {{"RequestStatus", "Staging"}, {"MessageID", "Success"}});
    const OxuRun beside = run({"/status"});
    EXPECT_EQ("Staging", state()) << beside.out.constData();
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

// Activate cut off by kill -9 at each of its writes to the settings in turn
// (the processor never answers that one), forced and answered: until the
// reboot is asked the next command puts a stale "Activating" back to
// "InstalledPendingReboot" (the status command, the service's next pass, or
// the next activate itself, which then runs); once the reboot was asked a repeat refuses and asks no
// second one, and after the boot the verification closes the request.
TEST_F(InterruptedEngineRoad, AnActivationCutOffBeforeItsRebootCanRunAgainAndNeverRebootsTwice)
{
    request("standard", 3);
    stage();
    deploy();
    const QString rebootArgv = sandbox->path("hosttools/reboot.argv");
    const auto dropArmed = [this] { return kelsim->get("/redfishfaults").value("drop").toBool(); };
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "answered" : "forced");
        int reboots = 0;
        bool staleSeen = false;
        for (int after = 0; after < 30 && reboots == 0 && !HasFatalFailure(); ++after) {
            SCOPED_TRACE(after);
            QFile::remove(rebootArgv);
            armUndecidedMode(QJsonArray{QJsonObject{
                {"drop", true}, {"method", "PATCH"}, {"path", QString(kSettings)}, {"after", after}}});
            m_background.setWorkingDirectory(sandbox->root());
            m_background.start(binary, answered ? QStringList{"/activate"} : QStringList{"/activate", "force"});
            ASSERT_TRUE(m_background.waitForStarted(10000));
            if (answered) {
                m_background.write("yes\n");
                m_background.waitForBytesWritten(10000);
            }
            // The wait takes in the process's end (no event loop runs here).
            waitUntil([&] { return !dropArmed() || m_background.waitForFinished(20); }, 60000);
            const bool ranToItsEnd = m_background.state() == QProcess::NotRunning;
            m_background.kill();
            m_background.waitForFinished(10000);
            kelsim->request("DELETE", "/redfishfaults");
            reboots += QFile::exists(rebootArgv) ? 1 : 0;
            // Each run got past its admission: nothing stale stood in its way.
            EXPECT_TRUE(reboots > 0 || !ranToItsEnd) << m_background.readAll().constData();
            if (reboots == 0 && state() == QLatin1String("Activating") && !staleSeen) {
                staleSeen = true;
                if (!answered) {
                    const OxuRun next = inUndecidedMode({"/status"});
                    EXPECT_EQ("InstalledPendingReboot", state())
                        << next.out.constData() << qPrintable(logText().right(6000));
                    EXPECT_TRUE(next.out.contains("The interrupted activation asked no reboot")) << next.out.constData();
                } else {
                    // The service's next pass settles it the same way, and asks no reboot.
                    const QJsonValue queued = resource(kSettings).value("EnableKelQueuedUpdates");
                    merge(kSettings, {{"EnableKelQueuedUpdates", false}});
                    startService();
                    const bool settled =
                        waitUntil([this] { return state() == QLatin1String("InstalledPendingReboot"); }, 30000);
                    EXPECT_EQ(0, stopService());
                    EXPECT_TRUE(settled) << qPrintable(logText().right(6000));
                    EXPECT_FALSE(QFile::exists(rebootArgv));
                    merge(kSettings, {{"EnableKelQueuedUpdates", queued}});
                }
            }
        }
        ASSERT_EQ(1, reboots);
        EXPECT_TRUE(staleSeen);  // the window between "Activating" and the reboot was hit
        EXPECT_EQ("Activating", state());

        QFile::remove(rebootArgv);
        const OxuRun again = inUndecidedMode({"/activate", "force"});
        EXPECT_EQ(1, again.exitCode);
        EXPECT_TRUE(again.out.contains("Current deploy status is Activating")) << again.out.constData();
        EXPECT_FALSE(QFile::exists(rebootArgv));
        if (!answered) {
            // Back to the state the deploy left, in the same boot.
            merge(kSettings, {{"RequestStatus", "InstalledPendingReboot"}});
            continue;
        }
        setBoot(QDateTime::currentDateTime().addSecs(-60));
        const OxuRun verify = inUndecidedMode({"/verify"});
        EXPECT_EQ(0, verify.exitCode) << verify.out.constData() << qPrintable(logText().right(6000));
        EXPECT_EQ("Activated", state());
    }
}

// ACTIVATE beside an on-demand deploy whose engine still installs: no reboot,
// whatever the mode or the answer.
TEST_F(InterruptedEngineRoad, ActivateBesideALiveDeployAsksNoReboot)
{
    request("standard", 3);
    stage();
    steer("run_ms=60000");
    armUndecidedMode();
    m_background.setWorkingDirectory(sandbox->root());
    m_background.start(binary, {"/deploy"});
    ASSERT_TRUE(m_background.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([this] { return enginePids().size() >= 2; }, 60000)) << qPrintable(logText().right(4000));
    kelsim->request("DELETE", "/redfishfaults");
    ASSERT_EQ("Installing", state());

    expectNoRebootBeside([this] {
        return m_background.state() != QProcess::NotRunning && !enginePids().isEmpty();
    });
}

// ACTIVATE beside a deploy-finish that waits for the engine deploy run the
// program's earlier version started: no reboot either.
TEST_F(InterruptedEngineRoad, ActivateBesideALiveDeployFinishAsksNoReboot)
{
    request("standard", 3);
    stage();
    steer("run_ms=60000");
    BackgroundDeploy engine(staging + "/x64/zqpux_bin_x64", sandbox->path("engine.pid"));
    ASSERT_GT(engine.pid, 0);
    merge(kRoot, {{"IsSelfUpdate", true},
                  {"Mode", "OnDemand"},
                  {"OXUCompName", "oxu-2.6.0-1.x86_64.rpm"},
                  {"ZQPUXPID", static_cast<double>(engine.pid)}});
    merge(kSettings, {{"RequestStatus", "Installing"}, {"SaveLogs", false}});
    writeBytes(CHostSettings::text(HostKey::RecoveryMarkerFile), QByteArray());
    m_background.setWorkingDirectory(sandbox->root());
    m_background.start(binary, {"/deployfinish"});
    ASSERT_TRUE(m_background.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([this] { return logText().contains("Check for PUX PID"); }, 60000))
        << qPrintable(logText().right(4000));

    expectNoRebootBeside([&] {
        return m_background.state() != QProcess::NotRunning && CGlobal::isProcessRunning(engine.pid);
    });
    m_background.kill();
    m_background.waitForFinished(10000);
}
