#include "common/src/childprocess.h"

#include "common/src/global.h"
#include "common/src/logger.h"

#include <QElapsedTimer>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif
#ifndef RUNNING_ON_VALGRIND
#define RUNNING_ON_VALGRIND 0
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OXU_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef OXU_ADDRESS_SANITIZER
#define OXU_ADDRESS_SANITIZER 0
#endif

namespace {

// What a shared-table child sends on its status pipe once the descriptor
// table is its own (an errno is positive).
constexpr int kOwnTable = -1;

// How often a child whose pipes are quiet is checked for its end, where the
// kernel gives no descriptor that reports it.
constexpr int kReapCheckMs = 20;
// Once its pipes are closed a child is usually ending: look again soon, then
// back off towards the check above.
constexpr int kFirstIdleCheckMs = 1;

// A system call that returns -errno and writes no errno: until its go a
// shared-memory child runs beside the caller's thread, whose errno it shares
// (the same thread storage), while that thread writes its note. Where there
// is none, a held child is a copy of the process (see gatedStartCopies).
#if defined(__x86_64__)
#define OXU_BARE_SYSCALLS 1
long bareSyscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    long result;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return result;
}
#elif defined(__aarch64__)
#define OXU_BARE_SYSCALLS 1
long bareSyscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long x8 __asm__("x8") = number;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    register long x3 __asm__("x3") = d;
    __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
}
#else
#define OXU_BARE_SYSCALLS 0
long bareSyscall(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    const long r = ::syscall(number, a, b, c, d);
    return r < 0 ? -errno : r;
}
#endif

void closeFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// A descriptor of the run on 0, 1 or 2 (a caller whose standard descriptors
// are closed) would be replaced by the child's own dup2 onto them: its status
// pipe closed before its exec, or one pipe swapped for another. Moves fd
// above 2; -1 with errno set when it cannot.
int aboveStandard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int e = errno;
    ::close(fd);
    errno = e;
    return moved;
}

bool makePipe(int fds[2])
{
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    fds[0] = aboveStandard(fds[0]);
    fds[1] = aboveStandard(fds[1]);
    if (fds[0] >= 0 && fds[1] >= 0)
        return true;
    const int e = errno;
    closeFd(fds[0]);
    closeFd(fds[1]);
    errno = e;
    return false;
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

// Closes every descriptor above 2 that the exec would close, but those in
// keep: a held child, waiting for its go while the caller writes its note,
// must not hold another thread's pipes open all that time (a reader there
// would never see its input end, a start would never see its exec). What the
// program is meant to inherit stays. Bare system calls only (bareSyscall).
void closeWhatExecCloses(const int* keep, int keepCount)
{
    auto sweep = [keep, keepCount](long fd, long listing) {
        if (fd <= 2 || fd == listing)
            return;
        for (int i = 0; i < keepCount; ++i) {
            if (keep[i] == fd)
                return;
        }
        const long flags = bareSyscall(SYS_fcntl, fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC))
            bareSyscall(SYS_close, fd);
    };
    const long listing = bareSyscall(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/self/fd"),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        // No listing (no /proc, or no descriptor left to read it with):
        // every number below the limit.
        struct {
            std::uint64_t current;
            std::uint64_t maximum;
        } limit{1024, 1024};
        bareSyscall(SYS_prlimit64, 0, RLIMIT_NOFILE, 0, reinterpret_cast<long>(&limit));
        const long top = static_cast<long>(limit.current < INT_MAX ? limit.current : INT_MAX);
        for (long fd = 3; fd < top; ++fd)
            sweep(fd, -1);
        return;
    }
    struct Entry {
        std::uint64_t inode;
        std::int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buffer[2048];
    for (;;) {
        const long n = bareSyscall(SYS_getdents64, listing, reinterpret_cast<long>(buffer), sizeof buffer);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const Entry* e = reinterpret_cast<const Entry*>(buffer + at);
            at += e->length;
            long fd = 0;
            const char* c = e->name;
            for (; *c >= '0' && *c <= '9' && fd < INT_MAX; ++c)
                fd = fd * 10 + (*c - '0');
            if (c != e->name && *c == '\0')
                sweep(fd, listing);
        }
    }
    bareSyscall(SYS_close, listing);
}

