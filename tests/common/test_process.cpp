/*
 * Runs real child processes through CGlobal's shell and program helpers and checks their exit
 * codes, output, log entries and what they leave behind. Children write their process ids into
 * sandbox files, so that a test can look them up in /proc and see that a timeout killed them.
 * Loops that compare exact log entries open a LogCapture of their own for each case and delete its
 * file afterwards. The tests need a POSIX shell and Linux's /proc.
 */
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "tests/support/log_capture.h"
#include "tests/common/stdout_capture.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/types.h>
#include <unistd.h>

using oxutest::LogCapture;
using oxutest::SandboxTest;

namespace {

// A missing file and an empty one look the same to the caller, which is what the polling helpers
// below need.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// No live process has this id (a zombie waiting for init counts as gone).
bool goneNow(qint64 pid)
{
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return true;
    // The program name stands in parentheses and may itself contain a space or ')', so only the
    // last ')' ends it. In "42 (sh) S 1" it is at index 6 and the state letter at 8.
    const int close = stat.lastIndexOf(')');
    // Text that cannot be parsed gives '?', which counts as a live process, so a doubtful case
    // cannot pass as a successful kill.
    const char state = close > 0 && close + 2 < stat.size() ? stat.at(close + 2) : '?';
    return state == 'Z' || state == 'X';
}

// The same, allowing a few seconds at most, since a kill takes effect a
// moment after it is sent.
bool gone(qint64 pid)
{
    QElapsedTimer clock;
    clock.start();
    while (!goneNow(pid)) {
        if (clock.elapsed() > 5000)
            return false;
        ::usleep(10000);
    }
    return true;
}

// Waits (briefly) for a file that a child writes and returns its trimmed content.
QByteArray waitForFile(const QString& path)
{
    // After five seconds the result is an empty array, so a child that never writes leads to a
    // failed comparison and not to a hang.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        const QByteArray content = readAll(path).trimmed();
        if (!content.isEmpty() && readAll(path).endsWith('\n'))
            return content;
        ::usleep(10000);
    }
    return QByteArray();
}

// Gives each test a sandbox and a log capture whose file lies inside it. The capture is therefore
// made after the sandbox and closed before the sandbox goes.
class ProcessTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        capture = std::make_unique<LogCapture>(sandbox->path(QStringLiteral("process.log")));
    }
    void TearDown() override
    {
        capture.reset();
        SandboxTest::TearDown();
    }
    QString file(const QString& name) const { return sandbox->path(name); }
    // A shell line may name sandbox files the test made itself.
    QString quoted(const QString& path) const { return QLatin1Char('\'') + path + QLatin1Char('\''); }

    // While a test has a LogCapture of its own, entries go to that one and not to this, as
    // SystemCommandStatusMapping shows by finding this one empty at its end.
    std::unique_ptr<LogCapture> capture;
};

}  // namespace

