// The child runner's input pipe: kept open by default (a child may answer a
// line without waiting for the end), closed after the data on request, so a
// child that reads to the end of its input ends on its own; and a noted run
// is held until the note is written, and never runs when its caller ends
// before that; a start is sound from a caller whose standard descriptors are
// closed, from several threads at once, and when the note throws; a caller
// whose SIGCHLD is ignored or reaped elsewhere gets its run back at once, and
// a held child holds none of another thread's pipes while it waits.
#include "common/src/childprocess.h"
#include "tests/support/child_test.h"
#include "tests/support/sandbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

namespace {

// What one run gave, as a line; "ok" when it matched.
struct Expected {
    bool started = true;
    int startError = 0;
    int exitCode = 0;
    QByteArray output;
    QByteArray error;
};

QByteArray verdict(const CChildProcess::Result& r, const Expected& e)
{
    if (r.started != e.started)
        return "started " + QByteArray::number(r.started) + " error " + QByteArray::number(r.startError);
    if (!e.started)
        return r.startError == e.startError ? "ok" : "start error " + QByteArray::number(r.startError);
    if (!r.finished || !r.exitedNormally() || r.exitCode() != e.exitCode)
        return "finished " + QByteArray::number(r.finished) + " status " + QByteArray::number(r.waitStatus);
    if (r.output != e.output || r.error != e.error)
        return "output [" + r.output + "] error [" + r.error + "]";
    return "ok";
}

struct StartCase {
    const char* name;
    CChildProcess::Options options;
    Expected expected;
    // Error merged into an inherited output: with 1 closed there is no
    // output to merge into, in every input mode.
    bool needsOutput = false;
};

// The runs every caller state must give: each of the child's pipes in use,
// and a program that cannot start.
QList<StartCase> startCases(const QByteArray& missing)
{
    const QList<QByteArray> both = {"-c", "echo out; echo err >&2"};
    QList<StartCase> cases;
    auto add = [&cases](const char* name, CChildProcess::Options o, Expected e) {
        o.timeoutMs = 30000;
        cases.append({name, o, e});
    };
    CChildProcess::Options o;
    o.program = "sh";
    o.args = both;
    add("output and error captured", o, {true, 0, 0, "out\n", "err\n"});
    o.error = CChildProcess::Output::Merge;
    add("error merged into output", o, {true, 0, 0, "out\nerr\n", ""});
    o.output = CChildProcess::Output::Null;
    o.error = CChildProcess::Output::Capture;
    add("output to /dev/null, error captured", o, {true, 0, 0, "", "err\n"});
    o = CChildProcess::Options();
    o.program = "sh";
    o.args = {"-c", "cat; echo end"};
    add("input from /dev/null", o, {true, 0, 0, "end\n", ""});
    o.input = CChildProcess::Input::Pipe;
    o.inputData = "in\n";
    o.closeInputAfterData = true;
    add("input piped", o, {true, 0, 0, "in\nend\n", ""});
    o = CChildProcess::Options();
    o.program = missing;
    add("a program that cannot start", o, {false, ENOENT, 0, "", ""});
    const struct {
        const char* name;
        CChildProcess::Input input;
    } inputs[] = {{"error merged into inherited output, input from /dev/null", CChildProcess::Input::Null},
                  {"error merged into inherited output, input piped", CChildProcess::Input::Pipe},
                  {"error merged into inherited output, input inherited", CChildProcess::Input::Inherit}};
    for (const auto& in : inputs) {
        o = CChildProcess::Options();
        o.program = "sh";
        o.args = {"-c", "exit 0"};
        o.input = in.input;
        o.output = CChildProcess::Output::Inherit;
        o.error = CChildProcess::Output::Merge;
        add(in.name, o, {true, 0, 0, "", ""});
        cases.last().needsOutput = true;
    }
    return cases;
}

// Runs body in a forked copy of this process (a caller whose state the test
// may change freely) and gives the lines it returned, or why it gave none.
// A caller that hangs is ended by its alarm.
QByteArray inCaller(const std::function<QByteArray()>& body, unsigned alarmSeconds = 120)
{
    int report[2] = {-1, -1};
    if (::pipe(report) != 0)
        return "no pipe";
    const pid_t caller = ::fork();
    if (caller < 0)
        return "no fork";
    if (caller == 0) {
        ::close(report[0]);
        ::alarm(alarmSeconds);
        const QByteArray lines = body() + "done\n";
        const bool sent = ::write(report[1], lines.constData(), static_cast<size_t>(lines.size())) == lines.size();
        ::_exit(sent ? 0 : 1);
    }
    ::close(report[1]);
    QByteArray got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        got.append(buffer, static_cast<int>(n));
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(caller, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        got += "caller status " + QByteArray::number(status) + '\n';
    return got;
}

}  // namespace

// A caller whose standard descriptors are closed (a daemon started so, or a
// program started with <&- >&- 2>&-): the child's pipes must not take those
// numbers, or the child's own redirection would close its status pipe (its
// start is then misread, and a noted child loses its stack) or swap one
// pipe for another. Every case, noted and plain, in a process of its own with
// each set of 0 to 2 closed.
TEST_F(ChildProcessTest, RunsFromACallerWithClosedStandardDescriptorsGiveTheirOutput)
{
    const QByteArray missing = QFile::encodeName(sandbox->path(QStringLiteral("no-such-program")));
    const QList<StartCase> cases = startCases(missing);
    const QList<QList<int> > closedSets = {{0, 1, 2}, {0}, {1}, {2}, {0, 1}, {1, 2}, {0, 2}};
    for (const QList<int>& closed : closedSets) {
        QByteArray setName;
        for (int fd : closed)
            setName += QByteArray::number(fd);
        SCOPED_TRACE(setName.constData());
        const QByteArray got = inCaller([&closed, &cases] {
            for (int fd : closed)
                ::close(fd);
            QByteArray lines;
            for (const StartCase& c : cases) {
                const Expected expected =
                    c.needsOutput && closed.contains(1) ? Expected{false, EBADF, 0, "", ""} : c.expected;
                for (bool noted : {false, true}) {
                    // The fault was a race with the child's start: many tries.
                    for (int attempt = 0; attempt < 10; ++attempt) {
                        CChildProcess::Options o = c.options;
                        if (noted)
                            o.onStarted = [](qint64) {};
                        const QByteArray v = verdict(CChildProcess::run(o), expected);
                        if (v != "ok") {
                            lines += QByteArray(c.name) + (noted ? " (noted): " : " (plain): ") + v + '\n';
                            break;
                        }
                    }
                }
            }
            return lines;
        });
        EXPECT_EQ("done\n", got.toStdString());
    }
}

namespace {

// The descriptors this process has open, by number.
QStringList openDescriptors()
{
    QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    fds.sort();
    return fds;
}

}  // namespace

// A note that fails (it throws) gives the held child no go: the program never
// runs, the child is ended and reaped before the exception leaves, and no
// descriptor of the run stays open; the caller runs on as before.
TEST_F(ChildProcessTest, ANoteThatThrowsLeavesNoChildNoDescriptorAndNoRun)
{
    const QString mark = sandbox->path(QStringLiteral("ran"));
    CChildProcess::Options o;
    o.program = "sh";
    o.args = {"-c", "echo ran > \"$0\"", QFile::encodeName(mark)};
    o.input = CChildProcess::Input::Pipe;
    o.timeoutMs = 30000;
    qint64 told = 0;
    o.onStarted = [&told](qint64 pid) {
        told = pid;
        throw std::runtime_error("the record cannot be written");
    };
    const QStringList before = openDescriptors();
    EXPECT_THROW(CChildProcess::run(o), std::runtime_error);
    ASSERT_GT(told, 1);
    const bool gone = ::kill(static_cast<pid_t>(told), 0) != 0 && errno == ESRCH;
    EXPECT_TRUE(gone) << "the held child is still there";
    if (!gone) {
        ::kill(static_cast<pid_t>(told), SIGKILL);
        ::waitpid(static_cast<pid_t>(told), nullptr, 0);
    }
    EXPECT_EQ(before.join(QLatin1Char(' ')).toStdString(), openDescriptors().join(QLatin1Char(' ')).toStdString());
    QThread::msleep(100);
    EXPECT_FALSE(QFile::exists(mark)) << "the program ran without its note";

    o.onStarted = [](qint64) {};
    const CChildProcess::Result r = CChildProcess::run(o);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(0, r.exitCode());
    EXPECT_TRUE(QFile::exists(mark));
}

// Noted and plain runs started at once from several threads each get their
// own program's output and status, and their notes name their own child.
TEST_F(ChildProcessTest, ManyRunsAtOnceFromSeveralThreadsEachGetTheirOwnOutput)
{
    constexpr int kThreads = 8;
    constexpr int kRuns = 40;
    QList<QByteArray> failures[kThreads];
    std::vector<std::unique_ptr<QThread> > threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([t, &failures] {
            for (int i = 0; i < kRuns; ++i) {
                const QByteArray word = QByteArray::number(t) + '.' + QByteArray::number(i);
                CChildProcess::Options o;
                o.program = "sh";
                o.args = {"-c", "echo $$ \"$0\"", word};
                o.timeoutMs = 30000;
                qint64 told = 0;
                const bool noted = (i + t) % 4 != 0;
                if (noted)
                    o.onStarted = [&told](qint64 pid) { told = pid; };
                const CChildProcess::Result r = CChildProcess::run(o);
                const QList<QByteArray> fields = r.output.trimmed().split(' ');
                const bool ok = r.finished && r.exitCode() == 0 && fields.size() == 2 && fields[1] == word &&
                                (!noted || fields[0].toLongLong() == told);
                if (!ok)
                    failures[t].append(word + ": [" + r.output + "] status " + QByteArray::number(r.waitStatus));
            }
        }));
    }
    for (auto& thread : threads)
        thread->start();
    for (auto& thread : threads)
        thread->wait();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(failures[t].isEmpty()) << failures[t].join('\n').constData();
}

