// The installed service files: the init script run against the stand-in
// service, the unit checked by systemd's own verifier.
#include "common/src/childprocess.h"
#include "tests/src/service/service_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

using oxutest::ChildGuard;
using oxutest::ServiceTest;
using oxutest::readFile;
using oxutest::writeFile;

namespace {

// Runs the init script through sh and checks the exit status and message of its verbs, together
// with the process and pid file it leaves. The script tests share state through the sandbox: host
// settings, the program file and the pid file, so the steps inside a test build on each other and
// their order matters. Two further tests compare the script's and the unit's own values with the
// host settings table, which keeps the three in step, and the last one also hands the unit to
// systemd-analyze when a recent enough one is present.
struct ToolRun {
    // Stays -1 when the tool did not start, ran out of time or was ended by a signal, so it
    // matches no real exit code.
    int status = -1;
    QString output;
};

ToolRun runTool(const QByteArray& program, const QList<QByteArray>& args)
{
    CChildProcess::Options o;
    o.program = program;
    o.args = args;
    o.error = CChildProcess::Output::Merge;
    o.timeoutMs = 60000;
    const CChildProcess::Result r = CChildProcess::run(o);
    ToolRun run;
    if (r.started && r.finished && r.exitedNormally())
        run.status = r.exitCode();
    // Trimming drops the final newline, which lets the tests compare whole messages without it.
    run.output = QString::fromLocal8Bit(r.output).trimmed();
    return run;
}

}  // namespace

class InitScriptTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        installProgram();
        sandbox->set(HostKey::ServiceStartWait, 5000);
        sandbox->set(HostKey::ServiceStopLimit, 5000);
    }
    // The script as installed, with the sandbox's host settings (inherited).
    static ToolRun oxud(const char* verb)
    {
        return runTool("sh", {QFile::encodeName(projectScript("oxud")), verb});
    }
};

TEST_F(InitScriptTest, StartStatusRestartStop)
{
    ToolRun r = oxud("status");
    // The codes follow the LSB convention for init scripts: status gives 0 for running, 1 for dead
    // with a pid file left and 3 for not running; other verbs give 2 for a bad argument and 5 for
    // a program that is not installed.
    EXPECT_EQ(r.status, 3) << qPrintable(r.output);
    EXPECT_EQ(r.output, "OXU service is not running");

    r = oxud("start");
    EXPECT_EQ(r.status, 0) << qPrintable(r.output);
    const qint64 first = pidInFile();
    ASSERT_GT(first, 0);
    EXPECT_EQ(r.output, QString("OXU service started (pid %1)").arg(first));
    EXPECT_EQ(exeOf(first), QFileInfo(program()).canonicalFilePath());
    // The kernel ends each argument with a NUL. The explicit length 6 covers a NUL, the four
    // characters of /svc and the last NUL; without it the literal would end at its first byte.
    EXPECT_EQ(readFile(QString("/proc/%1/cmdline").arg(first)), QFile::encodeName(program()) + QByteArray("\0/svc\0", 6));
    EXPECT_EQ(QFile::symLinkTarget(QString("/proc/%1/cwd").arg(first)),
              QFileInfo(setting(HostKey::ServiceProgramFolder)).canonicalFilePath());
    // Its own session: a terminal the script was started from does not reach it.
    EXPECT_EQ(QString::fromLatin1(readFile(QString("/proc/%1/stat").arg(first))).section(") ", 1).section(' ', 3, 3),
              QString::number(first));

    r = oxud("status");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, QString("OXU service is running (pid %1)").arg(first));
    r = oxud("start");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, QString("OXU service is already running (pid %1)").arg(first));

    r = oxud("restart");
    EXPECT_EQ(r.status, 0) << qPrintable(r.output);
    const qint64 second = pidInFile();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(ended(first));

    r = oxud("stop");
    EXPECT_EQ(r.status, 0) << qPrintable(r.output);
    EXPECT_EQ(r.output, "OXU service stopped");
    EXPECT_TRUE(ended(second));
    EXPECT_FALSE(QFileInfo::exists(pidFile()));  // removed by the service itself

    r = oxud("stop");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "OXU service is not running");
    EXPECT_EQ(oxud("bogus").status, 2);
}

TEST_F(InitScriptTest, StartFailures)
{
    QFile::remove(program());
    ToolRun r = oxud("start");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.output, "OXU service program " + program() + " is not installed");

    installProgram("/bin/false");  // ends at once, no pid file
    r = oxud("start");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "OXU service failed to start");
}

TEST_F(InitScriptTest, LeftoverPidFiles)
{
    // Left by a service that died: reported, replaced by a start, removed by a stop.
    writePidFile(QByteArray::number(deadPid()));
    ToolRun r = oxud("status");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "OXU service is not running but its pid file " + pidFile() + " exists");
    r = oxud("stop");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(QFileInfo::exists(pidFile()));
    writePidFile(QByteArray::number(deadPid()));
    r = oxud("start");
    EXPECT_EQ(r.status, 0) << qPrintable(r.output);
    EXPECT_TRUE(r.output.startsWith("OXU service started"));

    // Naming a live process that is not the service: never signalled.
    r = oxud("stop");
    // The service must be gone before its pid file is overwritten below, since a stop finds the
    // process through that file.
    ASSERT_EQ(r.status, 0);
    ChildGuard foreign("sleep", {"60"});
    writePidFile(QByteArray::number(foreign.pid()));
    r = oxud("stop");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, QString("Process %1 of %2 is not the OXU service; not signalled").arg(foreign.pid()).arg(pidFile()));
    EXPECT_FALSE(ended(foreign.pid()));
    EXPECT_EQ(oxud("status").status, 1);
    // Nor is a pid file without an id.
    writePidFile("x1");
    EXPECT_EQ(oxud("stop").status, 1);
}

