// The service commands on the service manager against kelsim: start and stop
// by the service's state, admission by request state and mode, register and
// deregister, and what still works when the processor cannot be reached. The
// "service" is the stand-in of "oxu /svc"; waits are shortened.
#include "src/service/deregistercommandexecutor.h"
#include "src/service/linuxservicemanager.h"
#include "src/service/registercommandexecutor.h"
#include "src/service/servicecommands.h"
#include "src/service/startcommandexecutor.h"
#include "src/service/stopcommandexecutor.h"

#include "common/src/constants.h"
#include "tests/common/hosttools_util.h"
#include "tests/src/namespaces/namespaces_fixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace oxutest {
namespace {

class ServiceCommandTest : public NamespacesTest {
protected:
    // The base class goes first because the sandbox used on the next lines comes from it. The
    // ASSERTs end the set-up early, so no test has to explain a missing script or program by a
    // confusing command message.
    void SetUp() override
    {
        NamespacesTest::SetUp();
        sandbox->pointCommandsAt(Sandbox::sourceDir() + QStringLiteral("/sim/hosttools"));
        const QString scripts = text(HostKey::ServiceScriptSourceFolder);
        QDir().mkpath(scripts);
        // QFile::copy does not overwrite, so this also demands a fresh folder. The name is
        // appended straight to the folder text, so the setting has to end with a separator; the
        // program path below is built the same way.
        for (const char* name : {"oxud", "oxu.service"})
            ASSERT_TRUE(QFile::copy(Sandbox::sourceDir() + "/scripts/service/" + name, scripts + name));
        QDir().mkpath(text(HostKey::SysVInitFolder));
        QDir().mkpath(QFileInfo(text(HostKey::ServicePidFile)).path());
        QDir().mkpath(text(HostKey::ServiceProgramFolder));
        const QString program = text(HostKey::ServiceProgramFolder) + text(HostKey::ServiceProgramName);
        ASSERT_TRUE(QFile::copy(QStringLiteral(OXU_SERVICE_STANDIN), program));
        QFile(program).setPermissions(QFile(program).permissions() | QFileDevice::ExeOwner);
        // These have to be set before a command runs. They decide how long the slow cases take:
        // the test with a suspended service runs into the stop limit, and the one with a program
        // that writes no pid file lowers the start wait further to 300.
        sandbox->set(HostKey::ServiceStartWait, 1500);
        sandbox->set(HostKey::ServiceStopWait, 500);
        sandbox->set(HostKey::ServiceStopPoll, 100);
        sandbox->set(HostKey::ServiceStopLimit, 1000);
        sandbox->set(HostKey::ServiceInstallWait, 10);
        seedSettings({{"RequestStatus", "Idle"}});
        // Goes through this class's own seedRoot, so the staging folder is added here too. The
        // defaults, an idle request and the AutoDeploy mode, are the pair under which START and
        // STOP are admitted; tests that need a refusal seed over them.
        seedRoot({{"Mode", "AutoDeploy"}, {"ServiceState", "Stopped"}, {"IsSelfUpdate", false}});
    }
    // Every root namespace of these tests names a staging folder in the sandbox.
    void seedRoot(QJsonObject over)
    {
        // A test that checks the creation of its staging folder passes its own path, which is
        // kept. The object is taken by value, so the member added here does not show up in the
        // caller's copy.
        if (!over.contains("StagingDirectory"))
            over.insert("StagingDirectory", sandbox->path(QStringLiteral("staging")));
        NamespacesTest::seedRoot(over);
    }
    void TearDown() override
    {
        // The stand-in ends on SIGUSR1; a test that left it running fails.
        qint64 pid = 0;
        // The order of the conditions matters. readPid() comes first because kill() with zero or a
        // negative id addresses process groups. Signal 0 only asks whether the process exists. The
        // test's own id is excluded because some tests write it into the pid file, and the SIGKILL
        // below would then end the whole test program.
        if (readPid(pid) && kill(static_cast<pid_t>(pid), 0) == 0 && pid != getpid()) {
            ADD_FAILURE() << "service " << pid << " left running";
            kill(static_cast<pid_t>(pid), SIGKILL);
        }
        // Last, because the check above still reads the pid file through the sandbox's settings.
        NamespacesTest::TearDown();
    }
    static QString text(HostKey key) { return CHostSettings::text(key); }
    // True only for a positive number. "4321\n" is trimmed and gives 4321; "4x2\n" fails to
    // convert, gives 0 and so false. The argument is overwritten in both cases, so a caller must
    // not rely on its earlier value after a false.
    static bool readPid(qint64& pid)
    {
        pid = QString::fromLatin1(readFile(text(HostKey::ServicePidFile))).trimmed().toLongLong();
        return pid > 0;
    }
    // Builds a new manager on each call. A test that passes manager(iface) to a second command
    // thereby shows that the command finds the service's state on the host and not in the memory
    // of the manager that started it.
    QSharedPointer<CZQToolsServiceManager> manager(CRISInterface& iface)
    {
        return QSharedPointer<CZQToolsServiceManager>(new CZQToolsLinuxServiceManager(iface));
    }
    // Runs an executor; its console output.
    static QByteArray output(CCommandExecutor& executor, int& result)
    {
        ::testing::internal::CaptureStdout();
        // If execute() throws, the line that ends the capture is skipped and stdout stays
        // captured. A caller that expects an exception has to end the capture itself, as
        // googletest allows one stdout capture at a time. The result is set only during this call,
        // so tests check it in a statement after the one that calls output().
        result = executor.execute();
        return QByteArray::fromStdString(::testing::internal::GetCapturedStdout());
    }
    // A member that is absent or not a string reads as an empty string, so a comparison with a
    // state word fails instead of passing by accident.
    QString rootMember(const char* name) { return resource(paths::root).value(name).toString(); }
    // Starts the stand-in service through the manager; its pid once it is up.
    qint64 runningStandIn(CZQToolsServiceManager& services)
    {
        // EXPECT is used here and below because ASSERT needs a function that returns void. After a
        // failed start the function therefore goes on, polls for up to ten seconds and returns 0,
        // which callers must not pass to kill().
        EXPECT_EQ(services.startService(), 0);
        QElapsedTimer t;
        t.start();
        qint64 pid = 0;
        // A successful startService() is not taken as proof that the pid file is there yet, hence
        // the polling every 20 ms.
        while (!readPid(pid) && t.elapsed() < 10000)
            QThread::msleep(20);
        EXPECT_GT(pid, 0);
        return pid;
    }
    // The console and task queue of a queued-update mode (81 or 85), decided
    // on the interface as the on-demand flow does before it builds the command.
    int queuedMode(CRISInterface& iface, bool inProgress)
    {
        seedConsole(consoleRequest(inProgress ? "Staged" : "Pending", {{"EnableKelQueuedUpdates", true}}));
        // Empties ids 1 to 4 first, so that a task left by the seeding or by the previous case
        // cannot decide the mode. With inProgress the queue then holds the one running task put
        // below; otherwise these ids stay empty.
        for (int i = 1; i <= 4; ++i)
            kelsim->request("DELETE", paths::taskQueue + QByteArray::number(i));
        if (inProgress) {
            EXPECT_EQ(200, put(paths::taskQueue + "1",
                               QJsonObject{{"Name", "Task 1"}, {"Command", "ApplyUpdate"}, {"State", "InProgress"}}));
        }
        // Comes after the console and queue are arranged, so that whatever the interface reads is
        // the new state. The callers expect 85 with inProgress and 81 without.
        iface.initialize(OS_SETTINGS_NS);
        return iface.checkUpdateMode();
    }
    void stopStandIn()
    {
        qint64 pid = 0;
        if (readPid(pid))
            kill(static_cast<pid_t>(pid), SIGUSR1);
        QElapsedTimer t;
        t.start();
        while (QFileInfo::exists(text(HostKey::ServicePidFile)) && t.elapsed() < 10000)
            QThread::msleep(20);
    }
};

TEST_F(ServiceCommandTest, StartAndStopActOnTheServiceByItsState)
{
    CRISInterface& iface = make();
    auto services = manager(iface);
    // START needs the installed init script; the end of this test shows the failure without it.
    ASSERT_EQ(services->installService(QString()), 0);

    int result = -1;
    CStartCommandExecutor start(false, false, services, *kel, iface, false);
    EXPECT_EQ(output(start, result), QByteArray("OXU Service started successfully\n"));
    EXPECT_EQ(result, 0);
    // A second START through a new manager is not an error: it reports the running service and
    // returns 0, so scripts may repeat it.
    CStartCommandExecutor again(false, false, manager(iface), *kel, iface, false);
    EXPECT_EQ(output(again, result), QByteArray("OXU Service is already running\n"));
    EXPECT_EQ(result, 0);

    CStopCommandExecutor stop(false, false, manager(iface), *kel, iface);
    EXPECT_EQ(output(stop, result), QByteArray("OXU Service accepted the stop request successfully\n"
                                               "OXU Service is running; stopping it\n"
                                               "OXU Service stopped successfully\n"));
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(QFileInfo::exists(text(HostKey::ServicePidFile)));
    // The earlier stop has already recorded a state, so "Running" is put back by hand. Only then
    // does the "Stopped" expected below prove that STOP writes the state even when there was no
    // process to stop.
    patchResource(paths::root, {{"ServiceState", "Running"}});
    CRISInterface& fresh = make();
    CStopCommandExecutor notRunning(false, false, manager(fresh), *kel, fresh);
    EXPECT_EQ(output(notRunning, result), QByteArray("OXU Service accepted the stop request successfully\n"
                                                     "OXU is not running as a service\n"));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rootMember("ServiceState"), QStringLiteral("Stopped"));