// Only async-signal-safe calls from the start to exec, and nothing written
// outside this frame: the child runs in the caller's memory (vfork, or a gated
// run's shared-memory start, see StartMode).
// sharedTable: a gated child that shares the caller's descriptor table until
// its go (see StartMode), and takes a table of its own only then.
[[noreturn]] void childMain(const CChildProcess::Options& o, char* const* argv, char* const* envp, pid_t parent,
                            int statusFd, int inFd, int outFd, int errFd, int gateFd, bool sharedTable)
{
    // Up to the go, bare system calls only: the caller's thread runs on
    // beside a shared-memory child, and its errno and state stay its own
    // (read() would also mark it for cancellation while it waits).
    bareSyscall(SYS_setpgid, 0, 0);
    // Out of the caller's process group the child no longer shares the
    // terminal's signals: it ends with the caller instead.
    bareSyscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    if (bareSyscall(SYS_getppid) != parent)
        ::_exit(127);
    if (gateFd >= 0) {
        // A copy of the caller's table holds every descriptor of its other
        // threads open while the note is written; a shared one holds none.
        if (!sharedTable) {
            const int keep[] = {statusFd, gateFd, inFd, outFd, errFd,
                                o.output == CChildProcess::Output::Descriptor ? o.outputDescriptor : -1};
            closeWhatExecCloses(keep, static_cast<int>(sizeof keep / sizeof keep[0]));
        }
        // The caller's go once it has noted the run; its end without one
        // means nothing may run. With every signal blocked the wait is not
        // interrupted.
        char go = 0;
        if (bareSyscall(SYS_read, gateFd, reinterpret_cast<long>(&go), 1) != 1)
            ::_exit(127);
        if (sharedTable) {
            // From here on nothing of the caller's table is changed: the
            // redirections below work on a copy, and the caller closes its
            // ends of the child's pipes once told.
            const long unshared = bareSyscall(SYS_unshare, CLONE_FILES);
            const int message = unshared == 0 ? kOwnTable : static_cast<int>(-unshared);
            bareSyscall(SYS_write, statusFd, reinterpret_cast<long>(&message), sizeof message);
            if (unshared != 0)
                ::_exit(127);
        }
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
    // Not passed on even when ignored here: a program must see its own
    // children end (waitpid) and its writes to a closed pipe fail as usual.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGCHLD, SIG_DFL);

    // What is put on 0 to 2 is taken from above 2, so that no dup2 below
    // replaces a descriptor a later one still reads (the pipes are there
    // already, see makePipe).
    auto raised = [](int fd) {
        return fd >= 0 && fd <= 2 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : fd;
    };
    int nullFd = -1;
    // Its own /dev/null opened on a free low number does not stay there:
    // that number stays as free as the caller left it, so a later dup2 from
    // it (error merged into a closed output) fails the same in every mode.
    auto devNull = [&nullFd, &raised]() {
        if (nullFd < 0) {
            const int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            nullFd = raised(opened);
            if (opened >= 0 && opened != nullFd)
                ::close(opened);
        }
        return nullFd;
    };
    const int outputDescriptor = o.output == CChildProcess::Output::Descriptor ? raised(o.outputDescriptor) : -1;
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
        if (::dup2(outputDescriptor, 1) < 0)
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

// How a child is started. An ungated one is a vfork child: it borrows this
// process's memory until its exec, so a start costs the same whatever this
// process's size. A gated one waits for the caller's go before its exec,
// which a vfork caller, held until that exec, could never give: it shares
// this process's memory on a stack of its own, as posix_spawn's child does,
// while the caller runs on and writes its note (no copy of the process,
// whose cost grows with its size), and its descriptor table too, so that it
// holds nothing of the caller's open while it waits: the caller's closes
// reach it at once. Where a tool watches this process's memory and threads
// (valgrind, the address sanitizer), which a second runner in it would
// confuse, or where a child may not take a table of its own, a gated child
// gets a copy (fork), which closes what its exec would close before it waits.
enum class StartMode { Vfork, SharedMemory, Fork };

bool gatedStartCopies()
{
#if defined(__SANITIZE_ADDRESS__) || OXU_ADDRESS_SANITIZER || !OXU_BARE_SYSCALLS
    return true;
#else
    return RUNNING_ON_VALGRIND != 0;
#endif
}

// A shared-memory child's stack, from its start to its exec: room for its
// own frames and what execvp puts on the stack (a path and, for a script, a
// copy of the arguments), above a guard page that stops an overrun.
class SharedStack {
public:
    // None for 0 bytes of arguments.
    explicit SharedStack(size_t argvBytes)
    {
        if (argvBytes == 0)
            return;
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        m_size = (kFrameBytes + 2 * argvBytes + page - 1) / page * page + page;
        void* base = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED)
            return;
        m_base = static_cast<char*>(base);
        ::mprotect(m_base, page, PROT_NONE);
    }
    ~SharedStack() { release(); }
    SharedStack(const SharedStack&) = delete;
    SharedStack& operator=(const SharedStack&) = delete;

    bool ok() const { return m_base != nullptr; }
    // The stack grows down from here; page-aligned.
    void* top() const { return m_base + m_size; }
    void release()
    {
        if (m_base)
            ::munmap(m_base, m_size);
        m_base = nullptr;
    }

private:
    static constexpr size_t kFrameBytes = 64 * 1024 + PATH_MAX;
    char* m_base = nullptr;
    size_t m_size = 0;
};

// A started child until it is settled: at its start, until it is known to
// have run its program or ended (seen at the status pipe); in the run, until
// it is reaped. On every way out, an exception included, a child not settled
// is ended and reaped, and only then is its stack (a shared-memory child's)
// released.
class ChildGuard {
public:
    explicit ChildGuard(SharedStack* stack = nullptr) : m_stack(stack) {}
    ~ChildGuard() { settle(false); }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;

    void started(pid_t pid) { m_pid = pid; }
    // done: the child has run its program or ended, as the guard's stage asks.
    void settle(bool done)
    {
        if (m_pid > 0 && !done) {
            int ignored = 0;
            killGroup(m_pid);
            reapBlocking(m_pid, &ignored);
        }
        m_pid = -1;
        if (m_stack)
            m_stack->release();
    }

private:
    SharedStack* m_stack;
    pid_t m_pid = -1;
};

// Blocks every signal for this thread while it lives.
class BlockedSignals {
public:
    BlockedSignals()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &m_previous);
    }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