TEST_F(ProcessTest, SystemCommandStatusMapping)
{
    // raw is the wait status as logged, result what the call returns. An exit code sits in the
    // high byte, so exit 3 is logged as 3 * 256 = 768; a signal sits in the low bits, so 9 stays
    // 9. A caller cannot tell "exit 9" from a kill by signal 9. For an unknown program the shell
    // itself exits with 127, logged as 32512.
    const struct {
        const char* command;
        int result;
        int raw;
    } cases[] = {
        {"exit 0", 0, 0},
        {"exit 3", 3, 768},
        {"exit 255", 255, 65280},
        {"kill -9 $$", 9, 9},
        {"kill -15 $$", 15, 15},
        {"no_such_program_for_oxu_tests 2>/dev/null", 127, 32512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Made anew for every command, so the exact comparison below sees the entries of that
        // command only.
        LogCapture log(file(QStringLiteral("status.log")));
        EXPECT_EQ(CGlobal::executeSystemCommand(QString::fromLatin1(c.command), true), c.result);
        EXPECT_EQ(log.entries(),
                  (QStringList{QStringLiteral("[INFO] System command completed with return code (%1)").arg(c.raw),
                               QStringLiteral("[INFO] The operation return code is : (%1)").arg(c.result)}));
        QFile::remove(file(QStringLiteral("status.log")));
    }
    EXPECT_EQ(CGlobal::executeSystemCommand(QStringLiteral("exit 4"), false), 4);
    EXPECT_TRUE(capture->entries().isEmpty()) << "nothing logged without log";
}

TEST_F(ProcessTest, SystemCommandLineIsLatin1)
{
    const QString out = file(QStringLiteral("latin1.txt"));
    // The two characters are U+00E9, which becomes the single byte E9, and U+20AC, which Latin-1
    // lacks and which turns into '?'. A command with such characters does not reach the shell as
    // it was written.
    EXPECT_EQ(CGlobal::executeSystemCommand(QString::fromUtf8("printf '%s' '\xc3\xa9\xe2\x82\xac' > ") + quoted(out), false), 0);
    EXPECT_EQ(readAll(out), QByteArray("\xe9?"));
}

TEST_F(ProcessTest, SystemCommandOverItsLimitIsKilledWithItsChildren)
{
    sandbox->set(HostKey::SystemCommandTimeout, 300);
    const QString shellPid = file(QStringLiteral("shell.pid"));
    const QString childPid = file(QStringLiteral("child.pid"));
    // The shell notes its own id and that of a background child, then waits, so both are alive
    // when the limit of 300 ms passes. The sleep of 30 seconds is longer than gone() is willing to
    // wait, so a child that has vanished was killed and did not just finish.
    const QString line = QStringLiteral("echo $$ > %1; sleep 30 & echo $! > %2; wait").arg(quoted(shellPid), quoted(childPid));
    // 9 is the number of the kill signal, mapped as for any command that a signal ends.
    EXPECT_EQ(CGlobal::executeSystemCommand(line, true), 9);
    const qint64 shell = readAll(shellPid).trimmed().toLongLong();
    const qint64 child = readAll(childPid).trimmed().toLongLong();
    // An id that was never written reads as 0, and /proc has no entry for 0. gone() would then
    // report success without having checked anything.
    ASSERT_GT(shell, 0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(gone(shell));
    EXPECT_TRUE(gone(child));
    const QStringList entries = capture->entries();
    ASSERT_EQ(entries.size(), 3);
    // The limit is reported first, with the command and the time allowed; the usual entries about
    // the return code follow.
    EXPECT_TRUE(entries[0].startsWith(QStringLiteral("[ERROR] The command echo $$")) && entries[0].contains("within 300 ms"));
    EXPECT_EQ(entries[2], QStringLiteral("[INFO] The operation return code is : (9)"));
}

TEST_F(ProcessTest, ProgramWithArgumentsTakesNoShellSyntax)
{
    QByteArray output;
    // Holds a command separator, two forms of command substitution and a pipe. If a shell read it,
    // the file "pwned" would appear.
    const QString hostile = QStringLiteral("a;b $(touch %1) `touch %1` | x").arg(file(QStringLiteral("pwned")));
    // The first string only describes the command; the program and its argument list are what gets
    // started. With no shell in between, the argument comes back byte for byte.
    EXPECT_EQ(CGlobal::executeProgram(QStringLiteral("printf %s <value>"), QStringLiteral("printf"),
                                      {QStringLiteral("%s"), hostile}, true, &output),
              0);
    EXPECT_EQ(output, hostile.toUtf8());
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("pwned"))));
    // The output pointer may be null when the caller does not want the text; the exit code is
    // still returned.
    EXPECT_EQ(CGlobal::executeProgram(QStringLiteral("sh -c 'exit 6'"), QStringLiteral("sh"),
                                      {QStringLiteral("-c"), QStringLiteral("echo hidden; exit 6")}, false, nullptr, true),
              6);
    // A program that cannot be started gives 1, the same value as a program that itself exits with
    // 1.
    EXPECT_EQ(CGlobal::executeProgram(QStringLiteral("missing"), file(QStringLiteral("no-such-program")), {}, false), 1);

    // Standard error joins the captured output, in the order written (the shell's ">&").
    EXPECT_EQ(CGlobal::executeProgram(QStringLiteral("sh -c '...' >& file"), QStringLiteral("sh"),
                                      {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 2")}, false,
                                      &output, false, true),
              2);
    EXPECT_EQ(output, QByteArray("out\nerr\n"));
}

