#include "src/service/linuxservicemanager.h"
#include "zqsrv/channel/chif.h"
#include "zqsrv/commands/smif.h"
#include "zqsrv/security/chifsec.h"

#include "tests/src/cli/cli_fixture.h"
#include "tests/src/service/service_fixture.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>

using oxutest::ChildGuard;
using oxutest::LogCapture;
using oxutest::ServiceTest;
using oxutest::readFile;
using oxutest::writeFile;

namespace {

CZQToolsLinuxServiceManager makeManager()
{
    return CZQToolsLinuxServiceManager(oxutest::cliRISInterface());
}

}  // namespace

TEST(ServiceLayoutTest, SystemdOnlyForTheNamedHostsFromTheirMajorVersion)
{
    struct Case {
        const char* name;
        const char* version;
        bool systemd;
    };
    const Case cases[] = {
        {"Red Hat Linux", "6.10", false},
        {"Red Hat Linux", "7", true},
        {"Red Hat Linux", "7.9", true},
        {"Red Hat Linux", "7.9.2009", true},
        {"Red Hat Linux", "10.0", true},
        {"SUSE Linux", "15.1", true},
        {"SUSE Linux", "14.9", false},
        {"SUSE Linux", "12.4", false},
        {"red hat linux", "7", false},
        {"Red Hat Linux ", "8", false},
        {"Red Hat Linux", "seven", false},
        {"Red Hat Linux", "", false},
        {"Red Hat Linux", "-8", false},
        {"VMware ESXi", "8.0.2", false},
    };
    const QStringList hosts = CHostSettings::list(HostKey::SystemdHosts);
    EXPECT_EQ(hosts, (QStringList{"Red Hat Linux:7", "SUSE Linux:15"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.version);
        EXPECT_EQ(CZQToolsLinuxServiceManager::isSystemdLayout(c.name, c.version, hosts), c.systemd);
    }
    // The host list is a setting; entries it cannot read are passed over.
    const QStringList other{"Debian GNU/Linux:12", "broken", ":3", "Other:x"};
    EXPECT_TRUE(CZQToolsLinuxServiceManager::isSystemdLayout("Debian GNU/Linux", "12", other));
    EXPECT_FALSE(CZQToolsLinuxServiceManager::isSystemdLayout("Red Hat Linux", "9", other));
    EXPECT_FALSE(CZQToolsLinuxServiceManager::isSystemdLayout("Other", "99", other));
}

TEST_F(ServiceTest, LayoutFollowsTheHostQuery)
{
    CZQToolsLinuxServiceManager manager = makeManager();
    EXPECT_FALSE(manager.checkLinuxOSVersion());  // the host query names VMware ESXi
    useSystemdLayout();
    EXPECT_TRUE(manager.checkLinuxOSVersion());
    answer("vmware.out", "no version\n");  // fewer than three words: the query fails
    EXPECT_FALSE(manager.checkLinuxOSVersion());
}

// The status table, walked for one layout.
class ServiceStateTest : public ServiceTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        if (GetParam())
            useSystemdLayout();
        else
            QDir().mkpath(setting(HostKey::SysVInitFolder));
    }
    QString installedScript() const
    {
        return setting(GetParam() ? HostKey::SystemdScriptFolder : HostKey::SysVInitFolder) + "oxud";
    }
    QString installedUnit() const { return setting(HostKey::SystemdUnitFolder) + "oxu.service"; }
};