namespace {

// Reaps every child that has ended, as some programs' own handlers do.
void reapEveryChild(int)
{
    const int saved = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

}  // namespace

// A caller that ignores SIGCHLD (as a parent may leave it, across exec) or
// reaps every child in its own handler: its runs come back as soon as the
// program ends, with its output, never as a success whose status no one saw,
// and the program itself gets SIGCHLD's default. Noted and plain, with a
// time limit and without one (a hang there is ended by the caller's alarm).
TEST_F(ChildProcessTest, ARunEndsAtOnceWhenItsChildIsReapedElsewhere)
{
    const QByteArray missing = QFile::encodeName(sandbox->path(QStringLiteral("no-such-program")));
    const struct {
        const char* name;
        void (*handler)(int);
        bool alwaysUnknown;
    } dispositions[] = {{"SIGCHLD ignored", SIG_IGN, true}, {"a handler reaps every child", reapEveryChild, false}};
    for (const auto& d : dispositions) {
        SCOPED_TRACE(d.name);
        const QByteArray got = inCaller(
            [&d, &missing] {
                struct sigaction action;
                std::memset(&action, 0, sizeof action);
                action.sa_handler = d.handler;
                action.sa_flags = SA_RESTART;
                sigemptyset(&action.sa_mask);
                ::sigaction(SIGCHLD, &action, nullptr);
                QByteArray lines;
                for (bool noted : {false, true}) {
                    for (qint64 limit : {qint64(-1), qint64(60000)}) {
                        const QByteArray run = QByteArray(noted ? "noted" : "plain") + ", limit " +
                                               QByteArray::number(limit) + ": ";
                        for (int attempt = 0; attempt < 5; ++attempt) {
                            CChildProcess::Options o;
                            o.program = "sh";
                            o.args = {"-c", "echo out"};
                            o.timeoutMs = limit;
                            if (noted)
                                o.onStarted = [](qint64) {};
                            const CChildProcess::Result r = CChildProcess::run(o);
                            QByteArray wrong;
                            if (!r.started || !r.finished || r.output != "out\n")
                                wrong = "started " + QByteArray::number(r.started) + " finished " +
                                        QByteArray::number(r.finished) + " output [" + r.output + "]";
                            else if (r.statusUnknown && (r.exitedNormally() || r.exitCode() == 0))
                                wrong = "an unknown status reads as a success";
                            else if (!r.statusUnknown && (d.alwaysUnknown || r.exitCode() != 0))
                                wrong = "status " + QByteArray::number(r.waitStatus);
                            if (!wrong.isEmpty()) {
                                lines += run + wrong + '\n';
                                break;
                            }
                        }
                    }
                    CChildProcess::Options o;
                    o.program = missing;
                    if (noted)
                        o.onStarted = [](qint64) {};
                    const CChildProcess::Result r = CChildProcess::run(o);
                    if (r.started || r.startError != ENOENT)
                        lines += "a missing program: started " + QByteArray::number(r.started) + '\n';
                }
                // The program's own SIGCHLD (bit 17 of its ignored set) is the default.
                CChildProcess::Options o;
                o.program = "cat";
                o.args = {"/proc/self/status"};
                o.timeoutMs = 60000;
                const CChildProcess::Result r = CChildProcess::run(o);
                for (const QByteArray& line : r.output.split('\n')) {
                    if (line.startsWith("SigIgn:") && (line.mid(7).trimmed().toULongLong(nullptr, 16) >> 16) & 1)
                        lines += "the program inherited an ignored SIGCHLD\n";
                }
                return lines;
            },
            60);
        EXPECT_EQ("done\n", got.toStdString());
    }
}

namespace {

// A note that lasts until it is told to end, or at most a limit.
class HeldNote {
public:
    void begin()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_writing = true;
        m_changed.notify_all();
    }
    // Waits for end() or the limit; the note is then written.
    void hold(int limitMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return m_ended; });
        m_writing = false;
    }
    void awaitBegun()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_writing; });
    }
    void end()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }
    bool writing()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_writing;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_writing = false;
    bool m_ended = false;
};

