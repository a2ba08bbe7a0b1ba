// The record of the engine run the program started, and what a later run
// does with the engine a cut-off run left behind: only processes of the
// recorded group whose program lies in the staging folder count; a dry run is
// ended, a deploy waited for, and no engine starts beside one still running.
// The "engine" here is fakepux's service job (--hold) started from the tree.
#include "src/engine/enginerecord.h"
#include "src/engine/enginerun.h"
#include "tests/src/engine/engine_fixture.h"
#include "tests/support/listing_turn.h"

#include "common/src/hostsettings.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using enginetest::EngineTest;

class EngineRecordTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        makeTree(false);
        sandbox->set(HostKey::EngineOrphanStopWait, 2000);
        sandbox->set(HostKey::EngineOrphanPoll, 10);
        const QString work = QDir(CHostSettings::text(HostKey::WorkFolderRoot))
                                 .absoluteFilePath(CHostSettings::text(HostKey::WorkFolderName));
        QDir().mkpath(work);
        ::chmod(QFile::encodeName(work).constData(), 0700);
    }
    void TearDown() override
    {
        for (pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        enginerecord::clear();
        EngineTest::TearDown();
    }
    // A run of the staged engine in `mode`, as the adapter prepares it.
    EngineRun preparedRun(const QString& mode)
    {
        EngineInputOptions o;
        o.mode = mode;
        o.stagingDir = staging;
        o.sourcePath = bundle;
        EngineRun run;
        prepareRun(o, run);
        run.mode = o.mode;
        return run;
    }
    // A process of its own group (group 0) or of `group`, running `program`.
    pid_t start(const QString& program, const QStringList& args, pid_t group = 0)
    {
        QList<QByteArray> store{QFile::encodeName(program)};
        for (const QString& a : args)
            store << a.toUtf8();
        std::vector<char*> argv;
        for (QByteArray& a : store)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, group);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::setpgid(pid, group == 0 ? pid : group);
        m_children << pid;
        return pid;
    }
    pid_t startEngine(int holdMs) { return start(staging + "/x64/zqpux_service_x64", {"--hold", QString::number(holdMs)}); }
    // A child that has ended is reaped, so that it is gone, not a zombie.
    bool reaped(pid_t pid)
    {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid)
            return false;
        m_children.removeAll(pid);
        return true;
    }
    EngineRunRecord record(qint64 pid, const char* mode, qint64 owner)
    {
        EngineRunRecord r;
        r.pid = pid;
        r.owner = owner;
        r.mode = QLatin1String(mode);
        r.stagingDir = staging;
        r.startedMs = QDateTime::currentMSecsSinceEpoch();
        return r;
    }
    // The pid of a process that has ended: an owner that no longer runs.
    qint64 endedOwner()
    {
        const pid_t pid = start(QStringLiteral("/bin/true"), {});
        int status = 0;
        ::waitpid(pid, &status, 0);
        m_children.removeAll(pid);
        return pid;
    }

    QList<pid_t> m_children;
    // The engines started here carry the service's name from their exec on.
    oxutest::ListingTurn m_turn{oxutest::ListingTurn::Kind::RunsEngineLookAlikes};
};