TEST_F(InitScriptTest, StopThatOutlastsTheWaitFails)
{
    sandbox->set(HostKey::ServiceStopLimit, 300);
    ASSERT_EQ(oxud("start").status, 0);
    const qint64 pid = pidInFile();
    // A stopped process cannot act on the stop signal, which stays pending, so the script's
    // shortened wait runs out.
    kill(static_cast<pid_t>(pid), SIGSTOP);  // busy in a long tick
    ToolRun r = oxud("stop");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, QString("OXU service is still finishing its current operation (pid %1)").arg(pid));
    kill(static_cast<pid_t>(pid), SIGCONT);  // the signal it got ends it now
    EXPECT_TRUE(eventually([&] { return ended(pid); }));
}

TEST_F(ServiceTest, InitScriptDefaultsAreTheHostSettingsDefaults)
{
    // Without a host.ini the script falls back to its own defaults; they must
    // be the program's, or the two would look for different pid files.
    const QString script = QString::fromUtf8(readFile(projectScript("oxud")));
    // Matches $(setting group key default) and captures the three parts. The default runs up to
    // the first closing parenthesis, so one that contains a parenthesis would be cut short.
    const QRegularExpression use(QStringLiteral("\\$\\(setting (\\w+) (\\w+) ([^)]*)\\)"));
    int seen = 0;
    for (QRegularExpressionMatchIterator it = use.globalMatch(script); it.hasNext(); ++seen) {
        const QRegularExpressionMatch m = it.next();
        SCOPED_TRACE(m.captured(0).toStdString());
        bool found = false;
        for (const HostSettingInfo& info : CHostSettings::all()) {
            if (m.captured(1) == QLatin1String(info.group) && m.captured(2) == QLatin1String(info.key)) {
                found = true;
                EXPECT_EQ(m.captured(3), info.defaultValue.toString());
            }
        }
        EXPECT_TRUE(found);
    }
    // Guards against a pattern that matches nothing, which would let the loop pass without a
    // check. A setting added to or dropped from the script needs this count changed.
    EXPECT_EQ(seen, 6);
}

TEST_F(ServiceTest, UnitStartsAndStopsTheServiceAsTheSettingsSay)
{
    const QString unit = QString::fromUtf8(readFile(projectScript("oxu.service")));
    // Multiline mode lets ^ and $ match at each line of the unit. The first line for the key wins,
    // and a missing key gives an empty string.
    auto value = [&](const char* key) {
        const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(key), QRegularExpression::MultilineOption);
        return line.match(unit).captured(1);
    };
    auto defaultOf = [](HostKey key) { return CHostSettings::info(key).defaultValue.toString(); };
    EXPECT_EQ(value("ExecStart"), defaultOf(HostKey::ServiceProgramFolder) + defaultOf(HostKey::ServiceProgramName) + " "
                                      + defaultOf(HostKey::ServiceArgument));
    // The folder setting ends in a slash and the unit's path does not, so one is added before
    // comparing.
    EXPECT_EQ(value("WorkingDirectory") + "/", defaultOf(HostKey::ServiceProgramFolder));
    EXPECT_EQ(value("PIDFile"), defaultOf(HostKey::ServicePidFile));
    EXPECT_EQ(value("KillSignal"), "SIGUSR1");
    EXPECT_EQ(value("Restart"), "on-failure");

    // systemd's verifier, on a copy of the install inside the sandbox.
    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed; the unit is not verified";
    const ToolRun version = runTool(QFile::encodeName(analyze), {"--version"});
    // The second word of a line such as "systemd 252 (252.4)" is the release, 252. A word that is
    // not a plain number gives 0 and so skips the verification.
    const int release = version.output.section(' ', 1, 1).toInt();
    if (release < 250)
        GTEST_SKIP() << "systemd-analyze " << release << " cannot verify inside a folder; the unit is not verified";
    const QString root = sandbox->path("verify");
    writeFile(root + "/usr/lib/systemd/system/oxu.service", unit.toUtf8());
    // Limits the verdict to the unit named here, so problems in units it depends on do not count.
    const QList<QByteArray> args{"verify", "--recursive-errors=no", QFile::encodeName("--root=" + root),
                                 "/usr/lib/systemd/system/oxu.service"};
    // Without the program the unit cannot start: the verifier does look.
    ToolRun r = runTool(QFile::encodeName(analyze), args);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.output.contains("/opt/oxu/bin/oxu")) << qPrintable(r.output);

    writeFile(root + "/opt/oxu/bin/oxu", "#!/bin/sh\n");
    // The verifier checks that the file is executable but does not run it, so a script with no
    // commands will do.
    QFile(root + "/opt/oxu/bin/oxu").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    r = runTool(QFile::encodeName(analyze), args);
    EXPECT_EQ(r.status, 0) << qPrintable(r.output);
    EXPECT_FALSE(r.output.contains("ignoring")) << qPrintable(r.output);  // an unknown or invalid setting
}