private:
    sigset_t m_previous;
};

// Whether a child that shared this process's descriptor table may take one of
// its own (a system-call filter, as some containers set, may refuse
// unshare): asked once, of a child that ends at once. Where it may not, a
// gated child is a copy of the process instead.
bool tableOfItsOwnAllowed()
{
    static const bool allowed = [] {
        volatile long answer = -EPERM;  // written by the child, in this frame
        pid_t pid = -1;
        {
            const BlockedSignals blocked;
            pid = ::vfork();
            if (pid == 0) {
                answer = bareSyscall(SYS_unshare, CLONE_FILES);
                ::_exit(0);
            }
        }
        if (pid < 0)
            return false;
        int ignored = 0;
        reapBlocking(pid, &ignored);
        return answer == 0;
    }();
    return allowed;
}

// What a gated child needs to reach its exec; it stays in the caller's frame
// until then.
struct ChildStart {
    const CChildProcess::Options* options;
    char* const* argv;
    char* const* envp;
    pid_t parent;
    int statusFd;
    int inFd;
    int outFd;
    int errFd;
    int gateFd;       // the child's end of the gate
    // The caller's end: in a copied table closed in the child, so the
    // caller's end alone can give the go.
    int gateWriteFd;
    bool sharedTable;
};

int gatedChildMain(void* arg)
{
    const ChildStart& s = *static_cast<const ChildStart*>(arg);
    if (!s.sharedTable)
        bareSyscall(SYS_close, s.gateWriteFd);
    childMain(*s.options, s.argv, s.envp, s.parent, s.statusFd, s.inFd, s.outFd, s.errFd, s.gateFd, s.sharedTable);
}

// True when the child has ended (a zombie, or reaped by someone else); it is
// not reaped here. Asks no errno (see awaitExec).
bool childEnded(pid_t pid)
{
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return true;  // no longer a child of ours
    return info.si_pid == pid;
}