// One thread's run notes itself slowly while another thread's run reads its
// piped input to the end: the held child of the first, made while the
// second's input pipe was open, must not keep that pipe open, or the reader
// waits for the end of the note instead of its own input. "ok", or what went
// wrong.
QByteArray readerBesideASlowNote()
{
    HeldNote slow;
    std::atomic<bool> endedBesideTheNote{false};
    CChildProcess::Result reader;
    std::unique_ptr<QThread> noting(QThread::create([&slow] {
        CChildProcess::Options o;
        o.program = "true";
        o.timeoutMs = 60000;
        o.onStarted = [&slow](qint64) {
            slow.begin();
            slow.hold(10000);
        };
        CChildProcess::run(o);
    }));
    std::unique_ptr<QThread> reading(QThread::create([&] {
        CChildProcess::Options o = withInput("cat", {}, "line\n");
        // Its pipes are open, its child held, while the other run starts.
        o.onStarted = [&](qint64) {
            noting->start();
            slow.awaitBegun();
        };
        reader = CChildProcess::run(o);
        endedBesideTheNote = slow.writing();
        slow.end();
    }));
    reading->start();
    reading->wait();
    noting->wait();
    if (!reader.finished || reader.exitCode() != 0 || reader.output != "line\n")
        return "reader: started " + QByteArray::number(reader.started) + " error " +
               QByteArray::number(reader.startError) + " finished " + QByteArray::number(reader.finished) +
               " output [" + reader.output + "]";
    return endedBesideTheNote ? "ok" : "the reader ended only with the other thread's note";
}

