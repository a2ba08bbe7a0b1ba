// The child runner's input pipe: kept open by default (a child may answer a
// line without waiting for the end), closed after the data on request, so a
// child that reads to the end of its input ends on its own; and a noted run
// is held until the note is written, and never runs when its caller ends
// before that.
#include "common/src/childprocess.h"
#include "tests/support/sandbox.h"

#include <QCryptographicHash>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using oxutest::SandboxTest;

namespace {

CChildProcess::Options withInput(const QByteArray& program, const QList<QByteArray>& args, const QByteArray& data)
{
    CChildProcess::Options o;
    o.program = program;
    o.args = args;
    o.input = CChildProcess::Input::Pipe;
    o.inputData = data;
    o.closeInputAfterData = true;
    o.timeoutMs = 60000;
    return o;
}

// Bytes that are not one repeated pattern, so a lost or doubled chunk shows.
QByteArray mebibyte()
{
    QByteArray data;
    data.reserve(1 << 20);
    quint32 x = 2463534242u;
    while (data.size() < (1 << 20)) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data.append(static_cast<char>(x & 0xff));
    }
    return data;
}

class ChildProcessTest : public SandboxTest {};

}  // namespace

TEST_F(ChildProcessTest, ClosedInputLetsAReaderToTheEndFinish)
{
    const QByteArray big = mebibyte();
    const QByteArray bigDigest = QCryptographicHash::hash(big, QCryptographicHash::Sha512).toHex();
    const struct {
        const char* name;
        QByteArray program;
        QList<QByteArray> args;
        QByteArray data;
        QByteArray output;
    } cases[] = {
        // Far beyond a pipe buffer both ways: the writes go on while the
        // echoed output is read, or both ends would wait for each other.
        {"a mebibyte echoed back", "cat", {}, big, big},
        {"a mebibyte digested", "sha512sum", {"-"}, big, bigDigest + "  -\n"},
        {"no data at all", "cat", {}, QByteArray(), QByteArray()},
        // The child stops reading: the rest is dropped, the caller lives on.
        {"a reader that stops early", "head", {"-c", "5"}, big, big.left(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CChildProcess::Result r = CChildProcess::run(withInput(c.program, c.args, c.data));
        ASSERT_TRUE(r.finished);
        EXPECT_TRUE(r.exitedNormally());
        EXPECT_EQ(r.exitCode(), 0);
        EXPECT_EQ(r.output.size(), c.output.size());
        EXPECT_TRUE(r.output == c.output);
    }
}

TEST_F(ChildProcessTest, CheckListOnStandardInputIsReadInTheWorkFolder)
{
    QFile f(sandbox->path(QStringLiteral("payload")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("payload\n");
    f.close();
    const QByteArray good = QCryptographicHash::hash("payload\n", QCryptographicHash::Sha512).toHex();
    const QByteArray bad = QCryptographicHash::hash("other\n", QCryptographicHash::Sha512).toHex();
    const struct {
        QByteArray list;
        int exitCode;
        QByteArray line;
    } cases[] = {{good + "  payload\n", 0, "payload: OK\n"}, {bad + "  payload\n", 1, "payload: FAILED\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.constData());
        CChildProcess::Options o = withInput("sha512sum", {"-c", "-"}, c.list);
        o.workDir = QFile::encodeName(sandbox->root());
        const CChildProcess::Result r = CChildProcess::run(o);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode(), c.exitCode);
        EXPECT_EQ(r.output, c.line);
    }
}

TEST_F(ChildProcessTest, InputStaysOpenByDefault)
{
    CChildProcess::Options o;
    o.program = "cat";
    o.input = CChildProcess::Input::Pipe;
    o.inputData = "key\n";
    o.timeoutMs = 300;
    const CChildProcess::Result r = CChildProcess::run(o);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.finished) << "cat never saw the end of its input";
}

// A caller that notes the run (the installer and engine records) is told the
// pid before the program does anything, so a caller killed right after the
// start has left its note; a program that cannot start is told too.
TEST_F(ChildProcessTest, TheRunIsNotedBeforeTheProgramDoesAnything)
{
    const QString mark = sandbox->path(QStringLiteral("ran"));
    CChildProcess::Options o;
    o.program = "sh";
    o.args = {"-c", "echo $$ > \"$0\"", QFile::encodeName(mark)};
    o.timeoutMs = 60000;
    qint64 told = 0;
    bool ranBeforeNote = true;
    o.onStarted = [&](qint64 pid) {
        told = pid;
        // Long enough for an unheld child to have run.
        QThread::msleep(300);
        ranBeforeNote = QFile::exists(mark);
    };
    const CChildProcess::Result r = CChildProcess::run(o);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(0, r.exitCode());
    EXPECT_FALSE(ranBeforeNote);
    QFile f(mark);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(told, f.readAll().trimmed().toLongLong());

    o.program = QFile::encodeName(sandbox->path(QStringLiteral("no-such-program")));
    told = 0;
    const CChildProcess::Result missing = CChildProcess::run(o);
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(ENOENT, missing.startError);
    EXPECT_GT(told, 0);
}

// The caller ends while it notes the run (killed, or gone on its own): the
// held child sees its gate close and ends without running the program, and
// nothing of the run is left.
TEST_F(ChildProcessTest, ACallerEndedBeforeItsNoteLeavesTheProgramUnrun)
{
    const struct {
        const char* name;
        bool killedFromOutside;
    } cases[] = {{"killed while it notes", true}, {"ended while it notes", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString mark = sandbox->path(QStringLiteral("ran"));
        QFile::remove(mark);
        int told[2] = {-1, -1};
        ASSERT_EQ(0, ::pipe(told));
        const pid_t caller = ::fork();
        ASSERT_GE(caller, 0);
        if (caller == 0) {
            ::close(told[0]);
            CChildProcess::Options o;
            o.program = "sh";
            o.args = {"-c", "echo $$ > \"$0\"", QFile::encodeName(mark)};
            o.timeoutMs = 60000;
            const bool outside = c.killedFromOutside;
            o.onStarted = [&](qint64 pid) {
                const ssize_t ignored = ::write(told[1], &pid, sizeof pid);
                (void)ignored;
                if (outside)
                    ::pause();
                ::_exit(0);
            };
            CChildProcess::run(o);
            ::_exit(1);
        }
        ::close(told[1]);
        qint64 child = 0;
        const bool gotPid = ::read(told[0], &child, sizeof child) == sizeof child;
        ::close(told[0]);
        if (c.killedFromOutside)
            ::kill(caller, SIGKILL);
        int status = 0;
        ::waitpid(caller, &status, 0);
        ASSERT_TRUE(gotPid);
        ASSERT_GT(child, 1);
        // The held child, no longer the caller's, ends on its own.
        bool gone = false;
        for (int i = 0; i < 500 && !gone; ++i) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
            const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            const int close = text.lastIndexOf(')');
            gone = close < 0 || text.mid(close + 2, 1) == "Z";
            if (!gone)
                QThread::msleep(10);
        }
        EXPECT_TRUE(gone);
        if (!gone)
            ::kill(static_cast<pid_t>(child), SIGKILL);
        EXPECT_FALSE(QFile::exists(mark)) << "the program ran unnoted";
    }
}
