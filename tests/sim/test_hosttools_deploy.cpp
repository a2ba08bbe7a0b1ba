// The host-tool stand-ins of the deploy road: the esxcli boot time, reboot and
// maintenance mode, and chattr; what the activate, verify and deploy-finish
// tests rely on them to answer.
#include "common/src/childprocess.h"
#include "common/src/global.h"
#include "tests/common/hosttools_util.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using oxutest::HostToolsTest;
using oxutest::readFile;
using oxutest::writeFile;

namespace {

struct Ran {
    int status = -1;
    QByteArray output;
};

// Anything but a normal exit gives -1, so a program that could not start or ran out of time is
// never taken for one that answered with an exit code.
Ran run(const QString& program, const QStringList& args)
{
    CChildProcess::Options o;
    o.program = QFile::encodeName(program);
    for (const QString& a : args)
        o.args << QFile::encodeName(a);
    o.error = CChildProcess::Output::Merge;
    o.timeoutMs = 60000;
    const CChildProcess::Result r = CChildProcess::run(o);
    return Ran{r.started && r.finished && r.exitedNormally() ? r.exitCode() : -1, r.output};
}

const QStringList kReboot{"system", "shutdown", "reboot"};

}  // namespace

// The work folder is a global of the whole process, so this fixture borrows it for one test and
// hands it back afterwards.
class DeployToolsStandInTest : public HostToolsTest {
protected:
    void SetUp() override
    {
        // The base comes first because the lines below already need its sandbox.
        HostToolsTest::SetUp();
        // The boot-time query leaves its output in the work folder.
        m_savedWorkFolder = CGlobal::g_engineTmpDir;
        QDir().mkpath(sandbox->path("work"));
        CGlobal::g_engineTmpDir = QDir(sandbox->path("work"));
    }
    void TearDown() override
    {
        CGlobal::g_engineTmpDir = m_savedWorkFolder;
        HostToolsTest::TearDown();
    }
    QDir m_savedWorkFolder;
    QString esxcli() const { return CHostSettings::text(HostKey::EsxcliCommand); }
    // The arguments of the last reboot as the stand-in received them.
    QStringList rebootArgs() const
    {
        QStringList out;
        // Each argument ends with a zero byte, so "-d", "10" splits into "-d", "10" and an empty
        // tail, which is dropped. An empty reason survives: "-r" and "" split into "-r", "", ""
        // and lose only the tail. Splitting always gives at least one piece, so there is one to
        // remove.
        const QByteArray raw = readFile(sim("reboot.argv"));
        for (const QByteArray& a : raw.split('\0'))
            out << QString::fromUtf8(a);
        out.removeLast();  // after the last terminator
        return out;
    }
    void setBootTime(qint64 secondsSinceEpoch) { answer("boottime", QByteArray::number(secondsSinceEpoch) + "\n"); }
};

TEST_F(DeployToolsStandInTest, BootTimeStaysPutWhileATestRunsAndMovesWhenTheSandboxSays)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    setBootTime(now - 3600);
    QDateTime boot;
    ASSERT_TRUE(CGlobal::getLastBootTime(boot));
    // One second of slack, because the clock is read at different moments here and in the query.
    EXPECT_LE(qAbs(boot.toSecsSinceEpoch() - (now - 3600)), 1);
    // Asked again later, the boot time is the same (a fixed uptime would let it creep).
    CGlobal::sleep(1100);
    QDateTime again;
    ASSERT_TRUE(CGlobal::getLastBootTime(again));
    EXPECT_LE(qAbs(again.toSecsSinceEpoch() - boot.toSecsSinceEpoch()), 1);

    // The simulated reboot: the boot time moves past the stored one.
    setBootTime(now - 60);
    ASSERT_TRUE(CGlobal::getLastBootTime(again));
    // The boot time goes from 3600 to 60 seconds before now, a jump of 3540 seconds, far above the
    // margin of 5.
    EXPECT_GT(again.toSecsSinceEpoch(), boot.toSecsSinceEpoch() + 5);

    // A fixed uptime is still answered first.
    answer("uptime", "7000000");
    // The uptime of 7000000 is in microseconds, so 7 seconds. The query happens between the two
    // clock readings: the first can be at most 7 seconds after the boot time and the second at
    // least 7, each with one second for rounding.
    const QDateTime before = QDateTime::currentDateTime();
    ASSERT_TRUE(CGlobal::getLastBootTime(again));
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_LE(again.secsTo(before), 7 + 1);
    EXPECT_GE(again.secsTo(after), 7 - 1);
    // As long as this reply exists it is answered first, and the boot times below would never be
    // looked at.
    QFile::remove(sim("uptime"));

    const struct {
        const char* content;
        int status;
        const char* output;
    } cases[] = {
        {"not a time", 1, ""},
        {"", 1, ""},
        // A boot time in the future is no negative uptime.
        {"99999999999", 0, "0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        answer("boottime", c.content);
        const Ran r = run(esxcli(), {"system", "stats", "uptime", "get"});
        EXPECT_EQ(r.status, c.status);
        // For a refused boot time only the status is checked, not the wording.
        if (c.status == 0) {
            EXPECT_EQ(r.output, QByteArray(c.output));
        }
    }
}