// Waits until a shared-table child tells that its table is its own: 0 then,
// or when it has ended first; else the errno it sent, or ETIMEDOUT. The
// caller's ends of the child's pipes keep the status pipe open meanwhile:
// the child's end is watched through exitFd, or checked at intervals.
int awaitOwnTable(int statusFd, int exitFd, pid_t pid, qint64 timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 left = timeoutMs - clock.elapsed();
        pollfd p[2] = {{statusFd, POLLIN, 0}, {exitFd, POLLIN, 0}};
        const int wait = static_cast<int>(qBound<qint64>(0, exitFd >= 0 ? left : qMin<qint64>(left, kReapCheckMs),
                                                         INT_MAX));
        const int r = ::poll(p, exitFd >= 0 ? 2 : 1, wait);
        if (r > 0 && (p[0].revents & POLLIN)) {
            int message = 0;
            if (::read(statusFd, &message, sizeof message) == sizeof message)
                return message == kOwnTable ? 0 : (message > 0 ? message : ECHILD);
        }
        if (childEnded(pid))
            return 0;
        if (left <= 0)
            return ETIMEDOUT;
    }
}

// Waits until the status pipe tells the child's start: 0 once it has run its
// program (the pipe closes at exec) or ended, else the errno it sent, or
// ETIMEDOUT. The child's end of the pipe lies above 2 (makePipe), where none
// of its own redirections can close it before that. Asks no errno: a shared-memory child may set this thread's
// until its exec.
int awaitExec(int statusFd, qint64 timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 left = timeoutMs - clock.elapsed();
        pollfd p{statusFd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(qBound<qint64>(0, left, INT_MAX)));
        if (r == 0)
            return ETIMEDOUT;
        if (r > 0) {
            int childErrno = 0;
            const ssize_t n = ::read(statusFd, &childErrno, sizeof childErrno);
            if (n == 0)
                return 0;
            if (n > 0)
                return childErrno != 0 ? childErrno : ECHILD;
        }
        // Interrupted: looked at again while there is time.
        if (left <= 0)
            return ETIMEDOUT;
    }
}

// The pipes of one run, [0] the read end and [1] the write end of each;
// whatever is still open is closed when the run leaves, by any way.
struct RunPipes {
    int status[2] = {-1, -1};
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int gate[2] = {-1, -1};
    // Turns readable when the child ends (see openExitDescriptor).
    int exit = -1;