TEST_P(ServiceStateTest, StatusFollowsInstallStartStopAndUninstall)
{
    CZQToolsLinuxServiceManager manager = makeManager();
    EXPECT_EQ(manager.getLocalServiceStatus(), SERVICE_NOT_INSTALLED);
    writePidFile(QByteArray::number(static_cast<qint64>(getpid())));
    EXPECT_EQ(manager.getLocalServiceStatus(), SERVICE_NOT_INSTALLED);  // the script is asked first
    QFile::remove(pidFile());

    EXPECT_EQ(manager.installService("ignored"), 0);
    EXPECT_EQ(manager.getLocalServiceStatus(), SERVICE_STOPPED);
    EXPECT_EQ(readFile(installedScript()), readFile(projectScript("oxud")));
    EXPECT_TRUE(QFileInfo(installedScript()).isExecutable());
    if (GetParam()) {
        EXPECT_EQ(readFile(installedUnit()), readFile(projectScript("oxu.service")));
        EXPECT_EQ(calls("systemctl"), QStringList{"enable " + installedUnit()});
        EXPECT_EQ(readFile(sim("systemctl.enabled")), "oxu.service\n");
    } else {
        EXPECT_FALSE(QFileInfo::exists(installedUnit()));
        EXPECT_TRUE(calls("systemctl").isEmpty());
    }

    // A program that ends without a pid file: the start is still pending.
    installProgram("/bin/true");
    EXPECT_EQ(manager.startService(), 0);
    EXPECT_EQ(manager.getLocalServiceStatus(), SERVICE_START_PENDING);

    installProgram();
    EXPECT_EQ(manager.startService(), 0);
    const qint64 pid = waitForService();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(manager.getLocalServiceStatus(), SERVICE_RUNNING);
    EXPECT_EQ(makeManager().getLocalServiceStatus(), SERVICE_RUNNING);  // a fresh object never reports 12 or 13

    EXPECT_EQ(manager.stopService(), 0);
    // Pending until the service has removed its pid file; then "started" again,
    // since this object also started it.
    int status = manager.getLocalServiceStatus();
    EXPECT_TRUE(status == SERVICE_STOP_PENDING || status == SERVICE_START_PENDING) << status;
    EXPECT_TRUE(eventually([&] { return ended(pid); }));
    EXPECT_FALSE(QFileInfo::exists(pidFile()));
    EXPECT_EQ(manager.getLocalServiceStatus(), SERVICE_START_PENDING);
    EXPECT_EQ(makeManager().getLocalServiceStatus(), SERVICE_STOPPED);

    EXPECT_EQ(manager.unInstallService(), 0);
    EXPECT_EQ(manager.getLocalServiceStatus(), SERVICE_NOT_INSTALLED);
    EXPECT_FALSE(QFileInfo::exists(installedScript()));
    if (GetParam()) {
        EXPECT_FALSE(QFileInfo::exists(installedUnit()));
        EXPECT_EQ(calls("systemctl").last(), "disable " + installedUnit());
        EXPECT_EQ(readFile(sim("systemctl.enabled")), "");
    }
}

TEST_P(ServiceStateTest, StopOfAServiceThatStaysUpReadsPending)
{
    CZQToolsLinuxServiceManager manager = makeManager();
    ASSERT_EQ(manager.installService(QString()), 0);
    // The pid file names the stand-in, which is stopped before the signal
    // can end it: the pid file stays and the stop is pending.
    installProgram();
    ASSERT_EQ(manager.startService(), 0);
    const qint64 pid = waitForService();
    ASSERT_GT(pid, 0);
    kill(static_cast<pid_t>(pid), SIGSTOP);
    EXPECT_EQ(manager.stopService(), 0);
    EXPECT_EQ(manager.getLocalServiceStatus(), SERVICE_STOP_PENDING);
    kill(static_cast<pid_t>(pid), SIGCONT);
    EXPECT_TRUE(eventually([&] { return ended(pid); }));
    EXPECT_EQ(manager.getLocalServiceStatus(), SERVICE_START_PENDING);
}

// An installed file is the service's, whoever wrote it: a second install
// with a newer source keeps it.
TEST_P(ServiceStateTest, SecondInstallKeepsTheInstalledFiles)
{
    CZQToolsLinuxServiceManager manager = makeManager();
    ASSERT_EQ(manager.installService(QString()), 0);
    const QByteArray script = readFile(installedScript());
    const QByteArray unit = readFile(installedUnit());
    writeFile(setting(HostKey::ServiceScriptSourceFolder) + "oxud", "#!/bin/sh\n# newer\n");
    writeFile(setting(HostKey::ServiceScriptSourceFolder) + "oxu.service", "# newer unit\n");
    EXPECT_EQ(manager.installService(QString()), 0);
    EXPECT_EQ(readFile(installedScript()), script);
    if (GetParam()) {
        EXPECT_EQ(readFile(installedUnit()), unit);
    }
}

TEST_P(ServiceStateTest, UninstallThatCannotRemoveFails)
{
    CZQToolsLinuxServiceManager manager = makeManager();
    ASSERT_EQ(manager.installService(QString()), 0);
    sandbox->set(HostKey::RemoveCommand, "/bin/false");
    LogCapture log;
    EXPECT_EQ(manager.unInstallService(), 1);
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, GetParam() ? "OXU Failed to delete oxud and oxu.service\n"
                                                      : "OXU Failed to delete oxud\n"));
    EXPECT_EQ(manager.getLocalServiceStatus(), SERVICE_STOPPED);
}

