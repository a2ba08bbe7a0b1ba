// The service commands of the built oxu against kelsim: register installs the
// sandboxed service and starts the real "oxu /svc", stop ends it, deregister
// removes it; version, the self-update query, credential clearing and the
// import of signing keys. No process is left running.
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace oxutest {
namespace {

// The tests run the built program one command at a time and judge it by exit code, printed text,
// files in the sandbox and members read back from kelsim. Setup lays out the service scripts and
// shortens the waits. A test that needs the processor then starts kelsim, stores credentials and
// seeds the root namespace, in that order, before its first command. Because the service outlives
// the command that started it, the tests look for it in /proc, and teardown fails the test if one
// is left.
const char* kRoot = "/redfish/v1/systems/1/zqoxu/";

class ServiceCommands : public OxuTest {
protected:
    void SetUp() override
    {
        // The base setup goes first because the lines below work on the sandbox and its host
        // settings.
        OxuTest::SetUp();
        const QString scripts = CHostSettings::text(HostKey::ServiceScriptSourceFolder);
        QDir().mkpath(scripts);
        // QFile::copy does not overwrite, so a script already in the folder fails the setup. The
        // name is appended directly, so the folder setting has to end with a slash.
        for (const char* name : {"oxud", "oxu.service"})
            ASSERT_TRUE(QFile::copy(Sandbox::sourceDir() + "/scripts/service/" + name, scripts + name));
        QDir().mkpath(CHostSettings::text(HostKey::SysVInitFolder));
        QDir().mkpath(QFileInfo(CHostSettings::text(HostKey::ServicePidFile)).path());
        sandbox->set(HostKey::ServiceStartWait, 3000);
        sandbox->set(HostKey::ServiceStopWait, 1000);
        sandbox->set(HostKey::ServiceStopPoll, 200);
        sandbox->set(HostKey::ServiceInstallWait, 10);
        // With a unit of 1 the automatic mode is due on every tick, whatever polling interval is
        // seeded.
        sandbox->set(HostKey::ServiceIntervalUnit, 1);
    }
    void TearDown() override
    {
        // This runs before the base teardown, so a leftover service is ended while the sandbox it
        // works in is still set up. ADD_FAILURE does not return, so every leftover is reported and
        // killed and the base teardown still runs.
        for (qint64 pid : programProcesses()) {
            ADD_FAILURE() << "process " << pid << " left running";
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        OxuTest::TearDown();
    }
    // Processes running the installed program, other than zombies.
    QList<qint64> programProcesses() const
    {
        QList<qint64> pids;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool ok = false;
            // Only the numeric names in /proc are processes; a name such as "self" or "sys" fails
            // the conversion and is passed over.
            const qint64 pid = entry.toLongLong(&ok);
            if (!ok)
                continue;
            QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
            // Linux adds this suffix to the link once the executable has been unlinked. Without
            // the removal, a service still running after its program file was deleted would not
            // match and would go unnoticed.
            exe.remove(QStringLiteral(" (deleted)"));
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            // The state letter stands two characters after the last closing parenthesis: in "12
            // (oxu) S 1" the parenthesis is at 7 and the S at 9. The last one is searched for
            // because the command name may itself hold parentheses or spaces. An unreadable stat
            // gives an empty letter, which counts as not a zombie.
            const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            if (exe == binary && line.mid(line.lastIndexOf(')') + 2, 1) != "Z")
                pids << pid;
        }
        return pids;
    }
    void seedRoot(QJsonObject over) { seed(kRoot, "OXU.json", over); }
    // Sends a complete document, the installed schema file with the given members laid over it,
    // rather than just the changes. It has to return void because the ASSERT macros leave it with
    // a plain return; a failed one ends this helper, not the calling test.
    void seed(const char* path, const char* file, QJsonObject over)
    {
        // The QByteArray makes this a comparison of text, not of pointers. The default folder
        // keeps the program inside the sandbox whatever the schema file names; a test that passes
        // its own folder keeps it.
        if (QByteArray(path) == kRoot && !over.contains("StagingDirectory"))
            over.insert("StagingDirectory", sandbox->path(QStringLiteral("staging")));
        QFile f(installRoot + QStringLiteral("/schemas/") + QLatin1String(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
        for (auto it = over.begin(); it != over.end(); ++it)
            doc.insert(it.key(), it.value());
        ASSERT_EQ(200, put(path, doc));
    }
    // This is the script's place in the SysV layout; the systemd layout uses another folder.
    QString installedScript() const
    {
        return CHostSettings::text(HostKey::SysVInitFolder) + CHostSettings::text(HostKey::ServiceInitScriptName);
    }
    // A missing member reads as an empty string, so a comparison with it fails rather than
    // crashes.
    QString serviceState() { return resource(kRoot).value(QStringLiteral("ServiceState")).toString(); }
};

TEST_F(ServiceCommands, RegisterStartsTheRealServiceStopEndsItDeregisterRemovesIt)
{
    startKelsim();
    storeCredentials();
    // The folder is not created here: its existence after /register shows that the command made
    // it.
    const QString staging = sandbox->path(QStringLiteral("var/tmp/oxu/staging"));
    seedRoot({{"Mode", "AutoDeploy"}, {"StagingDirectory", staging}});

    const OxuRun registered = run({QStringLiteral("/register")});
    ASSERT_TRUE(registered.finished);
    EXPECT_EQ(registered.exitCode, 0) << registered.out.constData() << qPrintable(logText().right(4000));
    // Either answer is accepted, as the start may be confirmed at once or only acknowledged. The
    // loop below settles whether the service really came up.
    EXPECT_TRUE(registered.out.contains("OXU Service started successfully") ||
                registered.out.contains("OXU Service accepted the start request successfully Check the service status "
                                        "after some time"))
        << registered.out.constData();
    EXPECT_TRUE(registered.out.endsWith("Registration successful\n")) << registered.out.constData();
    EXPECT_TRUE(QFileInfo::exists(installedScript()));
    EXPECT_TRUE(QFileInfo(staging).isDir());

    // The service writes its pid file and reports itself running.
    QElapsedTimer timer;
    timer.start();
    // Both conditions are needed, since the process exists before it has written its pid file. The
    // limit of 30000 milliseconds turns a service that never starts into a failure instead of a
    // hang.
    while (programProcesses().isEmpty() || !QFileInfo::exists(CHostSettings::text(HostKey::ServicePidFile))) {
        ASSERT_LT(timer.elapsed(), 30000) << qPrintable(logText().right(4000));
        QThread::msleep(50);
    }
    EXPECT_EQ(programProcesses().size(), 1);

    // Registering again has to be harmless: it succeeds, reports what it found and starts no
    // second service.
    const OxuRun again = run({QStringLiteral("/register")});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, QByteArray("Service already registered\nOXU Service is already running\nRegistration successful\n"));

    const OxuRun stopped = run({QStringLiteral("/stop")});
    ASSERT_TRUE(stopped.finished);
    EXPECT_EQ(stopped.exitCode, 0) << stopped.out.constData();
    EXPECT_TRUE(stopped.out.startsWith("OXU Service accepted the stop request successfully\n"
                                       "OXU Service is running; stopping it\n"))
        << stopped.out.constData();
    EXPECT_TRUE(stopped.out.endsWith("OXU Service stopped successfully\n")) << stopped.out.constData();
    // There is no polling here, unlike after the start: by the time /stop returns, the process
    // must be gone, the pid file removed and the state written.
    EXPECT_TRUE(programProcesses().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(CHostSettings::text(HostKey::ServicePidFile)));
    EXPECT_EQ(serviceState(), QStringLiteral("Stopped"));

    // A stopped service is deregistered without a stop.
    const OxuRun removed = run({QStringLiteral("/deregister")});
    EXPECT_EQ(removed.exitCode, 0) << removed.out.constData();
    EXPECT_EQ(removed.out, QByteArray("Service deregistration successful\nSuccessfully removed OXU RIS Provider\n"));
    EXPECT_FALSE(QFileInfo::exists(installedScript()));
}

// An installed init script and unit are the service's whoever wrote them:
// with a line appended to each (an administrator's note) the running service
// is started (already running), registered (the files kept byte for byte),
// stopped and deregistered. An empty script, or a name that is not a plain
// file in the unit's place, is not installed: REGISTER puts the program's
// copy there.
TEST_F(ServiceCommands, EditedServiceFilesCountAsInstalledEmptyOrNonPlainOnesAreInstalledOver)
{
    startKelsim();
    storeCredentials();
    const QString pidFile = CHostSettings::text(HostKey::ServicePidFile);
    const QString scripts = CHostSettings::text(HostKey::ServiceScriptSourceFolder);
    // The SysV layout has to come first, because the host settings changed for systemd are not put
    // back.
    for (bool systemd : {false, true}) {
        SCOPED_TRACE(systemd ? "systemd layout" : "SysV layout");
        seedRoot({{"Mode", "AutoDeploy"}});  // again after the deregister's provider removal
        const QString script =
            CHostSettings::text(systemd ? HostKey::SystemdScriptFolder : HostKey::SysVInitFolder) + "oxud";
        const QString unit = CHostSettings::text(HostKey::SystemdUnitFolder) + "oxu.service";
        QStringList files{script};
        if (systemd) {
            // The host is made to look like Red Hat 7.9, for which the test expects the script and
            // the unit in the systemd folders. This has to be in place before /register runs.
            sandbox->set(HostKey::OsName, QStringLiteral("Red Hat Linux"));
            write(sandbox->path(QStringLiteral("hosttools/vmware.out")), "Red Hat 7.9\n");
            QDir().mkpath(CHostSettings::text(HostKey::SystemdScriptFolder));
            QDir().mkpath(CHostSettings::text(HostKey::SystemdUnitFolder));
            // Another install left the script empty and a pipe in the unit's place.
            write(script, QByteArray());
            // Opening a pipe for reading blocks until a writer appears, so a program that read the
            // unit to judge it would hang here. mkfifo fails if the name is already taken.
            ASSERT_EQ(0, ::mkfifo(QFile::encodeName(unit).constData(), 0644));
            files << unit;
        } else {
            write(script, QByteArray());
        }

        const OxuRun registered = run({QStringLiteral("/register")});
        ASSERT_TRUE(registered.finished);
        EXPECT_EQ(registered.exitCode, 0) << registered.out.constData() << qPrintable(logText().right(4000));
        EXPECT_FALSE(registered.out.contains("Service already registered")) << registered.out.constData();
        for (const QString& file : files) {
            ASSERT_TRUE(QFileInfo(file).isFile()) << qPrintable(file);  // a pipe is never read
            // The source is found by file name alone, so the installed "oxud" is compared with the
            // "oxud" in the script source folder, byte for byte.
            EXPECT_EQ(read(file), read(scripts + QFileInfo(file).fileName())) << qPrintable(file);
        }
        QElapsedTimer timer;
        timer.start();
        while (programProcesses().isEmpty() || !QFileInfo::exists(pidFile)) {
            ASSERT_LT(timer.elapsed(), 30000) << qPrintable(logText().right(4000));
            QThread::msleep(50);
        }

        QMap<QString, QByteArray> edited;
        for (const QString& file : files) {
            // A line starting with # is a comment in the script and in the unit alike, so the
            // bytes change but the behaviour does not. The edit is made while the service runs,
            // and the text is kept to show later that /register left it alone.
            edited[file] = read(file) + "# checked by the administrator\n";
            write(file, edited[file]);
        }
        const OxuRun start = run({QStringLiteral("/start")});
        EXPECT_EQ(start.exitCode, 0) << start.out.constData();
        EXPECT_EQ(start.out, QByteArray("OXU Service is already running\n"));
        const OxuRun again = run({QStringLiteral("/register")});
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_EQ(again.out,
                  QByteArray("Service already registered\nOXU Service is already running\nRegistration successful\n"));
        for (const QString& file : files)
            EXPECT_EQ(read(file), edited[file]) << qPrintable(file);

        const OxuRun stopped = run({QStringLiteral("/stop")});
        EXPECT_EQ(stopped.exitCode, 0) << stopped.out.constData();
        EXPECT_TRUE(stopped.out.endsWith("OXU Service stopped successfully\n")) << stopped.out.constData();
        EXPECT_TRUE(programProcesses().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(pidFile));

        const OxuRun removed = run({QStringLiteral("/deregister")});
        EXPECT_EQ(removed.exitCode, 0) << removed.out.constData();
        EXPECT_TRUE(removed.out.startsWith("Service deregistration successful\n")) << removed.out.constData();
        // Edited files are removed too: differing from the program's own copy does not protect
        // them.
        for (const QString& file : files)
            EXPECT_FALSE(QFileInfo::exists(file)) << qPrintable(file);
    }
}

TEST_F(ServiceCommands, RegisterInTheOnDemandModeOnlyPreparesTheStagingFolder)
{
    startKelsim();
    storeCredentials();
    const QString staging = sandbox->path(QStringLiteral("var/tmp/oxu/stage-here"));
    seedRoot({{"Mode", "onDemand"}, {"StagingDirectory", staging}});
    const OxuRun r = run({QStringLiteral("/register")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QByteArray("Registration successful\n"));
    EXPECT_FALSE(QFileInfo::exists(installedScript()));
    EXPECT_TRUE(QFileInfo(staging).isDir());
    // Qt keeps the permissions of each class in one hex digit, group in 0x0070 and others in
    // 0x0007. Mode 0700 leaves 0 under the mask, while 0755 would leave 0x0055.
    EXPECT_EQ(QFileInfo(staging).permissions() & 0x0077, 0);  // others and group: nothing

    // START and STOP are refused in this mode; DEREGISTER of no service succeeds.
    const OxuRun start = run({QStringLiteral("/start")});
    EXPECT_EQ(start.exitCode, 1);
    EXPECT_EQ(start.out, QByteArray("This operation is not allowed as the mode is onDemand\n"));
    const OxuRun stop = run({QStringLiteral("/stop")});
    EXPECT_EQ(stop.exitCode, 1);
    // For /start the refusal is the whole output; here only its end is fixed, so text before it is
    // allowed.
    EXPECT_TRUE(stop.out.endsWith("This operation is not allowed as the mode is onDemand\n")) << stop.out.constData();
    const OxuRun deregistered = run({QStringLiteral("/deregister")});
    EXPECT_EQ(deregistered.exitCode, 0) << deregistered.out.constData();
    EXPECT_TRUE(deregistered.out.startsWith("Service deregistration successful\n")) << deregistered.out.constData();
}

TEST_F(ServiceCommands, VersionSelfUpdateQueryAndCredentialClearing)
{
    // These run before kelsim is started or credentials are stored, so the version must be
    // available without either. The second case shows that the argument's letter case does not
    // matter.
    struct Case {
        QStringList args;
        QByteArray out;
    } cases[] = {
        {{"/version", "short"}, "2.5.0.0 \"83\"\n"},
        {{"/version", "SHORT"}, "2.5.0.0 \"83\"\n"},
    };
    for (const Case& c : cases) {
        const OxuRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.out);
    }
    const OxuRun full = run({QStringLiteral("/version")});
    EXPECT_EQ(full.exitCode, 0);
    EXPECT_TRUE(full.out.endsWith("\nOxuline version 2.5.0.0 \"83\"\n")) << full.out.constData();
    // Two line ends mean that exactly one line stands above the version line.
    EXPECT_EQ(full.out.count('\n'), 2);

    startKelsim();
    storeCredentials();
    for (bool selfUpdate : {false, true}) {
        seedRoot({{"IsSelfUpdate", selfUpdate}});
        const OxuRun r = run({QStringLiteral("/isselfupdate")});
        // The exit code is 1 for both answers, so a caller has to read the text to tell them
        // apart.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, QByteArray(selfUpdate ? "yes\n" : "no\n")) << qPrintable(logText().right(3000));
    }
    const OxuRun cleared = run({QStringLiteral("/clearkelcreds")});
    EXPECT_EQ(cleared.exitCode, 0);
    EXPECT_EQ(cleared.out, QByteArray("Removed Kel credentials from database.\n"));
    // The processor can no longer be reached with them.
    const OxuRun after = run({QStringLiteral("/isselfupdate")});
    EXPECT_EQ(after.exitCode, 1);
    EXPECT_NE(after.out, QByteArray("no\n"));
}

#ifdef OXU_TEST_TRUST_DIR
TEST_F(ServiceCommands, ImportKeysTakesTheKeysOfAnArchiveAndIsRefusedWhileInstalling)
{
    startKelsim();
    storeCredentials();
    // The extra signing key of the test trust set, packed as an administrator would.
    QString keyFile;
    // If several keys match, the last one listed is used; if none does, the name stays empty and
    // the assertion below stops the test.
    for (const QFileInfo& f : QDir(QStringLiteral(OXU_TEST_TRUST_DIR) + "/components/extra").entryInfoList({"*.pub"}))
        keyFile = f.filePath();
    ASSERT_FALSE(keyFile.isEmpty());
    const QString folder = sandbox->path(QStringLiteral("newkeys"));
    QDir().mkpath(folder);
    QProcess tar;
    // The -C option makes tar enter the key's folder first, so the archive holds the bare file
    // name without its path.
    tar.start(QStringLiteral("tar"), {"-czf", folder + "/keys.tar.gz", "-C", QFileInfo(keyFile).path(),
                                      QFileInfo(keyFile).fileName()});
    ASSERT_TRUE(tar.waitForFinished(30000));
    ASSERT_EQ(tar.exitCode(), 0);

    const OxuRun imported = run({QStringLiteral("/importkeys"), "dir=" + folder});
    EXPECT_EQ(imported.exitCode, 0) << qPrintable(logText().right(4000));
    EXPECT_TRUE(imported.out.endsWith("The Import of the public keys has been successfully done.\n"))
        << imported.out.constData();
    // The key is in the (sandboxed) keyring, and its package is the one entry
    // recorded: the key file did not exist before.
    QProcess query;
    query.start(CHostSettings::text(HostKey::RpmCommand), {"-q", "gpg-pubkey"});
    ASSERT_TRUE(query.waitForFinished(30000));
    const QByteArray installed = query.readAllStandardOutput().trimmed();
    // rpm names an imported key gpg-pubkey, then its id in lower case, then a release. The key
    // file must therefore be named after the id: ABCD1234.pub would give "gpg-pubkey-abcd1234-".
    EXPECT_TRUE(installed.startsWith("gpg-pubkey-" + QFileInfo(keyFile).baseName().toLower().toLatin1() + "-"))
        << installed.constData();
    QFile gpg(CHostSettings::text(HostKey::GpgKeyFile));
    ASSERT_TRUE(gpg.open(QIODevice::ReadOnly));
    // The recorded entry is the package name followed by a semicolon, so a second entry or a
    // repeated one would break the equality.
    EXPECT_EQ(gpg.readAll(), installed + ";");
    gpg.close();
    // Counts the import calls in the log of the sandbox's rpm; -1 marks a log that could not be
    // opened, as distinct from one without imports.
    const auto imports = [this]() {
        QFile log(sandbox->path(QStringLiteral("hosttools/rpm.log")));
        return log.open(QIODevice::ReadOnly) ? log.readAll().count("--import") : -1;
    };
    // Taken after the first import, so that only calls made by the repeated command could change
    // the count.
    const int importsBefore = imports();

    // Nothing new: still a success, and nothing imported.
    const OxuRun again = run({QStringLiteral("/importkeys"), "dir=" + folder});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.out.endsWith("The Import of the public keys has been successfully done.\n"));
    EXPECT_EQ(imports(), importsBefore);

    // This comes last because the status blocks further imports. The command and folder are the
    // ones that just succeeded, which leaves the status as the reason for the refusal.
    seed("/redfish/v1/systems/1/zqoxu/settings/", "OXUSettings_Mk10.json", {{"RequestStatus", "installing"}});
    const OxuRun refused = run({QStringLiteral("/importkeys"), "dir=" + folder});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.out.endsWith("The Import of public keys has failed since the status is Installing.\n"
                                     "The Import of public keys has failed. The command was not structured correctly.\n"))
        << refused.out.constData();
}
#endif

}  // namespace
}  // namespace oxutest