    // Not installed.
    ASSERT_EQ(services->unInstallService(), 0);
    // Without the init script START ends with 1 and its own message, unlike a service that is
    // merely stopped.
    CStartCommandExecutor missing(false, false, manager(fresh), *kel, fresh, false);
    EXPECT_EQ(output(missing, result),
              QByteArray("Failed to get details of OXU Service; OXU may not be registered as a service\n"));
    EXPECT_EQ(result, 1);
}

// The pid file counts only while it names our service: a dead id, an id that
// another process has taken since, or no id at all is stale, removed, and
// reads as stopped for the status, START and STOP alike.
TEST_F(ServiceCommandTest, APidFileThatDoesNotNameTheServiceIsStaleForStatusStartAndStop)
{
    CRISInterface& iface = make();
    ASSERT_EQ(manager(iface)->installService(QString()), 0);
    QProcess other;  // killed by its destructor
    // A live process with a valid id that has nothing to do with the service. It has to outlast
    // all cases, since each of them ends by checking that it is still running.
    other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(other.waitForStarted());
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    // Waiting also reaps the child. An unreaped one would remain as a zombie, which kill() with
    // signal 0 still finds, and the id would not count as dead.
    ended.waitForFinished();
    // QProcess reports id 0 when no program is running, and 0 in the pid file would test the "no
    // process id" case again. The fixed number takes its place.
    const qint64 dead = ended.processId() > 0 ? ended.processId() : 999999;
    const QString pidFile = text(HostKey::ServicePidFile);

    enum class Owner { Service, Other, Dead, Garbage };
    struct Case {
        const char* what;
        Owner owner;
    };
    const Case cases[] = {
        {"our service", Owner::Service},
        {"a live process that is not the service", Owner::Other},
        {"a process that has ended", Owner::Dead},
        {"no process id", Owner::Garbage},
    };
    // Writes the case's pid file; the service's pid for the first case.
    auto arrange = [&](Owner owner) -> qint64 {
        switch (owner) {
        case Owner::Service: return runningStandIn(*manager(iface));
        case Owner::Other: writeFile(pidFile, QByteArray::number(other.processId())); break;
        case Owner::Dead: writeFile(pidFile, QByteArray::number(dead)); break;
        case Owner::Garbage: writeFile(pidFile, "4x2\n"); break;
        }
        return 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool ours = c.owner == Owner::Service;
        int result = -1;
        {
            SCOPED_TRACE("status");
            const qint64 service = arrange(c.owner);
            EXPECT_EQ(manager(iface)->getServiceStatus(), ours ? SERVICE_RUNNING : SERVICE_STOPPED);
            // Asking for the status is not a pure read: it deletes a stale pid file. For the
            // running service the file must survive, and so must the process, which the signal 0
            // below checks.
            EXPECT_EQ(QFileInfo::exists(pidFile), ours);
            if (ours) {
                EXPECT_EQ(kill(static_cast<pid_t>(service), 0), 0);
            }
            stopStandIn();
        }
        {
            SCOPED_TRACE("START");
            arrange(c.owner);
            CStartCommandExecutor start(false, false, manager(iface), *kel, iface, false);
            // With a stale file START behaves as if there were none and starts a new process; only
            // a file that names the real service gives "already running".
            EXPECT_EQ(output(start, result), ours ? QByteArray("OXU Service is already running\n")
                                                  : QByteArray("OXU Service started successfully\n"));
            EXPECT_EQ(result, 0);
            qint64 pid = 0;
            EXPECT_TRUE(readPid(pid));
            // In the case of the foreign process the file named that process before START, so a
            // different id shows that the new service wrote its own.
            EXPECT_NE(pid, other.processId());
            stopStandIn();
        }
        {
            SCOPED_TRACE("STOP");
            arrange(c.owner);
            CStopCommandExecutor stop(false, false, manager(iface), *kel, iface);
            EXPECT_EQ(output(stop, result),
                      ours ? QByteArray("OXU Service accepted the stop request successfully\n"
                                        "OXU Service is running; stopping it\n"
                                        "OXU Service stopped successfully\n")
                           : QByteArray("OXU Service accepted the stop request successfully\n"
                                        "OXU is not running as a service\n"));
            EXPECT_EQ(result, 0);
            // Holds for all four cases by two routes: the stopped service's file is gone with it,
            // and a stale file is removed by STOP.
            EXPECT_FALSE(QFileInfo::exists(pidFile));
        }
        EXPECT_EQ(other.state(), QProcess::Running) << "never signalled";
    }
}