TEST_F(ProcessTest, ExecuteReadsTheOutputFile)
{
    const QString out = file(QStringLiteral("out.txt"));
    QByteArray output = "old";
    // The command writes "a", a carriage return, a line feed and "b". Reading as text turns the
    // pair into one line feed, so four bytes come back as three.
    EXPECT_TRUE(CGlobal::execute(QStringLiteral("printf 'a\\r\\nb'"), output, out, {}, true));
    EXPECT_EQ(output, QByteArray("a\nb")) << "read as text";
    EXPECT_FALSE(QFileInfo::exists(out)) << "removed afterwards";

    {
        QFile stale(out);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        // Longer than the new output on purpose: if the file were not cut to zero length first,
        // the end of the old text would follow "new".
        stale.write("stale content that is longer");
    }
    EXPECT_TRUE(CGlobal::execute(QStringLiteral("echo new; exit 3"), output, out, {}, false));
    EXPECT_EQ(output, QByteArray("new\n")) << "the exit status is not looked at";
    EXPECT_EQ(readAll(out), QByteArray("new\n")) << "kept without removeFile";

    output = "old";
    // Removal is asked for, but a device must survive it, which matters when the tests run as
    // root. The old output is replaced by an empty one.
    EXPECT_TRUE(CGlobal::execute(QStringLiteral("echo gone"), output, QStringLiteral("/dev/null"), {}, true));
    EXPECT_EQ(output, QByteArray());
    EXPECT_TRUE(QFileInfo(QStringLiteral("/dev/null")).exists());
}

TEST_F(ProcessTest, ExecuteRefusesWhatItCannotOpen)
{
    const struct {
        const char* name;
        QString outputFile;
    } cases[] = {
        {"missing folder", file(QStringLiteral("no/such/folder/out.txt"))},
        {"symlink in place", file(QStringLiteral("link.txt"))},
    };
    const QString target = file(QStringLiteral("target.txt"));
    {
        QFile t(target);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("precious");
    }
    // Opening the link for writing would empty the file it points to, so the call has to refuse
    // the link before anything is truncated.
    ASSERT_TRUE(QFile::link(target, file(QStringLiteral("link.txt"))));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(file(QStringLiteral("refuse.log")));
        QByteArray output = "unchanged";
        EXPECT_FALSE(CGlobal::execute(QStringLiteral("echo x"), output, c.outputFile, {}, false));
        // The caller's output is touched only after the file could be opened.
        EXPECT_EQ(output, QByteArray("unchanged"));
        EXPECT_EQ(log.entries(), QStringList{"[ERROR] Could not open the file : " + c.outputFile});
        QFile::remove(file(QStringLiteral("refuse.log")));
    }
    EXPECT_EQ(readAll(target), QByteArray("precious"));

    // A file name is never read by a shell.
    QByteArray output;
    const QString odd = file(QStringLiteral("out; touch pwned"));
    EXPECT_TRUE(CGlobal::execute(QStringLiteral("echo fine"), output, odd, {}, true));
    EXPECT_EQ(output, QByteArray("fine\n"));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("pwned"))));
    // A shell that read the name would run "touch pwned" in the working directory, so that place
    // is checked as well as the sandbox.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
}