TEST_F(EngineRecordTest, TheRecordIsWrittenWholeInTheWorkFolderAndReadBack)
{
    EngineRunRecord written = record(4321, "Deploy", 99);
    written.reportBefore = enginerecord::reportIdentity(enginerecord::path());
    ASSERT_TRUE(enginerecord::write(written));
    struct stat st {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(enginerecord::path()).constData(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    EngineRunRecord back;
    ASSERT_TRUE(enginerecord::read(back));
    EXPECT_EQ(4321, back.pid);
    EXPECT_EQ(99, back.owner);
    EXPECT_EQ(written.startedMs, back.startedMs);
    EXPECT_TRUE(back.isDeploy());
    EXPECT_EQ(staging, back.stagingDir);
    EXPECT_EQ(written.reportBefore, back.reportBefore);
    enginerecord::clear();
    EXPECT_FALSE(enginerecord::read(back));

    // A work folder others can write is not trusted with the record.
    const QString work = QFileInfo(enginerecord::path()).absolutePath();
    ::chmod(QFile::encodeName(work).constData(), 0777);
    EXPECT_TRUE(enginerecord::path().isEmpty());
    EXPECT_FALSE(enginerecord::write(written));
    ::chmod(QFile::encodeName(work).constData(), 0700);
}

TEST_F(EngineRecordTest, OnlyTheGroupsProcessesWhoseProgramLiesInTheStagingFolderCount)
{
    const pid_t engine = startEngine(30000);
    const pid_t foreign = start(QStringLiteral("/bin/sleep"), {"30"}, engine);
    QThread::msleep(100);  // both have reached their programs
    const EngineRunRecord r = record(engine, "Stage", endedOwner());
    EXPECT_TRUE(enginerecord::isOurEngineProcess(engine, staging));
    EXPECT_FALSE(enginerecord::isOurEngineProcess(foreign, staging));
    EXPECT_FALSE(enginerecord::isOurEngineProcess(engine, sandbox->path("elsewhere")));
    EXPECT_EQ(QList<qint64>{engine}, enginerecord::liveProcesses(r));

    // Ended: a zombie no longer counts, and the foreign process is left alone.
    ASSERT_TRUE(enginerecord::write(r));
    EXPECT_TRUE(settleEarlierEngineRun(0));
    EXPECT_TRUE(enginerecord::liveProcesses(r).isEmpty());
    EXPECT_TRUE(reaped(engine));
    EXPECT_FALSE(reaped(foreign));
    EXPECT_EQ(0, ::kill(foreign, 0));
}

TEST_F(EngineRecordTest, ADeployLeftBehindIsWaitedForAndNoEngineStartsBesideIt)
{
    // One that ends within the wait.
    pid_t engine = startEngine(300);
    QThread::msleep(50);
    ASSERT_TRUE(enginerecord::write(record(engine, "Deploy", endedOwner())));
    EXPECT_TRUE(settleEarlierEngineRun(10000));
    EXPECT_TRUE(reaped(engine) || !enginerecord::isOurEngineProcess(engine, staging));

    // One that outlasts it: never cut off, and the new run does not start.
    engine = startEngine(30000);
    QThread::msleep(50);
    ASSERT_TRUE(enginerecord::write(record(engine, "Deploy", endedOwner())));
    EXPECT_FALSE(settleEarlierEngineRun(100));
    scenario(QString());
    EngineRun run = preparedRun(QStringLiteral("Verify"));
    run.timeoutMs = 100;
    EXPECT_EQ(RC_FAILURE, runZQPUX(run));
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_TRUE(enginerecord::isOurEngineProcess(engine, staging));
    EngineRunRecord still;
    ASSERT_TRUE(enginerecord::read(still));
    EXPECT_EQ(engine, still.pid);
}

TEST_F(EngineRecordTest, AnEngineWhoseProgramStillRunsIsNotLeftBehind)
{
    const pid_t engine = startEngine(30000);
    QThread::msleep(50);
    // This test's process runs the program that started it.
    ASSERT_TRUE(enginerecord::write(record(engine, "Stage", ::getpid())));
    EXPECT_TRUE(settleEarlierEngineRun(0));
    EXPECT_TRUE(enginerecord::isOurEngineProcess(engine, staging));
}

TEST_F(EngineRecordTest, AStartedEngineIsRecordedAndADeploysRecordStaysUntilItsOutcomeIsWritten)
{
    scenario(QStringLiteral("install_result=3\ninstall_details_dir=") + sandbox->path("details"));
    for (const char* mode : {"Verify", "Deploy"}) {
        SCOPED_TRACE(mode);
        EngineRun run = preparedRun(QLatin1String(mode));
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        runZQPUX(run);
        EngineRunRecord r;
        const bool kept = enginerecord::read(r);
        // A dry run's record has served at its end; a deploy's is kept.
        EXPECT_EQ(run.mode == QLatin1String("Deploy"), kept);
        if (kept) {
            EXPECT_GT(r.pid, 1);
            EXPECT_EQ(::getpid(), r.owner);
            EXPECT_GE(r.startedMs, before);
            EXPECT_EQ(staging, r.stagingDir);
            // The report as the run found it, which the deploy removes first.
            EXPECT_EQ(QStringLiteral("none"), r.reportBefore);
        }
    }
    { const enginerecord::DeployOutcomeWritten written; }
    EngineRunRecord r;
    EXPECT_FALSE(enginerecord::read(r));
}

// The deploy run's report is told from an earlier one by what the run found
// at its start, never by the wall clock, which may have been stepped either
// way since; a record of an earlier version has only the clock.
TEST_F(EngineRecordTest, TheDeploysReportIsToldByWhatTheRunFoundNotByTheClock)
{
    const QString report = sandbox->path("details/ZQPUX_InstallDetails.xml");
    QDir().mkpath(QFileInfo(report).absolutePath());
    const auto writeReport = [&report](const QByteArray& text) {
        QFile f(report);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    const qint64 hour = 3600 * 1000;
    enum class Before { Absent, ThisOne, Unrecorded };
    struct Case {
        const char* what;
        const char* mode;
        Before before;
        bool rewrittenAfterStart;
        qint64 startShiftMs;  // the record's start against the clock now
        bool ofTheRun;
    } cases[] = {
        {"written after the start, the clock stepped back since", "Deploy", Before::Absent, true, hour, true},
        {"written after the start", "Deploy", Before::Absent, true, -hour, true},
        {"left by an earlier run, the clock stepped forward since", "Deploy", Before::ThisOne, false, -hour, false},
        {"left by an earlier run, rewritten by this one", "Deploy", Before::ThisOne, true, hour, true},
        {"a dry run's record", "Verify", Before::Absent, true, -hour, false},
        {"an earlier version's record: the clock decides", "Deploy", Before::Unrecorded, false, -hour, true},
        {"an earlier version's record, the start later", "Deploy", Before::Unrecorded, false, hour, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(report);
        if (c.before != Before::Absent)
            writeReport("<InstallDetails>earlier</InstallDetails>");
        EngineRunRecord r = record(4321, c.mode, 99);
        r.startedMs += c.startShiftMs;
        r.reportBefore = c.before == Before::Unrecorded ? QString() : enginerecord::reportIdentity(report);
        ASSERT_TRUE(enginerecord::write(r));
        ASSERT_TRUE(enginerecord::read(r));
        if (c.rewrittenAfterStart) {
            QFile::remove(report);
            writeReport("<InstallDetails>this run</InstallDetails>");
        }
        EXPECT_EQ(c.ofTheRun, enginerecord::reportWrittenByRun(r, report));
    }
    QFile::remove(report);
    EXPECT_FALSE(enginerecord::reportWrittenByRun(record(4321, "Deploy", 99), report));
}

// A stage is recorded from its start, before any engine runs, through its dry
// run (whose record gives way to the stage's again) to its end, which clears
// it; a stage cut short by an exception leaves it for the recovery.
TEST_F(EngineRecordTest, AStageIsRecordedFromItsStartThroughItsDryRunToItsEnd)
{
    scenario(QString());
    {
        const enginerecord::StageRun stage;
        EngineRunRecord r;
        ASSERT_TRUE(enginerecord::read(r));
        EXPECT_EQ(0, r.pid);
        EXPECT_EQ(::getpid(), r.owner);
        EXPECT_TRUE(r.isStage());
        EXPECT_TRUE(enginerecord::liveProcesses(r).isEmpty());

        EngineRun run = preparedRun(QStringLiteral("Stage"));
        runZQPUX(run);
        EXPECT_FALSE(runs().isEmpty());
        EngineRunRecord after;
        ASSERT_TRUE(enginerecord::read(after));
        EXPECT_EQ(0, after.pid);
        EXPECT_EQ(r.startedMs, after.startedMs);
        EXPECT_TRUE(after.isStage());
    }
    EngineRunRecord r;
    EXPECT_FALSE(enginerecord::read(r));

    try {
        const enginerecord::StageRun stage;
        throw std::runtime_error("cut short");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(enginerecord::read(r));
    EXPECT_TRUE(r.isStage());
}

// Records as this version and earlier ones wrote them are read; a record
// without an engine counts only as a stage's.
TEST_F(EngineRecordTest, OnlyWholeRecordsOfAnEngineOrOfAStagesStartAreRead)
{
    struct Case {
        const char* what;
        QByteArray text;
        bool read;
    } cases[] = {
        {"an earlier version's, no report line", "pid=4321\nowner=99\nstarted=5\nmode=Deploy\nstaging=/s\n", true},
        {"a stage's start", "pid=0\nowner=99\nstarted=5\nmode=Stage\nstaging=\nreport=\n", true},
        {"no engine, not a stage", "pid=0\nowner=99\nstarted=5\nmode=Deploy\nstaging=/s\nreport=\n", false},
        {"a stage's start without its owner", "pid=0\nowner=0\nstarted=5\nmode=Stage\nstaging=\nreport=\n", false},
        {"an engine without its staging folder", "pid=4321\nowner=99\nmode=Stage\nstaging=\n", false},
        {"the init process as engine", "pid=1\nowner=99\nmode=Stage\nstaging=/s\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        enginerecord::clear();
        QFile f(enginerecord::path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.text);
        f.close();
        EngineRunRecord r;
        EXPECT_EQ(c.read, enginerecord::read(r));
    }
}
