// The service role of the built oxu: started in the background, seen through
// its pid file, its "ServiceState" on kelsim, its console reads in kelsim's
// request log and the console request it copies, and stopped with SIGUSR1
// after its current cycle.
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <sys/stat.h>

namespace oxutest {
namespace {

const char* kConsole = "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings/";
const char* kRoot = "/redfish/v1/systems/1/zqoxu/";

class Service : public OxuTest {
protected:
    void SetUp() override
    {
        OxuTest::SetUp();
        // Every tick finds the automatic mode due: a "minute" of the interval is 1 ms.
        sandbox->set(HostKey::ServiceIntervalUnit, 1);
        startKelsim();
        storeCredentials();
    }

    // Polls (bounded) until the condition holds.
    template <class F>
    bool eventually(F&& condition)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            if (condition())
                return true;
            if (service() && service()->state() == QProcess::NotRunning)
                return condition();
            QThread::msleep(50);
        }
        return false;
    }
    int consoleReads()
    {
        return requests().filter(QStringLiteral("GET ") + QLatin1String(kConsole), Qt::CaseInsensitive).size();
    }
    QString serviceState() { return resource(kRoot).value(QStringLiteral("ServiceState")).toString(); }
    QByteArray pidFileContent()
    {
        QFile f(CHostSettings::text(HostKey::ServicePidFile));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(Service, RunsReadsTheConsoleOnScheduleAndStopsOnSigusr1)
{
    const int readsBefore = consoleReads();
    startService();
    const QByteArray pid = QByteArray::number(service()->processId());
    ASSERT_TRUE(eventually([&] { return pidFileContent() == pid; })) << qPrintable(logText().right(4000));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(CHostSettings::text(HostKey::ServicePidFile)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_TRUE(eventually([&] { return serviceState() == QLatin1String("Running"); }));

    // One read on the first tick, more on the following ones.
    ASSERT_TRUE(eventually([&] { return consoleReads() >= readsBefore + 2; })) << qPrintable(logText().right(4000));

    // A request left by the console is read on the next pass.
    ASSERT_EQ(200, put(kConsole, QJsonObject{{"InstallState", QJsonObject{{"State", "Pending"}, {"MessageID", ""}}},
                                             {"InstallType", "FirmwareOnly"},
                                             {"EnableKelQueuedUpdates", true}}));
    const int before = consoleReads();
    EXPECT_TRUE(eventually([&] { return consoleReads() > before; }));

    EXPECT_EQ(stopService(), 0);
    EXPECT_EQ(pidFileContent(), QByteArray());
    EXPECT_FALSE(QFileInfo::exists(CHostSettings::text(HostKey::ServicePidFile)));
    EXPECT_EQ(serviceState(), QStringLiteral("Stopped"));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Running automode on service start")));
    EXPECT_TRUE(log.contains(QStringLiteral("In killSignalHandler(); received kill signal")));
}

TEST_F(Service, AConsoleRequestIsCopiedIntoTheProgramsSettingsOnTheNextPass)
{
    const char* settingsPath = "/redfish/v1/systems/1/zqoxu/settings/";
    startService();
    ASSERT_TRUE(eventually([&] { return serviceState() == QLatin1String("Running"); }))
        << qPrintable(logText().right(4000));
    ASSERT_NE(resource(settingsPath).value(QStringLiteral("RequestStatus")).toString(), QStringLiteral("Pending"));

    // Queued updates on and an empty task queue: nothing to deploy, but the
    // console's request is taken in.
    ASSERT_EQ(200, put(kConsole, QJsonObject{{"InstallState", QJsonObject{{"State", "Pending"}, {"MessageID", ""}}},
                                             {"InstallType", "FirmwareAndOSDrivers"},
                                             {"ForceInstall", false},
                                             {"BaselineUri", "http://console.example/baseline.iso"},
                                             {"EnableKelQueuedUpdates", true}}));
    EXPECT_TRUE(eventually([&] {
        return resource(settingsPath).value(QStringLiteral("RequestStatus")).toString() == QLatin1String("Pending");
    })) << qPrintable(logText().right(4000));
    const QJsonObject settings = resource(settingsPath);
    EXPECT_TRUE(settings.value(QStringLiteral("EnableKelQueuedUpdates")).toBool());
    EXPECT_EQ(settings.value(QStringLiteral("UriBaseline")).toString(), QStringLiteral("None"))
        << "the queue carries the components, not a baseline";
    EXPECT_EQ(settings.value(QStringLiteral("OperationMode")).toString(), QStringLiteral("Online"));
    EXPECT_EQ(resource(kRoot).value(QStringLiteral("OperationRequestor")).toString(), QStringLiteral("ZQSkyloom"));
    EXPECT_EQ(stopService(), 0);
    EXPECT_TRUE(logText().contains(QStringLiteral("Mode of update is detected as 81.")));
}

// One service at a time: a second "oxu /svc" finds the first one's lock and
// ends with a failure, leaving the first one's pid file alone; once the first
// is gone (stopped, or killed outright) a new one starts.
TEST_F(Service, ASecondServiceEndsWhileTheFirstRuns)
{
    auto second = [&]() -> OxuRun { return run({QStringLiteral("/svc")}); };
    startService();
    const QByteArray pid = QByteArray::number(service()->processId());
    ASSERT_TRUE(eventually([&] { return pidFileContent() == pid; })) << qPrintable(logText().right(4000));

    const OxuRun refused = second();
    ASSERT_TRUE(refused.finished) << "the second service kept running";
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, QByteArray("Another Instance of NOXU service is running already.\n"));
    EXPECT_EQ(pidFileContent(), pid);
    EXPECT_EQ(service()->state(), QProcess::Running);

    EXPECT_EQ(stopService(), 0);
    // The lock went with the first service: the next one runs.
    startService();
    const QByteArray next = QByteArray::number(service()->processId());
    ASSERT_TRUE(eventually([&] { return pidFileContent() == next; })) << qPrintable(logText().right(4000));
    EXPECT_EQ(second().exitCode, 1);
    // Killed without its clean-up: its pid file stays, its lock does not.
    service()->kill();
    ASSERT_TRUE(service()->waitForFinished(10000));
    startService();
    const QByteArray third = QByteArray::number(service()->processId());
    EXPECT_TRUE(eventually([&] { return pidFileContent() == third; })) << qPrintable(logText().right(4000));
    EXPECT_EQ(stopService(), 0);
}

TEST_F(Service, APidFileInAFolderOthersCanWriteEndsTheServiceAsStoppedWithAFailure)
{
    const QString folder = sandbox->path(QStringLiteral("shared-run"));
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                      QFileDevice::WriteOther | QFileDevice::ReadOther | QFileDevice::ExeOther);
    ::chmod(QFile::encodeName(folder).constData(), 01777);
    sandbox->set(HostKey::ServicePidFile, folder + QStringLiteral("/oxud.pid"));

    startService();
    ASSERT_TRUE(service()->waitForFinished(60000));
    EXPECT_EQ(service()->exitCode(), 1);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/oxud.pid")));
    EXPECT_EQ(serviceState(), QStringLiteral("Stopped"));
}

TEST_F(Service, APidFileThatIsALinkIsNotFollowed)
{
    const QString target = sandbox->path(QStringLiteral("precious.txt"));
    QFile precious(target);
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.write("keep me");
    precious.close();
    const QString pidPath = CHostSettings::text(HostKey::ServicePidFile);
    QDir().mkpath(QFileInfo(pidPath).path());
    ASSERT_TRUE(QFile::link(target, pidPath));

    startService();
    ASSERT_TRUE(service()->waitForFinished(60000));
    EXPECT_EQ(service()->exitCode(), 1);
    ASSERT_TRUE(precious.open(QIODevice::ReadOnly));
    EXPECT_EQ(precious.readAll(), QByteArray("keep me"));
    EXPECT_EQ(serviceState(), QStringLiteral("Stopped"));
}

}  // namespace
}  // namespace oxutest