TEST_F(ProcessTest, CommandWithOutput)
{
    capture->logger()->setDebugMode(true);
    // Success takes both an exit code of 0 and some text left after trimming. Blank output
    // therefore fails and is logged with return code 0. Standard error is not part of the output.
    const struct {
        const char* command;
        bool ok;
        QByteArray output;
        const char* failure;  // the ERROR entry, or null
    } cases[] = {
        {"printf '  hello \\n\\n'", true, "hello", nullptr},
        {"echo err >&2; echo out", true, "out", nullptr},
        {"printf '   \\n\\n'", false, "", "The command printf '   \\n\\n' failed with return code (0)"},
        {"echo partial; exit 2", false, "partial", "The command echo partial; exit 2 failed with return code (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        LogCapture log(file(QStringLiteral("cmd.log")));
        // The "exec command" entry is written only in debug mode; the test of the time limit
        // further down runs without it and finds the error alone.
        log.logger()->setDebugMode(true);
        QByteArray output = "old";
        EXPECT_EQ(CGlobal::execCmdWithOutput(QString::fromLatin1(c.command), output), c.ok);
        // The output is replaced even when the command fails, so "partial" is handed over along
        // with the result false.
        EXPECT_EQ(output, c.output);
        QStringList expected{QStringLiteral("[DEBUG] exec command: %1").arg(QString::fromLatin1(c.command))};
        if (c.failure)
            expected.append(QStringLiteral("[ERROR] ") + QString::fromLatin1(c.failure));
        EXPECT_EQ(log.entries(), expected);
        QFile::remove(file(QStringLiteral("cmd.log")));
    }
}

TEST_F(ProcessTest, CommandWithOutputMasksCredentialsInItsLog)
{
    LogCapture log(file(QStringLiteral("mask.log")));
    log.logger()->setDebugMode(true);
    QByteArray output;
    // The '#' makes the rest a comment for the shell, so nothing is fetched and the address exists
    // only in the logged command. The password contains an '@' itself: masking that stopped at the
    // first one would leave "ss@host" in the log.
    EXPECT_FALSE(CGlobal::execCmdWithOutput(QStringLiteral("exit 1 # fetch https://admin:pa@ss@host/b.qpk now"), output));
    const QString text = log.text();
    EXPECT_TRUE(text.contains(QStringLiteral("fetch https://<********>host/b.qpk now"))) << qPrintable(text);
    EXPECT_FALSE(text.contains(QStringLiteral("pa@ss")));
}

TEST_F(ProcessTest, CommandWithOutputOverItsLimit)
{
    sandbox->set(HostKey::CommandOutputTimeout, 300);
    const QString pidFile = file(QStringLiteral("cmd.pid"));
    const QString line = QStringLiteral("echo $$ > %1; echo started; sleep 30").arg(quoted(pidFile));
    QByteArray output = "old";
    EXPECT_FALSE(CGlobal::execCmdWithOutput(line, output));
    // The child had already printed "started", but after a timeout the caller's text stays as it
    // was, unlike after a non-zero exit.
    EXPECT_EQ(output, QByteArray("old"));
    EXPECT_EQ(capture->entries(), QStringList{QStringLiteral("[ERROR] Failed to exec %1.").arg(line)});
    EXPECT_TRUE(gone(readAll(pidFile).trimmed().toLongLong()));
}

TEST_F(ProcessTest, RunProcessTimeOutKeepsOutputsAndKillsTheChild)
{
    const QString pidFile = file(QStringLiteral("run.pid"));
    // With "sh -c" the argument after the script becomes $0, so the path needs no quoting. The
    // exec replaces the shell by sleep under the same id, so the id in the file belongs to the
    // process that has to be killed.
    const QStringList args = {QStringLiteral("-c"), QStringLiteral("echo $$ > \"$0\"; echo partial; exec sleep 10"), pidFile};
    const QString sh = QStringLiteral("sh");
    enum Overload { Plain, Output, Merged, ExitCode, Input };
    // One row for each overload. Only the two that report an exit code write a log entry when the
    // time runs out.
    const struct {
        Overload overload;
        bool logsTimeout;
    } cases[] = {{Plain, false}, {Output, false}, {Merged, false}, {ExitCode, true}, {Input, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.overload));
        // Removes the id left by the previous case; otherwise a child that never wrote its own
        // would be judged by a process that is already dead.
        QFile::remove(pidFile);
        LogCapture log(file(QStringLiteral("run.log")));
        // Marker values that no child prints. They must all survive, although the child wrote
        // "partial" before the limit.
        QByteArray output = "keep-out", error = "keep-err";
        int exitCode = 77;
        bool result = true;
        switch (c.overload) {
        case Plain:
            result = CGlobal::runProcess(QString(), sh, args, 300);
            break;
        case Output:
            result = CGlobal::runProcess(QString(), sh, args, output, 300);
            break;
        case Merged:
            result = CGlobal::runProcess(QString(), sh, args, output, error, 300);
            break;
        case ExitCode:
            result = CGlobal::runProcess(QString(), sh, args, output, error, exitCode, 300);
            break;
        case Input:
            result = CGlobal::runProcess(QString(), sh, args, "line", output, error, exitCode, 300, QString(), false);
            break;
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(output, QByteArray("keep-out"));
        EXPECT_EQ(error, QByteArray("keep-err"));
        EXPECT_EQ(exitCode, 77);
        // "Timeout occurred = 300 \n": its pieces are trimmed like every piece.
        EXPECT_EQ(log.entries(), c.logsTimeout ? QStringList{QStringLiteral("[INFO] Timeout occurred = 300\n")} : QStringList{});
        const qint64 pid = readAll(pidFile).trimmed().toLongLong();
        // Guards the next check, because gone() would also be true for the 0 that an unwritten
        // file gives.
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(gone(pid));
        QFile::remove(file(QStringLiteral("run.log")));
    }
}

TEST_F(ProcessTest, RunProcessResultsAndChannels)
{
    const QStringList args = {QStringLiteral("-c"), QStringLiteral("echo ' out '; echo ' err ' >&2; exit 5")};
    QByteArray output, error;
    int exitCode = -1;
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"), args, output, error, exitCode, 5000));
    // Each channel is trimmed on its own, so the blanks around both words disappear.
    EXPECT_EQ(output, QByteArray("out"));
    EXPECT_EQ(error, QByteArray("err"));
    EXPECT_EQ(exitCode, 5) << "a non-zero exit is no failure of the call";

    output.clear();
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"), args, output, 5000));
    EXPECT_EQ(output, QByteArray("out"));

    output.clear();
    error = "x";
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"), args, output, error, 5000));
    // This overload joins the two channels and trims the result as a whole. " out \n err \n" loses
    // only its outer blanks and keeps those around the inner line break.
    EXPECT_EQ(output, QByteArray("out \n err")) << "standard error merged";
    // The error text is emptied, not left at "x", since nothing arrives on that channel any more.
    EXPECT_EQ(error, QByteArray());

    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")},
                                    output, error, exitCode, 5000));
    // The call itself succeeds even though the child was killed. As with shell commands, exit code
    // 9 and signal 9 look the same.
    EXPECT_EQ(exitCode, 9) << "a signal's number";

    // The first argument is the folder the child starts in; an empty string, as in the other calls
    // here, sets none.
    EXPECT_TRUE(CGlobal::runProcess(sandbox->root(), QStringLiteral("pwd"), {}, output, 5000));
    EXPECT_EQ(output, sandbox->root().toUtf8());
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")}, 5000));
}

