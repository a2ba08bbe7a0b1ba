/*
 * Checks how CGlobal tells which processes run on the host: a bare process id, names in the output
 * of ps, the service's pid file, and file locks between instances. Some tests feed ps a prepared
 * listing through answer(), others start real processes; calls() shows how ps was called in either
 * case. Paths and commands come from the sandbox's settings, but CGlobal's static members outlive
 * a test, so the lock test saves them and puts them back.
 */
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "tests/common/hosttools_util.h"
#include "tests/support/listing_turn.h"
#include "tests/support/service_process.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using oxutest::HostToolsTest;
using oxutest::readFile;
using oxutest::writeFile;

namespace {

// A process that ends with the test, whatever happens.
class Sleeper {
public:
    // The program is given 60 as its argument, so a sleep ends by itself even if it is never
    // killed. Waiting for the start makes pid() usable; after a failed start it is 0, which
    // callers rule out with ASSERT_GT.
    explicit Sleeper(const QString& program)
    {
        m_process.start(program, {QStringLiteral("60")});
        m_process.waitForStarted(10000);
    }
    // Waiting after the kill reaps the child, so that a listing taken right after the scope no
    // longer shows it.
    ~Sleeper()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// The id is read before the wait, because QProcess gives 0 once it has seen the end. The wait also
// reaps the process; a zombie would still answer a null signal and look alive.
qint64 pidOfAnEndedProcess()
{
    QProcess p;
    p.start(QStringLiteral("/bin/true"), QStringList());
    p.waitForStarted(10000);
    const qint64 pid = p.processId();
    p.waitForFinished(10000);
    return pid;
}

}  // namespace

TEST(ProcessLivenessTest, NullSignalTellsALiveProcess)
{
    EXPECT_TRUE(CGlobal::isProcessRunning(getpid()));
    // Process 1 normally belongs to root. For a test run by another user the signal is refused for
    // lack of permission, and that still has to count as running.
    EXPECT_TRUE(CGlobal::isProcessRunning(1));
    EXPECT_FALSE(CGlobal::isProcessRunning(pidOfAnEndedProcess()));
    // Not process ids: 0 and -1 would address process groups.
    EXPECT_FALSE(CGlobal::isProcessRunning(0));
    EXPECT_FALSE(CGlobal::isProcessRunning(-1));
    // Two to the power of 40 does not fit a 32-bit process id. Cut to its low 32 bits it would be
    // 0, the caller's own process group, and seem alive.
    EXPECT_FALSE(CGlobal::isProcessRunning(qint64(1) << 40));
}

class InstanceTest : public HostToolsTest {};

TEST_F(InstanceTest, ListingLineNamesTheProcess)
{
    // The rows fix where a match may begin and end: a path, the letters "zq" or blanks may stand
    // before the name, and blanks or arguments behind it. In "pux_service_x64a" the name is
    // contained but goes on, so it does not count.
    struct Case {
        const char* line;
        bool expected;
    };
    const Case cases[] = {
        {"/opt/engine/zqpux_service_x64", true},
        {"  pux_service_x64 -d  ", true},
        {"pux_service_x64\t--now", true},
        {"pux_service_x64a", false},
        {"pux_service_x6", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        answer("ps.out", QByteArray("COMMAND\n/sbin/init\n") + c.line + "\n");
        EXPECT_EQ(CGlobal::checkInstanceisRunninginLinux(QStringLiteral("pux_service_x64")), c.expected);
    }
    // Full command lines, so that long names are not cut.
    EXPECT_EQ(calls("ps").value(0), QStringLiteral("-e -o args"));
}

TEST_F(InstanceTest, NoEngineServiceTakesFourListingsAndLeavesNothing)
{
    // The program in this listing shares the "zqpux_" beginning but is no service, so each of the
    // four searches has to come back empty.
    answer("ps.out", "COMMAND\n/sbin/init\n/usr/bin/zqpux_bin_x64 -s\n");
    EXPECT_FALSE(CGlobal::checkForRunningZQPUXInstance());
    EXPECT_EQ(calls("ps").size(), 4);
    // Nothing captured into files.
    QDirIterator it(sandbox->sandboxed("/tmp"), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    EXPECT_FALSE(it.hasNext()) << it.next().toStdString();
}

TEST_F(InstanceTest, EngineServiceFoundInTheRealListing)
{
    // The listing is the whole machine's: every test that runs a process
    // under an engine service's name holds the turn shared meanwhile.
    const oxutest::ListingTurn turn(oxutest::ListingTurn::Kind::ReadsTheWholeListing);
    ASSERT_TRUE(turn.held());
    // A process whose long name the short process name would cut.
    const QString program = sandbox->path("bin/zqpux_service_x86");
    QDir().mkpath(sandbox->path("bin"));
    // A link to sleep is enough, since the listing shows the command line a process was started
    // with, and that begins with the link's path.
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sleep"), program));
    EXPECT_FALSE(CGlobal::checkForRunningZQPUXInstance());
    {
        Sleeper engine(program);
        ASSERT_GT(engine.pid(), 0);
        EXPECT_TRUE(CGlobal::checkForRunningZQPUXInstance());
        EXPECT_EQ(calls("ps").size(), 4 + 1);  // found by the first name
    }
    // Runs after the Sleeper has been destroyed, so a service that has ended must no longer be
    // found.
    EXPECT_FALSE(CGlobal::checkForRunningZQPUXInstance());
}

TEST_F(InstanceTest, ProgramInstancesAreCounted)
{
    answer("ps.out",
           "UID PID PPID C STIME TTY TIME CMD\n"
           "root 100 1 0 10:00 ? 00:00:01 /opt/oxu/bin/oxu /svc\n"
           "root 200 1 0 10:01 pts/0 00:00:00 oxu -status\n"
           "root 204 1 0 10:02 pts/2 00:00:00 ./oxu -deploy -s\n"
           "root 201 1 0 10:01 pts/1 00:00:00 /opt/oxu/bin/OXU -stage\n"
           "root 202 1 0 10:01 pts/1 00:00:00 oxu /waitforupgrade\n"
           "root 203 1 0 10:01 pts/1 00:00:00 oxu\n");
    // Both start at -1 so that a count that was never written shows up. Only the first row has
    // "/svc" as its argument, which makes one service; "-status" and "-deploy" make two on-demand
    // runs.
    int service = -1;
    int onDemand = -1;
    EXPECT_TRUE(CGlobal::checkZQOXUInstanceisRunninginLinux(service, onDemand));
    EXPECT_EQ(service, 1);
    // "OXU -stage" is not the program's name in that spelling; a "/" command other
    // than "/svc" and a bare name are not counted.
    EXPECT_EQ(onDemand, 2);
    EXPECT_EQ(calls("ps").value(0), QStringLiteral("-f -C oxu"));

    // When ps cannot be started, the answer is false and both counts are set to 0, replacing the 1
    // and 2 from the call before.
    sandbox->set(HostKey::PsCommand, sandbox->path("no/such/ps"));
    EXPECT_FALSE(CGlobal::checkZQOXUInstanceisRunninginLinux(service, onDemand));
    EXPECT_EQ(service, 0);
    EXPECT_EQ(onDemand, 0);
}

// The service runs while its pid file names it: a live process of root or of
// this user running the configured program with the service argument first.
// A dead id, an id another user's process has taken since, or another
// program is a pid file left behind, for the status, the recovery-marker
// test and the advice alike.
TEST_F(InstanceTest, ServiceRunsOnlyWhileItsPidFileNamesTheService)
{
    const QString pidFile = CHostSettings::text(HostKey::ServicePidFile);
    EXPECT_EQ(pidFile, sandbox->sandboxed("/var/run/oxud.pid"));
    EXPECT_FALSE(CGlobal::isZQOXUServiceRunning());  // no pid file

    enum class Who { Service, OtherUsersService, ReplacedService, WrongArgument, OtherProgram, Dead, Garbage };
    struct Case {
        const char* what;
        Who who;
        bool running;
    };
    const Case cases[] = {
        {"our service", Who::Service, true},
        {"our service after an update replaced its file", Who::ReplacedService, true},
        {"another user's run of the program with the service argument", Who::OtherUsersService, false},
        {"the program without the service argument", Who::WrongArgument, false},
        {"another program of root's", Who::OtherProgram, false},
        {"a process that has ended", Who::Dead, false},
        {"no process id", Who::Garbage, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pid file of the case before must not answer for this one. Cases that write none
        // themselves rely on the look-alike to leave one, as the read below is asserted.
        QFile::remove(pidFile);
        // Only one case departs from uid 0, so a refusal in the others cannot be put down to the
        // owner of the process.
        const uid_t uid = c.who == Who::OtherUsersService ? 65534 : 0;
        oxutest::ServiceLookAlike service(*sandbox, uid);
        ASSERT_GT(service.pid(), 0);
        Sleeper other(QStringLiteral("/bin/sleep"));
        switch (c.who) {
        // The process runs on after its file is gone. Linux then shows the path of its executable
        // with " (deleted)" behind it, so a plain comparison with that path would no longer match.
        case Who::ReplacedService:
            ASSERT_TRUE(QFile::remove(CHostSettings::text(HostKey::ServiceProgramFolder) +
                                      CHostSettings::text(HostKey::ServiceProgramName)));
            break;
        // The running process keeps the argument it was started with; changing the configured one
        // afterwards makes the two differ.
        case Who::WrongArgument: sandbox->set(HostKey::ServiceArgument, QStringLiteral("/svc")); break;
        case Who::OtherProgram: writeFile(pidFile, QByteArray::number(other.pid())); break;
        case Who::Dead: writeFile(pidFile, QByteArray::number(pidOfAnEndedProcess())); break;
        case Who::Garbage: writeFile(pidFile, "4x2\n"); break;
        default: break;
        }
        EXPECT_EQ(CGlobal::isZQOXUServiceRunning(), c.running);
        int pid = 0;
        // Reading succeeds even for "4x2": judging the id is left to isServiceProcess(), which has
        // to agree with the check through the pid file.
        ASSERT_TRUE(CGlobal::readLinuxServicePidFile(pid));
        EXPECT_EQ(CGlobal::isServiceProcess(pid), c.running);
    }
}

TEST_F(InstanceTest, PidFileHoldsExactlyTheId)
{
    const QString pidFile = CHostSettings::text(HostKey::ServicePidFile);
    // Twelve digits are more than a process id has, so remains of the old content would show up
    // behind the new id if the file were not cut first.
    writeFile(pidFile, "123456789012\n");
    EXPECT_TRUE(CGlobal::writeLinuxServicePidToFile());
    EXPECT_EQ(readFile(pidFile), QByteArray::number(static_cast<qint64>(getpid())));
    int pid = 0;
    EXPECT_TRUE(CGlobal::readLinuxServicePidFile(pid));
    EXPECT_EQ(pid, getpid());
    // This test is not the configured service program.
    EXPECT_FALSE(CGlobal::isZQOXUServiceRunning());

    writeFile(pidFile, "4242\n");
    EXPECT_TRUE(CGlobal::readLinuxServicePidFile(pid));
    EXPECT_EQ(pid, 4242);

    CGlobal::deleteLinuxServicePidFile();
    EXPECT_FALSE(QFileInfo::exists(pidFile));
    // The 7 is a marker: a read that fails must leave the caller's variable as it was.
    pid = 7;
    EXPECT_FALSE(CGlobal::readLinuxServicePidFile(pid));
    EXPECT_EQ(pid, 7);
    CGlobal::deleteLinuxServicePidFile();  // a missing file is no error

    sandbox->set(HostKey::ServicePidFile, sandbox->path("no/such/folder/oxud.pid"));
    EXPECT_FALSE(CGlobal::writeLinuxServicePidToFile());
}

TEST_F(InstanceTest, InstanceChecksGiveTheirFixedAnswers)
{
    // Nothing is locked or started beforehand, and both kinds of instance must get the same
    // answers, so any change to them shows up here.
    for (CGlobal::InstanceToCheck which : {CGlobal::SERVICE_INSTANCE, CGlobal::ONDEMAND_INSTANCE}) {
        EXPECT_FALSE(CGlobal::lockRunningZQToolsInstance(which));
        EXPECT_TRUE(CGlobal::checkForRunningZQToolsInstance(which));
        EXPECT_EQ(CGlobal::unlockFileForConcurrency(which), 0);
        EXPECT_TRUE(CGlobal::checkForFileLock(which));
    }
    EXPECT_FALSE(CGlobal::isZQOXUOnDemandRunning());
}

TEST_F(InstanceTest, FileLockIsTakenUnlessAnotherProcessHoldsIt)
{
    const QDir savedBin = CGlobal::g_oxuBinDir;
    const int savedService = CGlobal::m_fdServiceLockFile;
    const int savedOnDemand = CGlobal::m_fdOnDemandLockFile;
    QDir().mkpath(sandbox->path("opt/oxu/bin"));
    // The lock files lie one level above the bin folder, so pointing this member into the sandbox
    // moves both of them there.
    CGlobal::g_oxuBinDir = QDir(sandbox->path("opt/oxu/bin"));
    const QString serviceLock = sandbox->path("opt/oxu/service.lock");
    const QString onDemandLock = sandbox->path("opt/oxu/ondemand.lock");

    // The result reads the other way round from the name: false means that the lock was obtained,
    // true that another process holds it.
    EXPECT_FALSE(CGlobal::lockFileForConcurrency(CGlobal::SERVICE_INSTANCE));
    EXPECT_TRUE(QFileInfo::exists(serviceLock));
    EXPECT_GT(CGlobal::m_fdServiceLockFile, 2);

    // A child holds the on-demand lock until told to go.
    writeFile(onDemandLock, "");
    int toChild[2];
    int fromChild[2];
    // One pipe tells the parent that the lock is held, the other tells the child to go. Without
    // the first, the parent could ask before the lock is there.
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    // Record locks taken with fcntl belong to a process and never conflict within it, so only a
    // second process can bring about the refusal.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open(onDemandLock.toLocal8Bit().constData(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const char ready = fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!write(fromChild[1], &ready, 1);
        char go;
        (void)!read(toChild[0], &go, 1);
        // Leaves without running the exit handlers and static destructors copied from the parent,
        // and without writing out its buffered output a second time.
        _exit(0);
    }
    char ready = 0;
    ASSERT_EQ(read(fromChild[0], &ready, 1), 1);
    EXPECT_EQ(ready, 'y');
    EXPECT_TRUE(CGlobal::lockFileForConcurrency(CGlobal::ONDEMAND_INSTANCE));
    (void)!write(toChild[1], "g", 1);
    int status = 0;
    waitpid(child, &status, 0);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
        close(fd);

    // Closed before the saved numbers are put back, because afterwards nothing would name the
    // descriptors this test opened.
    close(CGlobal::m_fdServiceLockFile);
    close(CGlobal::m_fdOnDemandLockFile);
    CGlobal::g_oxuBinDir = savedBin;
    CGlobal::m_fdServiceLockFile = savedService;
    CGlobal::m_fdOnDemandLockFile = savedOnDemand;
}