// A service file is installed when it is present as a plain file that is
// not empty, whoever wrote it: an edited or older one (also through a link)
// reads as installed and an install keeps it byte for byte. An empty one, or
// a name that is not a plain file, reads as not installed, and the install
// puts the shipped copy in its place by a rename that leaves nothing beside
// it and writes through nothing.
TEST_P(ServiceStateTest, AServiceFileIsInstalledWhenPresentPlainAndNotEmpty)
{
    CZQToolsLinuxServiceManager manager = makeManager();
    ASSERT_EQ(manager.installService(QString()), 0);
    QStringList files{installedScript()};
    if (GetParam())
        files << installedUnit();
    const QString elsewhere = sandbox->path("elsewhere");
    struct Case {
        const char* what;
        std::function<void(const QString& file, const QByteArray& shipped)> make;
        bool installed;
    };
    const Case cases[] = {
        {"a line appended", [](const QString& f, const QByteArray& whole) { writeFile(f, whole + "# note\n"); }, true},
        {"an older version", [](const QString& f, const QByteArray& whole) { writeFile(f, whole.left(whole.size() / 2)); },
         true},
        {"a link to an edited file",
         [&](const QString& f, const QByteArray& whole) {
             writeFile(elsewhere, whole + "# linked\n");
             QFile::remove(f);
             ASSERT_TRUE(QFile::link(elsewhere, f));
         },
         true},
        {"empty", [](const QString& f, const QByteArray&) { writeFile(f, QByteArray()); }, false},
        {"an empty folder",
         [](const QString& f, const QByteArray&) {
             QFile::remove(f);
             ASSERT_TRUE(QDir().mkdir(f));
         },
         false},
        {"a pipe",
         [](const QString& f, const QByteArray&) {
             QFile::remove(f);
             ASSERT_EQ(::mkfifo(QFile::encodeName(f).constData(), 0644), 0);
         },
         false},
        {"a link to nothing",
         [&](const QString& f, const QByteArray&) {
             QFile::remove(f);
             ASSERT_TRUE(QFile::link(elsewhere + ".gone", f));
         },
         false},
    };
    for (const QString& file : files) {
        const QByteArray shipped = readFile(file);
        const QFile::Permissions mode = QFileInfo(file).permissions();
        for (const Case& c : cases) {
            SCOPED_TRACE(QFileInfo(file).fileName().toStdString() + ", " + c.what);
            c.make(file, shipped);
            const QByteArray before = c.installed ? readFile(file) : QByteArray();  // a pipe is never opened
            EXPECT_EQ(manager.getLocalServiceStatus(), c.installed ? SERVICE_STOPPED : SERVICE_NOT_INSTALLED);
            EXPECT_EQ(manager.installService(QString()), 0);
            EXPECT_EQ(manager.getLocalServiceStatus(), SERVICE_STOPPED);
            if (c.installed) {
                EXPECT_EQ(readFile(file), before);
            } else {
                EXPECT_FALSE(QFileInfo(file).isSymLink());
                EXPECT_EQ(readFile(file), shipped);
                EXPECT_EQ(QFileInfo(file).permissions(), mode);
            }
            EXPECT_FALSE(QFileInfo::exists(elsewhere + ".gone"));
            EXPECT_EQ(QDir(QFileInfo(file).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                      QStringList{QFileInfo(file).fileName()});
            QFile::remove(file);
            QFile::remove(elsewhere);
            ASSERT_EQ(manager.installService(QString()), 0);
        }
    }
    // A folder with something in it is not removed for the install.
    ASSERT_TRUE(QFile::remove(installedScript()));
    ASSERT_TRUE(QDir().mkpath(installedScript() + "/kept"));
    EXPECT_EQ(manager.getLocalServiceStatus(), SERVICE_NOT_INSTALLED);
    EXPECT_EQ(manager.installService(QString()), 1);
    EXPECT_TRUE(QFileInfo(installedScript() + "/kept").isDir());
}

INSTANTIATE_TEST_SUITE_P(Layouts, ServiceStateTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Systemd") : std::string("SysV");
                         });