TEST_F(ProcessTest, ProgramThatCannotStart)
{
    // Holds a valid script but has no execute permission, so starting it must fail although the
    // file exists.
    const QString notExecutable = file(QStringLiteral("plain.txt"));
    {
        QFile f(notExecutable);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho hi\n");
    }
    // Three reasons for a failed start: a path that does not exist, a file that may not be
    // executed, and a bare name that the search path does not know.
    for (const QString& program : {file(QStringLiteral("missing")), notExecutable, QStringLiteral("no_such_tool_for_oxu")}) {
        SCOPED_TRACE(qPrintable(program));
        QByteArray output = "o", error = "e";
        int exitCode = 3;
        EXPECT_FALSE(CGlobal::runProcess(QString(), program, {}, 1000));
        EXPECT_FALSE(CGlobal::runProcess(QString(), program, {}, output, error, exitCode, 1000));
        EXPECT_FALSE(CGlobal::runProcess(QString(), program, {}, "in", output, error, exitCode, 1000, "/root", false));
        EXPECT_EQ(output, QByteArray("o"));
        EXPECT_EQ(error, QByteArray("e"));
        EXPECT_EQ(exitCode, 3);
    }
    QByteArray output = "o";
    // The program exists, but the folder it should start in does not, and that also counts as a
    // failed start.
    EXPECT_FALSE(CGlobal::runProcess(file(QStringLiteral("no-such-folder")), QStringLiteral("true"), {}, output, 1000));
    EXPECT_EQ(output, QByteArray("o"));
    // None of these failures writes a log entry, so the caller has to report them.
    EXPECT_TRUE(capture->entries().isEmpty());
}