// Refuses unshare to every thread of this process and what it starts, as a
// container's system-call filter may.
bool refuseUnshare()
{
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

const char kRefuseUnshare[] = "OXU_TEST_REFUSE_UNSHARE";

}  // namespace

TEST_F(ChildProcessTest, AReaderOfPipedInputEndsWhileAnotherThreadsNoteIsWritten)
{
    EXPECT_EQ("ok", readerBesideASlowNote().toStdString());
}

// Where unshare is refused, held children are started another way: noted
// runs start and give their output as anywhere else, and still hold nothing
// of another thread's while their note is written. In a process of its own,
// whose filter is set before its first run.
TEST_F(ChildProcessTest, NotedRunsStartAndHoldNothingWhereUnshareIsRefused)
{
    const oxutest::ChildTestRun child = oxutest::runChildTest(
        QStringLiteral("ChildProcessRefusedUnshare.DISABLED_Runs"), {{QString::fromLatin1(kRefuseUnshare), "1"}}, 120000);
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(0, child.exitCode) << child.output.constData();
    EXPECT_TRUE(child.output.contains("[  PASSED  ] 1 test")) << child.output.constData();
}

// Run by the test above.
TEST(ChildProcessRefusedUnshare, DISABLED_Runs)
{
    ASSERT_FALSE(qgetenv(kRefuseUnshare).isEmpty());
    ASSERT_TRUE(refuseUnshare()) << std::strerror(errno);
    ASSERT_NE(0, ::syscall(SYS_unshare, CLONE_FILES));
    for (int i = 0; i < 20; ++i) {
        CChildProcess::Options o;
        o.program = "sh";
        o.args = {"-c", "echo out"};
        o.timeoutMs = 60000;
        qint64 told = 0;
        o.onStarted = [&told](qint64 pid) { told = pid; };
        const CChildProcess::Result r = CChildProcess::run(o);
        ASSERT_TRUE(r.started) << "start error " << r.startError;
        EXPECT_GT(told, 0);
        EXPECT_EQ(0, r.exitCode());
        EXPECT_EQ("out\n", r.output.toStdString());
    }
    EXPECT_EQ("ok", readerBesideASlowNote().toStdString());
}