TEST_F(ServiceTest, InstallFailuresCopyNothing)
{
    LogCapture log;
    CZQToolsLinuxServiceManager manager = makeManager();
    const QString source = setting(HostKey::ServiceScriptSourceFolder);

    // SysV: no init folder, so the copy fails.
    EXPECT_EQ(manager.installService(QString()), 1);
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "OXU init script name oxud copy to /etc/init.d directory failed\n"));
    // SysV: no source script.
    QDir().mkpath(setting(HostKey::SysVInitFolder));
    QFile::remove(source + "oxud");
    EXPECT_EQ(manager.installService(QString()), 1);
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "OXU init script is not present in " + source));
    EXPECT_TRUE(QDir(setting(HostKey::SysVInitFolder)).isEmpty());

    // systemd: the unit is asked for first; the script alone copies nothing.
    useSystemdLayout();
    QFile::copy(projectScript("oxud"), source + "oxud");
    QFile::remove(source + "oxu.service");
    EXPECT_EQ(manager.installService(QString()), 1);
    EXPECT_TRUE(log.has(CLogger::LOG_ERROR, "OXU service script is not present in " + source));
    EXPECT_FALSE(QFileInfo::exists(setting(HostKey::SystemdScriptFolder)));
    EXPECT_TRUE(calls("systemctl").isEmpty());

    // systemd: folders that cannot be made show as a failed copy.
    QFile::copy(projectScript("oxu.service"), source + "oxu.service");
    sandbox->set(HostKey::SystemdUnitFolder, sandbox->path("missing/parent/system/"));
    EXPECT_EQ(manager.installService(QString()), 1);
    EXPECT_TRUE(log.has(CLogger::LOG_ERROR, "OXU init script name oxud and oxu.service copy to /lib/systemd/scripts/ "
                                            "and  /usr/lib/systemd/system/ directory failed\n"));
}

TEST_F(ServiceTest, UninstallWithoutAnInstalledService)
{
    // SysV: nothing installed means nothing removed, rc links included.
    const QStringList links = CHostSettings::list(HostKey::SysVStartLinks) + CHostSettings::list(HostKey::SysVKillLinks);
    EXPECT_EQ(links.size(), 3);
    for (const QString& link : links)
        writeFile(link, "link");
    CZQToolsLinuxServiceManager manager = makeManager();
    EXPECT_EQ(manager.unInstallService(), 0);
    for (const QString& link : links)
        EXPECT_TRUE(QFileInfo::exists(link)) << qPrintable(link);

    // SysV: an installed script goes together with its links.
    writeFile(setting(HostKey::SysVInitFolder) + "oxud", "#!/bin/sh\n");
    EXPECT_EQ(manager.unInstallService(), 0);
    for (const QString& link : links)
        EXPECT_FALSE(QFileInfo::exists(link)) << qPrintable(link);
    EXPECT_FALSE(QFileInfo::exists(setting(HostKey::SysVInitFolder) + "oxud"));

    // systemd has no such shortcut: the unit is disabled all the same.
    useSystemdLayout();
    EXPECT_EQ(manager.unInstallService(), 0);
    EXPECT_EQ(calls("systemctl"), QStringList{"disable " + setting(HostKey::SystemdUnitFolder) + "oxu.service"});
}

TEST_F(ServiceTest, StartRunsTheProgramDetachedInItsFolder)
{
    LogCapture log;
    installProgram();
    CZQToolsLinuxServiceManager manager = makeManager();
    EXPECT_EQ(manager.startService(), 0);
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Start OXU service using command = [oxu /svc]\n"));
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Starting OXU service Succeeded"));
    const qint64 pid = waitForService();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(exeOf(pid), QFileInfo(program()).canonicalFilePath());
    EXPECT_EQ(readFile(QString("/proc/%1/cmdline").arg(pid)), QFile::encodeName(program()) + QByteArray("\0/svc\0", 6));
    EXPECT_EQ(QFile::symLinkTarget(QString("/proc/%1/cwd").arg(pid)),
              QDir(setting(HostKey::ServiceProgramFolder)).canonicalPath());
    // Detached: not a child of this process.
    EXPECT_NE(QString::fromLatin1(readFile(QString("/proc/%1/stat").arg(pid))).section(") ", 1).section(' ', 1, 1),
              QString::number(getpid()));
}

TEST_F(ServiceTest, StartOfAMissingProgramFails)
{
    LogCapture log;
    QDir().mkpath(setting(HostKey::SysVInitFolder));
    CZQToolsLinuxServiceManager manager = makeManager();
    ASSERT_EQ(manager.installService(QString()), 0);
    EXPECT_EQ(manager.startService(), 1);
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Starting OXU service failed"));
    EXPECT_EQ(manager.getLocalServiceStatus(), SERVICE_STOPPED);
}