namespace {

QMap<QString, QString> parseEnv(const QByteArray& dump)
{
    QMap<QString, QString> env;
    // "env -0" ends each entry with a zero byte, which keeps values with line breaks whole. The
    // empty piece after the last zero has no '=' and is skipped.
    for (const QByteArray& entry : dump.split('\0')) {
        const int eq = entry.indexOf('=');
        // Only the first '=' separates, so "A=b=c" gives the name "A" and the value "b=c". An
        // entry with an empty name is dropped.
        if (eq > 0)
            env.insert(QString::fromLocal8Bit(entry.left(eq)), QString::fromLocal8Bit(entry.mid(eq + 1)));
    }
    return env;
}

// Puts the test's own environment into the same form as parseEnv(), so the two can be compared
// directly. It is read at each call and so includes the variables the test has removed.
QMap<QString, QString> ownEnv()
{
    QMap<QString, QString> env;
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString& key : own.keys())
        env.insert(key, own.value(key));
    return env;
}

}  // namespace

TEST_F(ProcessTest, EnvironmentRules)
{
    const QByteArray savedPux = qgetenv("PUX_ROOT");
    const QByteArray savedZq = qgetenv("ZQPUX_ROOT");
    // qgetenv() gives an empty array both for a variable that is unset and for one that is set to
    // nothing. The flags keep the two apart for the restore at the end.
    const bool hadPux = qEnvironmentVariableIsSet("PUX_ROOT");
    const bool hadZq = qEnvironmentVariableIsSet("ZQPUX_ROOT");
    // With both variables gone from the test's own environment, a child that has one can only have
    // got it from the call.
    qunsetenv("PUX_ROOT");
    qunsetenv("ZQPUX_ROOT");

    const QString root = sandbox->path(QStringLiteral("engine"));
    const struct {
        const char* name;
        QString engineRoot;
        bool debranded;
        // Without an engine root nothing is added, whatever the debranded flag says. With one, the
        // flag only picks the variable's name.
        const char* added;  // the variable the call adds, or null
    } cases[] = {
        {"no engine root", QString(), false, nullptr},
        {"no engine root, debranded", QString(), true, nullptr},
        {"engine root", root, false, "ZQPUX_ROOT"},
        {"engine root, debranded", root, true, "PUX_ROOT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray output, error;
        int exitCode = -1;
        ASSERT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("env"), {QStringLiteral("-0")}, QByteArray(), output,
                                        error, exitCode, 5000, c.engineRoot, c.debranded));
        QMap<QString, QString> expected = ownEnv();
        if (c.added)
            expected.insert(QString::fromLatin1(c.added), root);
        // Compares the complete environment, so a variable added or lost by accident fails the
        // test too.
        EXPECT_EQ(parseEnv(output), expected);
    }

    // The first member adds TERM=vt100; the others inherit the caller's.
    const QString termFile = file(QStringLiteral("term.txt"));
    ASSERT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"),
                                    {QStringLiteral("-c"), QStringLiteral("echo \"$TERM\" > \"$0\""), termFile}, 5000));
    EXPECT_EQ(readAll(termFile), QByteArray("vt100\n"));
    QByteArray output;
    ASSERT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("env"), {QStringLiteral("-0")}, output, 5000));
    EXPECT_EQ(parseEnv(output), ownEnv());

    // Restored only if it was set before; setting it regardless would leave an empty variable
    // behind for later tests.
    if (hadPux)
        qputenv("PUX_ROOT", savedPux);
    if (hadZq)
        qputenv("ZQPUX_ROOT", savedZq);
}

