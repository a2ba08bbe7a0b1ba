#include "common/src/childprocess.h"

#include "common/src/fd.h"

#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// How often a child whose pipes are quiet is checked for its end, where the
// kernel gives no descriptor that reports it.
constexpr int kReapCheckMs = 20;
// Once its pipes are closed a child is usually ending: look again soon, then
// back off towards the check above.
constexpr int kFirstIdleCheckMs = 1;

void closeFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool makePipe(int fds[2])
{
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what is there without blocking; closes the descriptor at its end.
void drain(int& fd, QByteArray& into)
{
    if (fd < 0)
        return;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<int>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        closeFd(fd);  // end of file or a read error
        return;
    }
}

// A child that closed its input must not end the caller with SIGPIPE: the
// signal is held back for this thread and a pending one consumed.
ssize_t writeNoSigpipe(int fd, const char* data, size_t size)
{
    sigset_t pipeSet, previous;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool wasPending = sigismember(&pendingBefore, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    const ssize_t n = ::write(fd, data, size);
    const int savedErrno = errno;
    if (n < 0 && savedErrno == EPIPE && !wasPending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = savedErrno;
    return n;
}

int waitNoHang(pid_t pid, int* status)
{
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

void reapBlocking(pid_t pid, int* status)
{
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// A descriptor that turns readable when the child ends; -1 where the kernel
// has none (then the wait falls back to checking at intervals).
int openExitDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void killGroup(pid_t pid)
{
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

// Only async-signal-safe calls from vfork() (or a gated run's fork()) to
// exec, and nothing written outside this frame: the child runs in the
// caller's memory.
[[noreturn]] void childMain(const CChildProcess::Options& o, char* const* argv, char* const* envp, pid_t parent,
                            int statusFd, int inFd, int outFd, int errFd, int gateFd)
{
    ::setpgid(0, 0);
    // Out of the caller's process group the child no longer shares the
    // terminal's signals: it ends with the caller instead.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
    if (gateFd >= 0) {
        // The caller's go once it has noted the run; its end without one
        // means nothing may run.
        char go = 0;
        ssize_t n;
        do {
            n = ::read(gateFd, &go, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1)
            ::_exit(127);
    }
    // The caller's handlers would run in its memory: back to the defaults
    // before any signal gets through (ignored ones stay ignored, as at exec).
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current;
        if (::sigaction(sig, nullptr, &current) != 0)
            continue;
        if ((current.sa_flags & SA_SIGINFO) || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)) {
            struct sigaction byDefault;
            std::memset(&byDefault, 0, sizeof byDefault);
            byDefault.sa_handler = SIG_DFL;
            ::sigaction(sig, &byDefault, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);

    int nullFd = -1;
    auto devNull = [&nullFd]() {
        if (nullFd < 0)
            nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        return nullFd;
    };
    auto fail = [statusFd]() {
        const int e = errno;
        ssize_t ignored = ::write(statusFd, &e, sizeof e);
        (void)ignored;
        ::_exit(127);
    };

    switch (o.input) {
    case CChildProcess::Input::Null:
        if (::dup2(devNull(), 0) < 0)
            fail();
        break;
    case CChildProcess::Input::Pipe:
        if (::dup2(inFd, 0) < 0)
            fail();
        break;
    case CChildProcess::Input::Inherit:
        break;
    }
    switch (o.output) {
    case CChildProcess::Output::Null:
        if (::dup2(devNull(), 1) < 0)
            fail();
        break;
    case CChildProcess::Output::Capture:
    case CChildProcess::Output::Merge:
        if (::dup2(outFd, 1) < 0)
            fail();
        break;
    case CChildProcess::Output::Descriptor:
        if (::dup2(o.outputDescriptor, 1) < 0)
            fail();
        break;
    case CChildProcess::Output::Inherit:
        break;
    }
    switch (o.error) {
    case CChildProcess::Output::Null:
        if (::dup2(devNull(), 2) < 0)
            fail();
        break;
    case CChildProcess::Output::Capture:
        if (::dup2(errFd, 2) < 0)
            fail();
        break;
    case CChildProcess::Output::Merge:
        if (::dup2(1, 2) < 0)
            fail();
        break;
    case CChildProcess::Output::Descriptor:
    case CChildProcess::Output::Inherit:
        break;
    }
    if (!o.workDir.isEmpty() && ::chdir(o.workDir.constData()) != 0)
        fail();
    if (envp)
        ::execvpe(argv[0], argv, envp);
    else
        ::execvp(argv[0], argv);
    fail();
    ::_exit(127);
}

}  // namespace

bool CChildProcess::Result::exitedNormally() const
{
    return finished && WIFEXITED(waitStatus);
}

int CChildProcess::Result::exitCode() const
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return WTERMSIG(waitStatus);
    return -1;
}

CChildProcess::Result CChildProcess::run(const Options& o)
{
    Result result;
    if (o.program.isEmpty()) {
        result.startError = ENOENT;
        return result;
    }

    // Everything the child needs is built before vfork().
    QList<QByteArray> argStore;
    argStore.append(o.program);
    argStore.append(o.args);
    std::vector<char*> argv;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QList<QByteArray> envStore = o.environment;
    std::vector<char*> envp;
    if (o.replaceEnvironment) {
        for (QByteArray& e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    int statusPipe[2] = {-1, -1};
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int gatePipe[2] = {-1, -1};
    auto closeAll = [&]() {
        for (int* p : {statusPipe, inPipe, outPipe, errPipe, gatePipe}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
    };
    const bool wantIn = o.input == Input::Pipe;
    const bool wantOut = o.output == Output::Capture || o.output == Output::Merge;
    const bool wantErr = o.error == Output::Capture;
    // A run the caller notes is held before its exec until the note is
    // written, so that a caller killed at any moment leaves no run unnoted.
    const bool gated = static_cast<bool>(o.onStarted);
    if (!makePipe(statusPipe) || (wantIn && !makePipe(inPipe)) || (wantOut && !makePipe(outPipe))
        || (wantErr && !makePipe(errPipe)) || (gated && !makePipe(gatePipe))) {
        result.startError = errno;
        closeAll();
        return result;
    }

    const pid_t parent = ::getpid();
    // The child borrows this process's memory until its exec (vfork), so a
    // start costs the same whatever this process's size; it begins with every
    // signal blocked, so that no handler of ours runs in it. A gated child
    // waits before its exec, which vfork would not let this process see: it
    // gets a copy (fork) and keeps to the same calls.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = gated ? ::fork() : ::vfork();
    if (pid == 0) {
        if (gated)
            ::close(gatePipe[1]);
        childMain(o, argv.data(), o.replaceEnvironment ? envp.data() : nullptr, parent, statusPipe[1], inPipe[0],
                  outPipe[1], errPipe[1], gatePipe[0]);
    }
    const int forkErrno = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        result.startError = forkErrno;
        closeAll();
        return result;
    }

    ::setpgid(pid, pid);  // also here, so a kill right after the start reaches the group
    closeFd(statusPipe[1]);
    closeFd(inPipe[0]);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    closeFd(gatePipe[0]);
    if (gated) {
        o.onStarted(static_cast<qint64>(pid));
        // A child already gone (killed before its go) shows at the status
        // pipe below; its closed gate must not end this process.
        const char go = 1;
        while (writeNoSigpipe(gatePipe[1], &go, 1) < 0 && errno == EINTR) {
        }
        closeFd(gatePipe[1]);
    }

    // The status pipe closes at exec; an errno arrives when the start failed.
    {
        pollfd p{statusPipe[0], POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, static_cast<int>(qBound<qint64>(0, o.startTimeoutMs, INT_MAX)));
        } while (r < 0 && errno == EINTR);
        int childErrno = 0;
        ssize_t n = 0;
        if (r > 0) {
            do {
                n = ::read(statusPipe[0], &childErrno, sizeof childErrno);
            } while (n < 0 && errno == EINTR);
        }
        if (r <= 0 || n != 0) {
            result.startError = r <= 0 ? ETIMEDOUT : childErrno;
            killGroup(pid);
            reapBlocking(pid, &result.waitStatus);
            result.waitStatus = 0;
            closeAll();
            return result;
        }
        closeFd(statusPipe[0]);
    }
    result.started = true;

    int inFd = inPipe[1];
    int outFd = outPipe[0];
    int errFd = errPipe[0];
    inPipe[1] = outPipe[0] = errPipe[0] = -1;
    if (inFd >= 0)
        setNonBlocking(inFd);
    if (outFd >= 0)
        setNonBlocking(outFd);
    if (errFd >= 0)
        setNonBlocking(errFd);
    QByteArray pending = o.inputData;
    auto closeInputWhenWritten = [&]() {
        if (o.closeInputAfterData && pending.isEmpty())
            closeFd(inFd);
    };
    closeInputWhenWritten();

    // Its end wakes the wait below at once instead of at the next check.
    const Fd exitFd(openExitDescriptor(pid));

    QElapsedTimer clock;
    clock.start();
    int status = 0;
    bool ended = false;
    qint64 idleCheck = kFirstIdleCheckMs;
    for (;;) {
        if (waitNoHang(pid, &status) == pid) {
            ended = true;
            break;
        }
        qint64 wait = kReapCheckMs;
        if (o.timeoutMs >= 0) {
            const qint64 remaining = o.timeoutMs - clock.elapsed();
            if (remaining <= 0)
                break;
            wait = qMin(wait, remaining);
        }
        pollfd fds[4];
        int n = 0;
        if (outFd >= 0)
            fds[n++] = pollfd{outFd, POLLIN, 0};
        if (errFd >= 0)
            fds[n++] = pollfd{errFd, POLLIN, 0};
        if (inFd >= 0 && !pending.isEmpty())
            fds[n++] = pollfd{inFd, POLLOUT, 0};
        if (exitFd.get() >= 0)
            fds[n++] = pollfd{exitFd.get(), POLLIN, 0};
        if (n == 0) {
            ::usleep(static_cast<useconds_t>(qMin(wait, idleCheck) * 1000));
            idleCheck = qMin<qint64>(idleCheck * 2, kReapCheckMs);
            continue;
        }
        if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait)) < 0 && errno != EINTR)
            ::usleep(static_cast<useconds_t>(wait * 1000));
        drain(outFd, result.output);
        drain(errFd, result.error);
        if (inFd >= 0 && !pending.isEmpty()) {
            const ssize_t w = writeNoSigpipe(inFd, pending.constData(), static_cast<size_t>(pending.size()));
            if (w > 0)
                pending.remove(0, static_cast<int>(w));
            else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                pending.clear();  // the child closed its input
            closeInputWhenWritten();
        }
    }

    if (ended) {
        result.finished = true;
        result.waitStatus = status;
        // What the child left in the pipes; a grandchild that keeps them open
        // does not hold the call.
        drain(outFd, result.output);
        drain(errFd, result.error);
    } else {
        killGroup(pid);
        reapBlocking(pid, &status);
    }
    closeFd(inFd);
    closeFd(outFd);
    closeFd(errFd);
    closeAll();
    return result;
}