TEST_F(ServiceTest, StopSignalsOnlyTheServiceOfAReadablePidFile)
{
    installProgram("/bin/sleep");
    ChildGuard foreign("sleep", {"60"});                // another program
    ChildGuard wrongArgument(program(), {"60"});        // the program, not in its service role
    ASSERT_GT(foreign.pid(), 0);
    ASSERT_GT(wrongArgument.pid(), 0);
    const qint64 dead = deadPid();
    struct Case {
        const char* what;
        QByteArray content;  // null: no pid file
        bool logged;         // the failure line with -1
    };
    const Case cases[] = {
        {"no pid file", QByteArray(), false},
        {"empty", "", false},
        {"not a number", "12ab", false},
        {"zero", "0", false},
        {"negative", "-5", false},
        {"init", "1", true},
        {"another program", QByteArray::number(foreign.pid()), true},
        {"the program without the service argument", QByteArray::number(wrongArgument.pid()), true},
        {"a process that is gone", QByteArray::number(dead), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(pidFile());
        if (!c.content.isNull())
            writePidFile(c.content);
        LogCapture log;
        CZQToolsLinuxServiceManager manager = makeManager();
        EXPECT_EQ(manager.stopService(), 1);
        EXPECT_EQ(log.has(CLogger::LOG_INFO, "Stopping OXU service failed with status = -1\n"), c.logged);
    }
    EXPECT_FALSE(ended(foreign.pid()));
    EXPECT_FALSE(ended(wrongArgument.pid()));
    // The pid file of a process that is gone is removed; the others stay.
    EXPECT_FALSE(QFileInfo::exists(pidFile()));
}

TEST_F(ServiceTest, UnreadablePidFileIsAFailure)
{
    QDir().mkpath(pidFile());  // exists, cannot be read as a file
    CZQToolsLinuxServiceManager manager = makeManager();
    EXPECT_EQ(manager.stopService(), 1);
    EXPECT_TRUE(QFileInfo(pidFile()).isDir());
}

TEST_F(ServiceTest, ServiceRunningAReplacedProgramIsStillStopped)
{
    installProgram();
    CZQToolsLinuxServiceManager manager = makeManager();
    ASSERT_EQ(manager.startService(), 0);
    const qint64 pid = waitForService();
    ASSERT_GT(pid, 0);
    installProgram();  // an update puts a new file in its place
    EXPECT_TRUE(exeOf(pid).endsWith(" (deleted)")) << qPrintable(exeOf(pid));
    EXPECT_EQ(manager.stopService(), 0);
    EXPECT_TRUE(eventually([&] { return ended(pid); }));
}

TEST_F(ServiceTest, PidFileOfAServiceThatDiedReadsStoppedAndIsRemoved)
{
    QDir().mkpath(setting(HostKey::SysVInitFolder));
    CZQToolsLinuxServiceManager manager = makeManager();
    ASSERT_EQ(manager.installService(QString()), 0);

    writePidFile(QByteArray::number(deadPid()));
    EXPECT_EQ(manager.getLocalServiceStatus(), SERVICE_STOPPED);
    EXPECT_FALSE(QFileInfo::exists(pidFile()));

    // Killed without its own clean-up: the pid file is left behind.
    installProgram();
    ASSERT_EQ(manager.startService(), 0);
    const qint64 pid = waitForService();
    ASSERT_GT(pid, 0);
    kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(eventually([&] { return ended(pid); }));
    EXPECT_TRUE(QFileInfo::exists(pidFile()));
    EXPECT_EQ(makeManager().getLocalServiceStatus(), SERVICE_STOPPED);
    EXPECT_FALSE(QFileInfo::exists(pidFile()));

    // The service puts its pid file in place whole: one without digits is
    // stale too.
    writePidFile("");
    EXPECT_EQ(makeManager().getLocalServiceStatus(), SERVICE_STOPPED);
    EXPECT_FALSE(QFileInfo::exists(pidFile()));
}

TEST_F(ServiceTest, StatusQueryReadsTheRootNamespaceBeforeTheFiles)
{
    // No processor answers here: the read's diagnosis reaches the caller.
    CZQToolsLinuxServiceManager manager = makeManager();
    EXPECT_THROW(manager.getServiceStatus(), std::runtime_error);
    EXPECT_EQ(manager.getLocalServiceStatus(), SERVICE_NOT_INSTALLED);
    // The failed channel attempt must not linger into the next tests.
    while (zqsrv::chif::initCount() > 0)
        ChifTerminate();
    zqsrv::chifsec::resetForTests();
    Kel::s_Generation = 0;
}