TEST_F(DeployToolsStandInTest, RebootTakesTheReasonAsOneArgumentAndRefusesMalformedCalls)
{
    // The quotes, the semicolon and the $(now) would be altered or run by a shell, so this text
    // shows whether the reason arrives untouched.
    const QString reason = QStringLiteral("Update \"2026.12\"; reboot $(now) & 'soon'");
    const struct {
        QStringList args;
        int status;
        const char* says;
    } cases[] = {
        {{"-d", "10", "-r", reason}, 0, ""},
        {{"--delay=10", "--reason=planned"}, 0, ""},
        {{"-r", ""}, 0, ""},  // an empty reason is still a reason
        {{"-d", "10"}, 1, "a reason (-r) is required"},
        {{"-d", "10", "-r"}, 1, "-r needs a value"},
        {{"-d", "ten", "-r", "x"}, 1, "is not a number of seconds"},
        // A reason split into words is caught.
        {{"-d", "10", "-r", "Update", "done"}, 1, "unexpected argument 'done'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join('|').toStdString());
        const Ran r = run(esxcli(), kReboot + c.args);
        EXPECT_EQ(r.status, c.status) << r.output.constData();
        // Rows without a message hold an empty text, which every output contains.
        EXPECT_TRUE(r.output.contains(c.says)) << r.output.constData();
        // This holds for the refused rows as well: the arguments are recorded even when the call
        // fails.
        EXPECT_EQ(rebootArgs(), c.args);
    }
    // This record joins the arguments with spaces and loses where each one ends, which is why
    // rebootArgs() is needed beside it.
    EXPECT_EQ(calls("esxcli").value(0), "system shutdown reboot -d 10 -r " + reason);

    // The host's refusal comes from the sandbox.
    answer("reboot.status", "1");
    Ran r = run(esxcli(), kReboot + QStringList{"-d", "10", "-r", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.output.contains("maintenance mode")) << r.output.constData();
    // The refusal set above is still in force; this reply only replaces its text.
    answer("reboot.out", "Host is busy\n");
    r = run(esxcli(), kReboot + QStringList{"-d", "10", "-r", "x"});
    EXPECT_EQ(r.output, QByteArray("Host is busy\n"));
}

// The steps form one sequence, each "get" showing what the "set" before it left. The last one
// still reads Enabled after two refused calls, so a refused "set" leaves the mode alone.
TEST_F(DeployToolsStandInTest, MaintenanceModeIsDisabledUntilSetAndEveryCallIsRecorded)
{
    const struct {
        QStringList args;
        int status;
        const char* output;
    } steps[] = {
        {{"get"}, 0, "Disabled\n"},
        {{"set", "-e", "true"}, 0, ""},
        {{"get"}, 0, "Enabled\n"},
        {{"set", "--enable=false"}, 0, ""},
        {{"get"}, 0, "Disabled\n"},
        {{"set", "--enable", "yes", "-t", "30"}, 0, ""},
        {{"get"}, 0, "Enabled\n"},
        {{"set"}, 1, "Error: Missing required parameter -e|--enable\n"},
        {{"set", "-e", "maybe"}, 1, "Error: Missing required parameter -e|--enable\n"},
        {{"get"}, 0, "Enabled\n"},
    };
    QStringList expected;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.args.join(' ').toStdString());
        const Ran r = run(esxcli(), QStringList{"system", "maintenanceMode"} + s.args);
        EXPECT_EQ(r.status, s.status);
        EXPECT_EQ(r.output, QByteArray(s.output));
        expected << ("system maintenanceMode " + s.args.join(' '));
    }
    EXPECT_EQ(calls("esxcli"), expected);
}

TEST_F(DeployToolsStandInTest, ChattrIsTheSettingsToolAndChecksWhatItIsGiven)
{
    EXPECT_EQ(CHostSettings::info(HostKey::ChattrCommand).defaultValue.toString(), QStringLiteral("chattr"));
    const QString chattr = CHostSettings::text(HostKey::ChattrCommand);
    EXPECT_EQ(chattr, oxutest::Sandbox::sourceDir() + "/sim/hosttools/chattr");

    const QString old = sandbox->path("opt/zq/zqoxu/stagingdirectory");
    // Creates the parent folder too, so both paths used by the accepted rows exist.
    QDir().mkpath(old + "/x64");
    const struct {
        QStringList args;
        int status;
        const char* says;
    } cases[] = {
        {{"-R", "-i", old}, 0, ""},
        {{"+i", old + "/x64"}, 0, ""},
        {{"-R", "-i", sandbox->path("none")}, 1, "No such file or directory while trying to stat"},
        {{"-R", old}, 1, "Usage: chattr"},
        {{"-R", "-i"}, 1, "Usage: chattr"},
        {{"-R", "-q", old}, 1, "Usage: chattr"},
    };
    QStringList expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Ran r = run(chattr, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.output.contains(c.says)) << r.output.constData();
        expected << c.args.join(' ');
    }
    EXPECT_EQ(calls("chattr"), expected);

    // The call below is the first row's, which gave 0; only this reply makes it fail.
    answer("chattr.status", "1");
    EXPECT_EQ(run(chattr, {"-R", "-i", old}).status, 1);
}

TEST_F(DeployToolsStandInTest, FilesOfANewInstallationLieInTheSandbox)
{
    const struct {
        HostKey key;
        const char* hostPath;
    } cases[] = {
        {HostKey::RecoveryMarkerFile, "/usr/local/oxu/oxu_recovery.dat"},
        {HostKey::BackupConfigFile, "/usr/local/oxu/oxu_cfg_bkp.dat"},
        {HostKey::UserConfigFile, "/usr/local/oxu/oxu_cfg.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostPath);
        EXPECT_EQ(CHostSettings::info(c.key).defaultValue.toString(), QLatin1String(c.hostPath));
        const QString path = CHostSettings::text(c.key);
        // The default names a real host path, and the effective setting must be that path moved
        // into the sandbox.
        EXPECT_EQ(path, sandbox->sandboxed(QLatin1String(c.hostPath)));
        // Its folder is there, so a test places the file with one write.
        EXPECT_TRUE(QFileInfo(QFileInfo(path).path()).isDir());
        // A new installation has none of these files, so a test that needs one must write it.
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}