TEST_F(ProcessTest, InputIsOneLineAndTheInputStaysOpen)
{
    QByteArray output, error;
    int exitCode = -1;
    // "read" returns at a line feed or at the end of input. The text has no line feed and the
    // input is kept open, so the call must add one itself or the child would wait until the limit.
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"),
                                    {QStringLiteral("-c"), QStringLiteral("read line; echo \"[$line]\"")},
                                    "0123456789abcdef", output, error, exitCode, 5000, QString(), false));
    EXPECT_EQ(output, QByteArray("[0123456789abcdef]"));
    EXPECT_EQ(exitCode, 0);

    // A child that waits for the end of its input never sees it.
    output = "old";
    EXPECT_FALSE(CGlobal::runProcess(QString(), QStringLiteral("cat"), {}, "key", output, error, exitCode, 300, QString(), false));
    EXPECT_EQ(output, QByteArray("old"));

    // Input the child never reads does not hold the call.
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("true"), {}, QByteArray(300000, 'k'), output, error, exitCode,
                                    5000, QString(), false));
    EXPECT_EQ(exitCode, 0);
}

TEST_F(ProcessTest, DetachedProgramOutlivesTheCallSilently)
{
    const QString pidFile = file(QStringLiteral("detached.pid"));
    const QString release = file(QStringLiteral("release"));
    // Held by pointer so that the capture can end before the checks; messages of a failed check
    // then reach the real output again.
    auto console = std::make_unique<oxutest::StdoutCapture>();
    qint64 pid = -1;
    // The child prints on both channels, writes its folder and id to $0, and then runs on until
    // the file named by $1 appears. It thus stays alive for as long as the test needs it.
    const bool started = CGlobal::runProcessDetached(
        sandbox->root(), QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("echo visible; echo oops >&2; pwd > \"$0\"; echo $$ >> \"$0\"; "
                        "while [ ! -e \"$1\" ]; do sleep 0.05; done"),
         pidFile, release},
        pid);
    // Waiting for the file comes before reading the console: the child prints first and writes the
    // file afterwards, so anything that leaked to the terminal is there by now.
    const QByteArray written = waitForFile(pidFile);

    const QByteArray shown = console->text();
    console.reset();

    ASSERT_TRUE(started);
    ASSERT_GT(pid, 0);
    // The shell's own $$ has to equal the reported id, which shows that pid names the program
    // itself and not a helper that started it.
    EXPECT_EQ(written, sandbox->root().toUtf8() + "\n" + QByteArray::number(pid));
    EXPECT_FALSE(goneNow(pid)) << "still running after the call returned";
    EXPECT_EQ(shown, QByteArray()) << "nothing on the caller's terminal";

    // Making this file ends the child's loop, so the test leaves no process running.
    QFile r(release);
    ASSERT_TRUE(r.open(QIODevice::WriteOnly));
    r.close();
    EXPECT_TRUE(gone(pid));

    // A failed start must not touch the caller's id, since a made-up one could later be taken for
    // a real process.
    qint64 untouched = 42;
    EXPECT_FALSE(CGlobal::runProcessDetached(QString(), file(QStringLiteral("missing")), {}, untouched));
    EXPECT_EQ(untouched, 42);
}