// Known words decide by their value in any case; any other word by its
// "ing" ending.
TEST(BusyStateRule, KnownWordsByValueAndOtherWordsByTheirEnding)
{
    // The flag changes the answer for the activating word alone: "Activating" is not busy with it
    // off, "activating" is busy with it on. "Rebooting" is no known word and is busy by its
    // ending, as is the bare "ing"; "Paused" and the empty text are not.
    struct Case {
        const char* text;
        bool activatingIsBusy;
        bool busy;
    } cases[] = {
        {"Staging", false, true},    {"INSTALLING", false, true}, {"Activating", false, false},
        {"activating", true, true},  {"Pending", true, false},    {"PENDING", true, false},
        {"Staged", true, false},     {"", true, false},           {"Rebooting", false, true},
        {"waitING", true, true},     {"Paused", true, false},     {"ing", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.activatingIsBusy ? " / activating busy" : ""));
        const QString text = QString::fromLatin1(c.text);
        // Both forms of the state are passed: the parsed value settles the known words, and the
        // raw text is needed for the ending of the others.
        EXPECT_EQ(c.busy, servicecommands::isBusyState(parseRequestState(text), text, c.activatingIsBusy));
    }
}

TEST_F(ServiceCommandTest, RequestStateAndModeDecideWhetherTheCommandsRun)
{
    // One row is one command run against a seeded state and mode. The command word picks the
    // executor built in the loop, and the output is compared in full, so an additional line fails
    // the row too.
    struct Case {
        const char* name;
        const char* command;  // start, stop, register
        const char* state;
        const char* mode;
        bool selfUpdate;
        int result;
        const char* out;
    };
    // The commands differ in what blocks them. "Activating" refuses REGISTER but not STOP, and a
    // self-update lets both through during "Installing". A refused START returns 1, where the
    // other two return RC_COMMAND_NOT_ALLOWED. REGISTER in the onDemand mode prints neither
    // "already registered" nor a start line, although the service is installed.
    const Case cases[] = {
        {"stop while staging, queued updates off", "stop", "Staging", "AutoDeploy", false, RC_COMMAND_NOT_ALLOWED,
         "Current deploy status is Staging. stop command is not allowed\n"},
        {"stop of a self-update in progress", "stop", "Installing", "AutoDeploy", true, 0,
         "OXU Service accepted the stop request successfully\nOXU is not running as a service\n"},
        {"stop while activating", "stop", "Activating", "onDemand", false, 0,
         "OXU Service accepted the stop request successfully\nOXU is not running as a service\n"},
        {"start while installing", "start", "installing", "AutoDeploy", false, 1,
         "Current deploy status is installing. start command is not allowed\n"},
        {"start in the onDemand mode", "start", "Idle", "onDemand", false, 1,
         "This operation is not allowed as the mode is onDemand\n"},
        {"register while activating", "register", "Activating", "AutoDeploy", false, RC_COMMAND_NOT_ALLOWED,
         "Current deploy status is Activating. Register command is not allowed\n"},
        {"register during a self-update", "register", "Installing", "onDemand", true, 0, "Registration successful\n"},
        {"register in the onDemand mode", "register", "Pending", "onDemand", false, 0, "Registration successful\n"},
        // The known words decide in any case; the message shows the text as read.
        {"stop while staging, in capitals", "stop", "STAGING", "AutoDeploy", false, RC_COMMAND_NOT_ALLOWED,
         "Current deploy status is STAGING. stop command is not allowed\n"},
        {"register with the pending word in capitals", "register", "PENDING", "onDemand", false, 0,
         "Registration successful\n"},
        {"register with the activating word in capitals", "register", "ACTIVATING", "onDemand", false,
         RC_COMMAND_NOT_ALLOWED, "Current deploy status is ACTIVATING. Register command is not allowed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seedSettings({{"RequestStatus", c.state}});
        seedRoot({{"Mode", c.mode}, {"IsSelfUpdate", c.selfUpdate}});
        // Made anew for each row after the seeding, so that the command sees this row's state and
        // mode and nothing kept from the row before.
        CRISInterface& iface = make();
        auto services = manager(iface);
        ASSERT_EQ(services->installService(QString()), 0);
        QSharedPointer<CCommandExecutor> executor;
        // The QByteArray makes this a comparison of text; two plain char pointers would be
        // compared by address.
        if (QByteArray(c.command) == "stop")
            executor.reset(new CStopCommandExecutor(false, false, services, *kel, iface));
        else if (QByteArray(c.command) == "start")
            executor.reset(new CStartCommandExecutor(false, false, services, *kel, iface, false));
        else
            executor.reset(new CRegisterCommandExecutor(
                false, false, services,
                QSharedPointer<CCommandExecutor>(new CStartCommandExecutor(false, false, services, *kel, iface, false)),
                QString(), *kel, iface, false, false));
        int result = -1;
        EXPECT_EQ(output(*executor, result), QByteArray(c.out));
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(QFileInfo::exists(text(HostKey::ServicePidFile)));  // nothing was started
        // The next row installs again, so each row has to leave the host without the service.
        ASSERT_EQ(services->unInstallService(), 0);
    }
}

// A "Mode" the interface cannot read as text ends START with its error: the
// service is not started on a guess.
TEST_F(ServiceCommandTest, StartWithAnUnreadableModeEndsWithTheReadsError)
{
    // An array holding a valid mode word: the content would do, but the type is wrong, and that
    // alone has to stop START.
    seedRoot({{"Mode", QJsonArray{"AutoDeploy"}}});
    CRISInterface& iface = make();
    auto services = manager(iface);
    ASSERT_EQ(services->installService(QString()), 0);
    CStartCommandExecutor start(false, false, services, *kel, iface, false);
    int result = -1;
    // The exception leaves output() before it ends the capture, so the handler ends it; otherwise
    // the next capture in this program would abort. Returning normally counts as a failure
    // whatever the result is.
    try {
        output(start, result);
        ADD_FAILURE() << "START ended with " << result;
    } catch (const std::runtime_error& e) {
        ::testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string(e.what()).find("Mode"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(QFileInfo::exists(text(HostKey::ServicePidFile)));
    // Does nothing when the test passes. If START did launch the service, this ends it, so that
    // TearDown() does not add a second failure.
    stopStandIn();
}

TEST_F(ServiceCommandTest, RegisterInstallsAndStartsAndDeregisterUndoesIt)
{
    // This folder does not exist before the command, so finding it afterwards shows that REGISTER
    // created it from the root's StagingDirectory.
    const QString staging = sandbox->path(QStringLiteral("staging-area"));
    seedRoot({{"Mode", "AutoStage"}, {"StagingDirectory", staging}});
    CRISInterface& iface = make();
    auto services = manager(iface);
    // REGISTER does not start the service itself but runs the executor it is given. That is why
    // START's line comes before "Registration successful" in the output.
    auto start = QSharedPointer<CCommandExecutor>(new CStartCommandExecutor(false, false, services, *kel, iface, false));
    CRegisterCommandExecutor registration(false, false, services, start, QString(), *kel, iface, false, false);
    int result = -1;
    EXPECT_EQ(output(registration, result), QByteArray("OXU Service started successfully\nRegistration successful\n"));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(QFileInfo(staging).isDir());
    EXPECT_EQ(services->getLocalServiceStatus(), SERVICE_RUNNING);

    // A chained deregister step: the service is stopped and removed, the provider stays.
    CDeregisterCommandExecutor deregistration(false, false, manager(iface), QSharedPointer<CCommandExecutor>(), *kel,
                                              iface, false, false);
    EXPECT_EQ(output(deregistration, result), QByteArray("Service deregistration successful\n"));
    EXPECT_EQ(result, 0);
    QElapsedTimer t;
    t.start();
    // The command's success does not say that the process has already ended, so the test waits for
    // the pid file to go before it asks for the status. It also keeps TearDown() from finding a
    // service that is just shutting down.
    while (QFileInfo::exists(text(HostKey::ServicePidFile)) && t.elapsed() < 10000)
        QThread::msleep(20);
    EXPECT_EQ(services->getLocalServiceStatus(), SERVICE_NOT_INSTALLED);
    EXPECT_TRUE(resource(paths::root).contains(QStringLiteral("Mode")));

    // Nothing installed: still a success.
    CDeregisterCommandExecutor nothing(false, false, manager(iface), QSharedPointer<CCommandExecutor>(), *kel, iface,
                                       false, false);
    EXPECT_EQ(output(nothing, result), QByteArray("Service deregistration successful\n"));
    EXPECT_EQ(result, 0);
}

TEST_F(ServiceCommandTest, DeregisterLeavesAProcessThatTookTheServicesPidAlone)
{
    CRISInterface& iface = make();
    auto services = manager(iface);
    ASSERT_EQ(services->installService(QString()), 0);
    // The pid file names a live process that is not the service: a stale pid
    // file, removed; no signal goes to that process.
    writeFile(text(HostKey::ServicePidFile), QByteArray::number(static_cast<qint64>(getpid())));
    // The process named in the file is the test program itself, so a signal sent by mistake would
    // hit the run directly instead of just failing an expectation.
    CDeregisterCommandExecutor deregistration(false, false, services, QSharedPointer<CCommandExecutor>(), *kel, iface,
                                              false, false);
    int result = -1;
    EXPECT_EQ(output(deregistration, result), QByteArray("Service deregistration successful\n"));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(services->getLocalServiceStatus(), SERVICE_NOT_INSTALLED);
    EXPECT_FALSE(QFileInfo::exists(text(HostKey::ServicePidFile)));
}

TEST_F(ServiceCommandTest, WithoutTheProcessorStartAndStopStillActOnTheLocalService)
{
    {
        // The service is installed while the processor still answers; the inner scope keeps this
        // interface from being used after the objects behind it are reset.
        CRISInterface& iface = make();
        ASSERT_EQ(manager(iface)->installService(QString()), 0);
    }
    // The processor is gone; the adapter is a fresh one of this process.
    ris.reset();
    kel.reset();
    kelsim.reset();
    // Has to come before the executors are built: kel was reset above and is dereferenced for each
    // of them.
    CRISInterface& iface = make();
    int result = -1;
    CStartCommandExecutor start(false, false, manager(iface), *kel, iface, false);
    EXPECT_EQ(output(start, result), QByteArray("OXU Service started successfully\n"));
    EXPECT_EQ(result, 0);

    CStopCommandExecutor stop(false, false, manager(iface), *kel, iface);
    // The line about the accepted stop request, present in the other STOP tests, is missing here,
    // while the local service is stopped all the same.
    EXPECT_EQ(output(stop, result), QByteArray("OXU Service is running; stopping it\nOXU Service stopped successfully\n"));
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(QFileInfo::exists(text(HostKey::ServicePidFile)));
    // The state cannot be written to the processor. That goes to the log only and leaves STOP's
    // result at 0.
    EXPECT_TRUE(logged(QStringLiteral("Unable to set ServiceState to Stopped")));
}

// DEREGISTER as the factory builds it (provider removal on): each state of
// the service, a service step that fails, and a processor that keeps the
// provider. A failed service step stays a failure beside a removed provider.
TEST_F(ServiceCommandTest, DeregisterRemovesServiceAndProviderAndReportsEitherFailure)
{
    const QByteArray removed = "Successfully removed OXU RIS Provider\n";
    // The last two fields give what must be left afterwards, so a row checks the host and the
    // processor themselves and not just the printed text.
    struct Case {
        const char* name;
        const char* service;  // running, stopped, missing, foreign
        bool removeFails;
        bool providerRefused;
        int result;
        QByteArray out;
        bool installedAfter;
        bool providerAfter;
    };
    // The two failures count differently. A service that cannot be removed gives 1, even though
    // the provider is still removed and reported. A provider that stays is named in the output,
    // but the result remains 0.
    const Case cases[] = {
        {"running", "running", false, false, 0, "Service deregistration successful\n" + removed, false, false},
        {"stopped", "stopped", false, false, 0, "Service deregistration successful\n" + removed, false, false},
        {"not installed", "missing", false, false, 0, "Service deregistration successful\n" + removed, false, false},
        {"a stale pid file naming another process", "foreign", false, false, 0,
         "Service deregistration successful\n" + removed, false, false},
        {"stopped, cannot be removed", "stopped", true, false, 1, "Service deregistration failed\n" + removed, true,
         false},
        {"provider kept by the processor", "stopped", false, true, 0,
         "Service deregistration successful\nFailed to remove the OXU RIS Provider\n", false, true},
    };
    auto providers = [&] {
        return resource("/redfish/v1/Providers/").value(QStringLiteral("Members")).toArray().size();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Most rows remove the provider, so it is registered again here; a row starting without
        // one could not show a removal.
        if (providers() == 0)
            registerProvider();
        seedSettings({{"RequestStatus", "Idle"}});
        seedRoot({{"Mode", "AutoDeploy"}});
        CRISInterface& iface = make();
        auto services = manager(iface);
        const QByteArray service(c.service);
        if (service != "missing") {
            ASSERT_EQ(services->installService(QString()), 0);
        }
        if (service == "running") {
            // Starts through the manager and polls here instead of calling runningStandIn(), so
            // that the ASSERTs can end the test when the service does not come up.
            ASSERT_EQ(services->startService(), 0);
            QElapsedTimer t;
            t.start();
            qint64 pid = 0;
            while (!readPid(pid) && t.elapsed() < 10000)
                QThread::msleep(20);
            ASSERT_GT(pid, 0);
        }
        if (service == "foreign")  // a live process that is not the service
            writeFile(text(HostKey::ServicePidFile), QByteArray::number(static_cast<qint64>(getpid())));
        // Set only after the installation. The false tool fails without touching the script, so
        // the service is still installed when the row ends, as installedAfter expects.
        if (c.removeFails)
            sandbox->set(HostKey::RemoveCommand, "/bin/false");
        // Limited to DELETE, so the reads the command makes are still answered normally.
        if (c.providerRefused)
            fault({{"status", 400}, {"method", "DELETE"}, {"count", 5}});

        CDeregisterCommandExecutor deregistration(false, false, manager(iface), QSharedPointer<CCommandExecutor>(),
                                                  *kel, iface, true, false);
        int result = -1;
        EXPECT_EQ(c.out, output(deregistration, result));
        EXPECT_EQ(c.result, result);
        // The fault and the remove command are restored before the checks. The uninstall at the
        // end of the row needs the working tool, above all after the row whose removal failed.
        fault({});
        sandbox->set(HostKey::RemoveCommand, "rm");
        if (service == "running")
            stopStandIn();
        if (service == "foreign") {
            EXPECT_FALSE(QFileInfo::exists(text(HostKey::ServicePidFile)));
        }
        EXPECT_EQ(c.installedAfter, services->getLocalServiceStatus() != SERVICE_NOT_INSTALLED);
        EXPECT_EQ(c.providerAfter, providers() > 0);
        services->unInstallService();
    }
}

// The provider list cannot be read: nothing was removed, and DEREGISTER
// must not say it was.
TEST_F(ServiceCommandTest, AnUnreadableProviderListIsNoRemovedProvider)
{
    CRISInterface& iface = make();
    // Only reads of the provider list fail; the other resources still answer. The service part
    // therefore succeeds, here with nothing installed, and the provider part has to report its own
    // failure.
    fault({{"status", 500}, {"method", "GET"}, {"path", "/redfish/v1/Providers/"}, {"count", 50}});
    CDeregisterCommandExecutor deregistration(false, false, manager(iface), QSharedPointer<CCommandExecutor>(), *kel,
                                              iface, true, false);
    int result = -1;
    const QByteArray out = output(deregistration, result);
    // The last check reads the same path, so the fault must be lifted first.
    fault({});
    EXPECT_EQ(std::string("Service deregistration successful\nFailed to remove the OXU RIS Provider\n"),
              out.toStdString());
    EXPECT_EQ(1, resource("/redfish/v1/Providers/").value(QStringLiteral("Members")).toArray().size());
}

TEST_F(ServiceCommandTest, OnlyTheInstallersDeregisterDeletesTheLockFiles)
{
    // The program folder is a global shared by all tests in this process. It is saved here and put
    // back at the end, or later tests would work with this sandbox's path.
    const QDir previous = CGlobal::g_oxuBinDir;
    CGlobal::g_oxuBinDir = QDir(appDir);
    const QStringList locks{installRoot + "/kelrest.lock", installRoot + "/" + text(HostKey::OnDemandLockFile),
                            installRoot + "/" + text(HostKey::ServiceLockFile)};
    // The pass without the flag goes first. Had the deleting pass run before it, its "Deleted"
    // lines could still be in the log when this one expects none.
    for (bool installer : {false, true}) {
        SCOPED_TRACE(installer ? "with -installer" : "without");
        for (const QString& lock : locks)
            writeFile(lock, "");
        CRISInterface& iface = make();
        CDeregisterCommandExecutor deregistration(false, false, manager(iface), QSharedPointer<CCommandExecutor>(),
                                                  *kel, iface, false, installer);
        int result = -1;
        output(deregistration, result);
        EXPECT_EQ(0, result);
        for (const QString& lock : locks) {
            // The file and the log are checked together: with the flag each lock is gone and named
            // in the log, without it each is still there and not mentioned.
            EXPECT_EQ(!installer, QFileInfo::exists(lock)) << qPrintable(lock);
            EXPECT_EQ(installer, logged("Deleted " + lock)) << qPrintable(lock);
        }
        // A chained step without the provider removal leaves the registration.
        EXPECT_FALSE(resource("/redfish/v1/Providers/").value(QStringLiteral("Members")).toArray().isEmpty());
    }
    CGlobal::g_oxuBinDir = previous;
}

// Stop's admission where the queued-update mode and the requestor decide,
// and the warning for a scheduled request; the service is not running.
TEST_F(ServiceCommandTest, StopAdmissionFollowsTheQueuedUpdateModeAndTheRequestor)
{
    const QByteArray accepted = "OXU Service accepted the stop request successfully\nOXU is not running as a service\n";
    struct Case {
        const char* name;
        const char* state;
        bool inProgress;  // update mode 85, else 81
        const char* requestor;
        bool selfUpdate;
        int result;
        QByteArray out;
    };
    // "Staging" is admitted here with nothing queued, while the table of the earlier test refuses
    // it with queued updates off. For the same "Installing" state the requestor picks the message,
    // and a self-update overrides both refusals. "Scheduled" does not block STOP even in mode 85;
    // it puts a warning in front.
    const Case cases[] = {
        {"staging with nothing queued", "Staging", false, "ZQSkyloom", false, 0, accepted},
        {"queued update of the local administrator", "Installing", true, "OS Administrator", false,
         RC_COMMAND_NOT_ALLOWED, "Stop command is not allowed when Kel queued update is in progress\n"},
        {"queued update of the console", "Installing", true, "ZQSkyloom", false, RC_COMMAND_NOT_ALLOWED,
         "Current deploy status is Installing. stop command is not allowed\n"},
        {"self-update during a queued update", "Installing", true, "OS Administrator", true, 0, accepted},
        {"scheduled", "Scheduled", true, "ZQSkyloom", false, 0,
         "A deploy request has been Scheduled at 2027-01-02T03:04:05Z. Scheduled deploy request will not be processed "
         "when the service is stopped.\n" + accepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The schedule is seeded for every row, but its time may appear in the output of the
        // "Scheduled" row only: the state triggers the warning, not the presence of a schedule.
        seedSettings({{"RequestStatus", c.state},
                      {"Schedule", QJsonObject{{"DateTime", "2027-01-02T03:04:05Z"}, {"ScheduleOptions", "Once"}}}});
        seedRoot({{"Mode", "AutoDeploy"}, {"OperationRequestor", c.requestor}, {"IsSelfUpdate", c.selfUpdate}});
        CRISInterface& iface = make();
        // Checks the precondition and also prepares the interface, as queuedMode() initializes it
        // again after arranging the queue. STOP must be built on the interface in this state.
        ASSERT_EQ(c.inProgress ? 85 : 81, queuedMode(iface, c.inProgress));
        auto services = manager(iface);
        ASSERT_EQ(services->installService(QString()), 0);
        CStopCommandExecutor stop(false, false, services, *kel, iface);
        int result = -1;
        EXPECT_EQ(c.out.toStdString(), output(stop, result).toStdString());
        EXPECT_EQ(c.result, result);
        ASSERT_EQ(services->unInstallService(), 0);
    }
}

// A stop in the onDemand mode records "Disabled"; a service that does not
// end within the limit is reported as busy, and the stop still counts.
TEST_F(ServiceCommandTest, StopRecordsTheModesStateAlsoForAServiceThatKeepsWorking)
{
    const QByteArray stopping = "OXU Service accepted the stop request successfully\nOXU Service is running; stopping it\n";
    for (bool keepsWorking : {false, true}) {
        SCOPED_TRACE(keepsWorking ? "keeps working" : "ends");
        // Each pass has its own mode, so both recorded words are covered: onDemand has to leave
        // "Disabled" and AutoDeploy "Stopped". "Running" is seeded so that neither can be left
        // over from before.
        seedRoot({{"Mode", keepsWorking ? "AutoDeploy" : "onDemand"}, {"ServiceState", "Running"}});
        CRISInterface& iface = make();
        auto services = manager(iface);
        ASSERT_EQ(services->installService(QString()), 0);
        // Started through the manager and not with START, which refuses to run in the onDemand
        // mode.
        const qint64 pid = runningStandIn(*services);
        if (keepsWorking)
            kill(static_cast<pid_t>(pid), SIGSTOP);  // the signal waits until it goes on
        CStopCommandExecutor stop(false, false, manager(iface), *kel, iface);
        int result = -1;
        const QByteArray out = output(stop, result);
        EXPECT_EQ(0, result);
        if (keepsWorking) {
            EXPECT_EQ((stopping + "Waiting for OXU Service to stop\nOXU Service is performing an operation, Check the "
                                  "service status after the operation is completed\n")
                          .toStdString(),
                      out.toStdString());
            // The state is recorded as stopped although the process and its pid file are still
            // there.
            EXPECT_EQ(QStringLiteral("Stopped"), rootMember("ServiceState"));
            EXPECT_TRUE(QFileInfo::exists(text(HostKey::ServicePidFile)));
            // Has to come before stopStandIn(): a suspended process handles no SIGUSR1, and the
            // wait for the pid file would run its full ten seconds.
            kill(static_cast<pid_t>(pid), SIGCONT);
            stopStandIn();
        } else {
            EXPECT_EQ((stopping + "OXU Service stopped successfully\n").toStdString(), out.toStdString());
            EXPECT_EQ(QStringLiteral("Disabled"), rootMember("ServiceState"));
        }
        EXPECT_FALSE(QFileInfo::exists(text(HostKey::ServicePidFile)));
        ASSERT_EQ(services->unInstallService(), 0);
    }
}

// The program started does not write its pid file within the wait: the start
// is accepted, its two lines shown as one.
TEST_F(ServiceCommandTest, AStartThatIsNotUpAfterTheWaitIsAccepted)
{
    const QString program = text(HostKey::ServiceProgramFolder) + text(HostKey::ServiceProgramName);
    const QString started = sandbox->path(QStringLiteral("slow.pid"));
    QFile::remove(program);
    // The script writes its id to a file of its own and never to the service's pid file, so the
    // manager cannot see it come up. Because of exec, sleep takes over the shell's process, and
    // the id noted before still names it.
    writeFile(program, "#!/bin/sh\necho $$ > '" + QFile::encodeName(started) + "'\nexec sleep 2\n");
    QFile(program).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Well below the two seconds of sleep, so the program is still running when START gives up
    // waiting; the status is then pending instead of stopped.
    sandbox->set(HostKey::ServiceStartWait, 300);
    CRISInterface& iface = make();
    auto services = manager(iface);
    ASSERT_EQ(services->installService(QString()), 0);
    CStartCommandExecutor start(false, false, services, *kel, iface, false);
    int result = -1;
    EXPECT_EQ(std::string("OXU Service accepted the start request successfully Check the service status after some "
                          "time\n"),
              output(start, result).toStdString());
    EXPECT_EQ(0, result);
    EXPECT_EQ(SERVICE_START_PENDING, services->getLocalServiceStatus());
    // The stand-in ends by itself; it is not left behind.
    QElapsedTimer t;
    t.start();
    qint64 pid = 0;
    // The test needs the id before it can end the program. An empty or half-made file converts to
    // 0 and is read again.
    while ((pid = QString::fromLatin1(readFile(started)).trimmed().toLongLong()) <= 0 && t.elapsed() < 10000)
        QThread::msleep(20);
    ASSERT_GT(pid, 0);
    kill(static_cast<pid_t>(pid), SIGTERM);
    t.restart();
    // kill() with signal 0 still succeeds for a process that has ended but was not reaped. The
    // state letter follows the closing bracket of the name in /proc stat, so ") Z" marks such a
    // zombie and ends the wait as well.
    while (kill(static_cast<pid_t>(pid), 0) == 0 && !readFile(QStringLiteral("/proc/%1/stat").arg(pid)).contains(") Z") &&
           t.elapsed() < 10000)
        QThread::msleep(20);
}

// REGISTER by what is installed already and by its two flags; a failed
// install runs no start.
TEST_F(ServiceCommandTest, RegisterInstallsOrStartsByTheServicesStateAndItsFlags)
{
    struct Case {
        const char* name;
        bool installed;
        bool installOnly;
        bool installFails;
        int result;
        const char* out;
        bool runningAfter;
    };
    // An installed service is no error: REGISTER says so and goes on to the start unless it is
    // install-only. When the install fails, the start step is skipped, so no line of START may
    // appear.
    const Case cases[] = {
        {"installed and stopped", true, false, false, 0,
         "Service already registered\nOXU Service started successfully\nRegistration successful\n", true},
        {"install only", false, true, false, 0, "Registration successful\n", false},
        {"install only, installed already", true, true, false, 0, "Service already registered\nRegistration successful\n",
         false},
        {"install fails", false, false, true, 1, "Registration failed\n", false},
    };
    const QString source = text(HostKey::ServiceScriptSourceFolder) + text(HostKey::ServiceInitScriptName);
    // Kept in memory because the failing row deletes the source script to make the install fail,
    // and writes it back from here at its end.
    const QByteArray script = readFile(source);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder name for each row, for example "staging-install-only", so that finding the
        // folder shows that this row created it and not an earlier one.
        const QString staging = sandbox->path(QStringLiteral("staging-") + QString::fromLatin1(c.name).replace(' ', '-'));
        seedRoot({{"Mode", "AutoDeploy"}, {"StagingDirectory", staging}});
        CRISInterface& iface = make();
        auto services = manager(iface);
        if (c.installed) {
            ASSERT_EQ(services->installService(QString()), 0);
        }
        if (c.installFails)
            QFile::remove(source);
        // Given in every row, including the install-only ones. That no service runs after those is
        // therefore the work of the flags and not of a missing start step.
        auto start =
            QSharedPointer<CCommandExecutor>(new CStartCommandExecutor(false, false, services, *kel, iface, false));
        // The flags as the engine-road graphs set them: both or neither.
        CRegisterCommandExecutor registration(false, false, services, start, QString(), *kel, iface, c.installOnly,
                                              c.installOnly);
        int result = -1;
        EXPECT_EQ(std::string(c.out), output(registration, result).toStdString());
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.runningAfter, QFileInfo::exists(text(HostKey::ServicePidFile)));
        EXPECT_EQ(!c.installFails, services->getLocalServiceStatus() != SERVICE_NOT_INSTALLED);
        EXPECT_TRUE(QFileInfo(staging).isDir()) << "made whatever the outcome";
        if (c.runningAfter)
            stopStandIn();
        if (c.installFails)
            writeFile(source, script);
        services->unInstallService();
    }
}

// REGISTER over an installed init script that is not the program's copy (an
// administrator's edit, an earlier version's): already registered, the file
// kept byte for byte. Over one left empty, or a name that is not a plain file:
// the program's copy is installed.
TEST_F(ServiceCommandTest, RegisterKeepsAnEditedInitScriptAndInstallsOverAnEmptyOrNonPlainOne)
{
    const QString source = text(HostKey::ServiceScriptSourceFolder) + text(HostKey::ServiceInitScriptName);
    const QString installed = text(HostKey::SysVInitFolder) + text(HostKey::ServiceInitScriptName);
    const QByteArray shipped = readFile(source);
    // The function puts something under the init script's name; kept says whether REGISTER has to
    // leave it alone or replace it with the program's copy.
    struct Case {
        const char* what;
        std::function<void()> make;
        bool kept;
    };
    const Case cases[] = {
        {"a line appended", [&] { writeFile(installed, shipped + "# the administrator's note\n"); }, true},
        {"an earlier version's", [&] { writeFile(installed, "#!/bin/sh\necho an earlier script\n"); }, true},
        {"empty", [&] { writeFile(installed, QByteArray()); }, false},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkdir(installed)); }, false},
        {"a pipe", [&] { ASSERT_EQ(0, ::mkfifo(QFile::encodeName(installed).constData(), 0644)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the script left by the previous row. A plain remove is enough, because each row
        // has to end with a regular file even if it began with a folder or a pipe.
        QFile::remove(installed);
        c.make();
        // Read only for the rows that keep the file. Opening the pipe for reading would block, as
        // nothing writes to it.
        const QByteArray before = c.kept ? readFile(installed) : QByteArray();
        CRISInterface& iface = make();
        auto services = manager(iface);
        // The start step may be null here because the install-only flags are set and it is not
        // run.
        CRegisterCommandExecutor registration(false, false, services, QSharedPointer<CCommandExecutor>(), QString(),
                                              *kel, iface, true, true);
        int result = -1;
        EXPECT_EQ(c.kept ? "Service already registered\nRegistration successful\n" : "Registration successful\n",
                  output(registration, result).toStdString());
        EXPECT_EQ(0, result);
        EXPECT_EQ(c.kept ? before : shipped, readFile(installed));
        EXPECT_TRUE(QFileInfo(installed).isFile());
        if (!c.kept) {
            // A newly installed script has to be executable to be of use as an init script. For
            // the kept files this is not asked, since the test wrote them itself.
            EXPECT_TRUE(QFileInfo(installed).isExecutable());
        }
        // A kept script of unknown content counts as an installed service too: the status is
        // stopped, not missing.
        EXPECT_EQ(SERVICE_STOPPED, services->getLocalServiceStatus());
    }
}

// A processor whose firmware is older than the supported one still serves
// the namespaces: the mode and request state are not asked, and the service
// is acted on.
class OldFirmwareServiceCommandTest : public ServiceCommandTest {
protected:
    // Makes the simulated processor report firmware 2.10. The test below first asserts that the
    // version check rejects it, so it cannot pass on a processor that counts as supported.
    QJsonObject profileExtra() override { return QJsonObject{{"firmware", QJsonObject{{"major", 2}, {"minor", 10}}}}; }
};

TEST_F(OldFirmwareServiceCommandTest, CommandsActWithoutTheModeAndStateTests)
{
    const QString staging = sandbox->path(QStringLiteral("staging-old"));
    // On supported firmware this state would refuse REGISTER, and the onDemand mode would keep it
    // from starting the service. The start line expected below is therefore proof that neither was
    // considered.
    seedSettings({{"RequestStatus", "Installing"}});
    seedRoot({{"Mode", "onDemand"}, {"StagingDirectory", staging}});
    CRISInterface& iface = make();
    ASSERT_NE(RC_OK, kel->KelversionAndUDCcheck());
    auto services = manager(iface);
    auto start = QSharedPointer<CCommandExecutor>(new CStartCommandExecutor(false, false, services, *kel, iface, false));
    CRegisterCommandExecutor registration(false, false, services, start, QString(), *kel, iface, false, false);
    int result = -1;
    EXPECT_EQ(std::string("OXU Service started successfully\nRegistration successful\n"),
              output(registration, result).toStdString());
    EXPECT_EQ(0, result);
    // Unlike with supported firmware, REGISTER does not create the staging folder here.
    EXPECT_FALSE(QFileInfo::exists(staging));

    CStopCommandExecutor stop(false, false, manager(iface), *kel, iface);
    EXPECT_EQ(std::string("OXU Service is running; stopping it\nOXU Service stopped successfully\n"),
              output(stop, result).toStdString());
    EXPECT_EQ(0, result);
    // The mode does not hold back the commands, but STOP still records the word that belongs to
    // onDemand.
    EXPECT_EQ(QStringLiteral("Disabled"), rootMember("ServiceState"));
    EXPECT_FALSE(QFileInfo::exists(text(HostKey::ServicePidFile)));
}

TEST_F(ServiceCommandTest, NullServiceManagerIsRefusedAtConstruction)
{
    CRISInterface& iface = make();
    // Each entry only constructs a temporary, so the exception has to come from the constructor
    // and not from execute(). Two of them also get a null chained executor, which is allowed
    // elsewhere; the expected text names the manager's type to show which pointer was refused.
    const std::function<void()> builds[] = {
        [&] { CStopCommandExecutor(false, false, nullptr, *kel, iface); },
        [&] { CStartCommandExecutor(false, false, nullptr, *kel, iface, false); },
        [&] { CRegisterCommandExecutor(false, false, nullptr, nullptr, QString(), *kel, iface, false, false); },
        [&] { CDeregisterCommandExecutor(false, false, nullptr, nullptr, *kel, iface, true, false); },
    };
    for (const auto& build : builds)
        EXPECT_EQ(thrownText(build), "Uninitialized pointer of type CZQToolsServiceManagerSharedPtr");
}

}  // namespace
}  // namespace oxutest