// Plain runs with a short start limit, in several threads, while another
// thread's runs note themselves slowly: each held child is made while some
// plain run's status pipe is open, and must not hold it, or that run's start
// is seen only when the note ends, past its limit, for a program that ran.
TEST_F(ChildProcessTest, AShortStartLimitIsNotTrippedByAnotherThreadsSlowNote)
{
    constexpr int kPlainThreads = 4;
    std::atomic<bool> notesDone{false};
    QList<QByteArray> failures[kPlainThreads];
    int runs[kPlainThreads] = {};
    std::vector<std::unique_ptr<QThread> > threads;
    for (int t = 0; t < kPlainThreads; ++t) {
        threads.emplace_back(QThread::create([t, &notesDone, &failures, &runs] {
            while (!notesDone) {
                CChildProcess::Options o;
                o.program = "true";
                // Long arguments, copied by its exec: each start's status
                // pipe stays open long enough for held children to be made
                // beside it.
                for (int i = 0; i < 64; ++i)
                    o.args.append(QByteArray(16384, 'a'));
                o.startTimeoutMs = 1000;
                o.timeoutMs = 60000;
                const CChildProcess::Result r = CChildProcess::run(o);
                ++runs[t];
                if (!r.started || !r.finished || r.exitCode() != 0)
                    failures[t].append("started " + QByteArray::number(r.started) + " error " +
                                       QByteArray::number(r.startError) + " finished " +
                                       QByteArray::number(r.finished));
            }
        }));
    }
    for (auto& thread : threads)
        thread->start();
    for (int i = 0; i < 3; ++i) {
        CChildProcess::Options o;
        o.program = "true";
        o.timeoutMs = 60000;
        o.onStarted = [](qint64) { QThread::msleep(1500); };
        const CChildProcess::Result r = CChildProcess::run(o);
        EXPECT_TRUE(r.finished);
    }
    notesDone = true;
    for (auto& thread : threads)
        thread->wait();
    for (int t = 0; t < kPlainThreads; ++t) {
        EXPECT_GT(runs[t], 0);
        EXPECT_TRUE(failures[t].isEmpty()) << failures[t].size() << " of " << runs[t] << ": "
                                           << failures[t].first().constData();
    }
}