    RunPipes() = default;
    RunPipes(const RunPipes&) = delete;
    RunPipes& operator=(const RunPipes&) = delete;
    ~RunPipes()
    {
        for (int* p : {status, in, out, err, gate}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
        closeFd(exit);
    }
};

// Starts the child as its mode says, gives a gated one its go once the
// caller's note is written, and waits for its exec; the child's ends of the
// pipes are closed here. The pid, or -1 with error set: then the child is
// reaped. An exception from the note leaves with the child reaped too.
pid_t startChild(const CChildProcess::Options& o, char* const* argv, char* const* envp, RunPipes& p, int& error)
{
    const bool gated = static_cast<bool>(o.onStarted);
    const pid_t parent = ::getpid();
    const StartMode mode = !gated                                            ? StartMode::Vfork
                           : gatedStartCopies() || !tableOfItsOwnAllowed() ? StartMode::Fork
                                                                           : StartMode::SharedMemory;
    const bool sharedTable = mode == StartMode::SharedMemory;
    ChildStart start{&o,       argv,      envp,     parent,    p.status[1], p.in[0],
                     p.out[1], p.err[1], p.gate[0], p.gate[1], sharedTable};
    size_t argvBytes = sizeof(char*);
    for (char* const* a = argv; *a; ++a)
        argvBytes += sizeof(char*);
    SharedStack stack(mode == StartMode::SharedMemory ? argvBytes : 0);
    if (mode == StartMode::SharedMemory && !stack.ok()) {
        error = errno;
        return -1;
    }
    // Declared after the stack and the child's start: it ends with both still there.
    ChildGuard guard(&stack);
    pid_t pid = -1;
    int forkErrno = 0;
    {
        // Every signal stays blocked in the child until its handlers are
        // back to the defaults, so that no handler of ours runs in it.
        const BlockedSignals blocked;
        switch (mode) {
        case StartMode::Vfork:
            pid = ::vfork();
            if (pid == 0)
                childMain(o, argv, envp, parent, p.status[1], p.in[0], p.out[1], p.err[1], -1, false);
            break;
        case StartMode::SharedMemory:
            pid = ::clone(gatedChildMain, stack.top(), CLONE_VM | CLONE_FILES | SIGCHLD, &start);
            break;
        case StartMode::Fork:
            pid = ::fork();
            if (pid == 0)
                gatedChildMain(&start);
            break;
        }
        forkErrno = errno;
    }
    if (pid < 0) {
        error = forkErrno;
        return -1;
    }
    guard.started(pid);

    ::setpgid(pid, pid);  // also here, so a kill right after the start reaches the group
    p.exit = aboveStandard(openExitDescriptor(pid));
    // A shared-table child still uses these in this very table until it is
    // told the go and has a table of its own.
    auto closeChildEnds = [&p]() {
        closeFd(p.status[1]);
        closeFd(p.in[0]);
        closeFd(p.out[1]);
        closeFd(p.err[1]);
        closeFd(p.gate[0]);
    };
    if (!sharedTable)
        closeChildEnds();
    // From the go to its exec a child in this process's memory may set this
    // thread's errno: no handler of ours runs meanwhile, and the wait below
    // asks no errno.
    std::optional<BlockedSignals> untilExec;
    if (gated) {
        o.onStarted(static_cast<qint64>(pid));
        untilExec.emplace();
        // A child already gone (killed before its go) shows in the waits
        // below; its closed gate must not end this process.
        const char go = 1;
        while (writeNoSigpipe(p.gate[1], &go, 1) < 0 && errno == EINTR) {
        }
        closeFd(p.gate[1]);
    }
    QElapsedTimer clock;
    clock.start();
    error = 0;
    if (sharedTable) {
        error = awaitOwnTable(p.status[0], p.exit, pid, o.startTimeoutMs);
        closeChildEnds();
    }
    if (error == 0)
        error = awaitExec(p.status[0], o.startTimeoutMs - clock.elapsed());
    guard.settle(error == 0);
    return error == 0 ? pid : -1;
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

    RunPipes pipes;
    const bool wantIn = o.input == Input::Pipe;
    const bool wantOut = o.output == Output::Capture || o.output == Output::Merge;
    const bool wantErr = o.error == Output::Capture;
    // A run the caller notes is held before its exec until the note is
    // written, so that a caller killed at any moment leaves no run unnoted.
    const bool gated = static_cast<bool>(o.onStarted);
    if (!makePipe(pipes.status) || (wantIn && !makePipe(pipes.in)) || (wantOut && !makePipe(pipes.out))
        || (wantErr && !makePipe(pipes.err)) || (gated && !makePipe(pipes.gate))) {
        result.startError = errno;
        return result;
    }

    const pid_t pid = startChild(o, argv.data(), o.replaceEnvironment ? envp.data() : nullptr, pipes,
                                 result.startError);
    if (pid < 0)
        return result;
    closeFd(pipes.status[0]);
    result.started = true;
    // Reaped before the run leaves, by any way.
    ChildGuard running;
    running.started(pid);

    int& inFd = pipes.in[1];
    int& outFd = pipes.out[0];
    int& errFd = pipes.err[0];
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
    const int exitFd = pipes.exit;

    QElapsedTimer clock;
    clock.start();
    int status = 0;
    bool ended = false;
    bool reapedElsewhere = false;
    qint64 idleCheck = kFirstIdleCheckMs;
    for (;;) {
        const pid_t waited = waitNoHang(pid, &status);
        if (waited == pid) {
            ended = true;
            break;
        }
        // No longer a child of ours: it has ended and someone else took its
        // status (SIGCHLD ignored, or a handler that waits for every child).
        if (waited < 0 && errno == ECHILD) {
            ended = true;
            reapedElsewhere = true;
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
        if (exitFd >= 0)
            fds[n++] = pollfd{exitFd, POLLIN, 0};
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
        result.waitStatus = reapedElsewhere ? -1 : status;
        result.statusUnknown = reapedElsewhere;
        if (reapedElsewhere)
            OXU_LOG(LOG_WARN, QStringLiteral("The exit status of %1 (process %2) is unknown: it was reaped elsewhere "
                                             "(SIGCHLD ignored or waited for by another handler); the run counts as "
                                             "failed")
                                  .arg(QString::fromLocal8Bit(o.program))
                                  .arg(pid));
        // What the child left in the pipes; a grandchild that keeps them open
        // does not hold the call.
        drain(outFd, result.output);
        drain(errFd, result.error);
    }
    running.settle(ended);
    return result;
}
