/*
 * Finds, opens and drives the packet nodes that channels talk through, each either a character
 * device or a Unix seqpacket socket. VdxCiInitialize counts the nodes and must come before
 * VdxCiCreate, which claims a free one and returns a handle for VdxCiSend, VdxCiRecv and finally
 * VdxCiClose. The node count, name template and poll result are shared by all handles of the
 * process. Calls report their own status codes, which CiStatusToSystemErrorCode turns into errno
 * numbers while updating the channel record.
 */
#include "zqsrv/channel/vdxci.h"

#include "common/src/hostsettings.h"
#include "common/src/stopquery.h"
#include "zqsrv/channel/chif_internal.h"
#include "zqsrv/sysutil/debuglog.h"
#include "zqsrv/sysutil/helpers.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <sys/file.h>
#include <unistd.h>

// One claimed node. The handle owns both descriptors until VdxCiClose; the counts, sizes and
// priority are only recorded from the create call and do not limit the transfers here.
struct VDXCI_DEVICE {
    char tag[4];
    size_t sendCount;
    size_t sendSize;
    size_t recvCount;
    size_t recvSize;
    int priority;
    int fd;
    int lockFd;  // socket nodes only: the lock that makes the node exclusive
    int index;
    bool socket;
    int socketWaitMs;  // the receive time-out set on a socket node; -2 = none set yet
};

namespace {

constexpr int kMaxNodes = 24;
constexpr size_t kNameBuffer = 64;
// Four characters without a terminator, so it is compared and copied by size, never as a string.
const char kTag[4] = {'K', 'e', 'l', '!'};

std::atomic<int> g_initCount{0};
std::mutex g_initMutex;
int g_deviceCount = 0;
bool g_pollChecked = false;
bool g_hasPoll = false;
std::string g_template;

// Accepts null. A handle passes only once VdxCiCreate has written the tag, its last step before
// handing the handle out.
bool valid(const VDXCI_DEVICE* h)
{
    return h && std::memcmp(h->tag, kTag, sizeof kTag) == 0;
}

// Opens one node: a character device exclusively, a socket by connecting.
// Returns the descriptor or -1 with errno; a refused connection is EBUSY.
// A connect succeeds as soon as the peer queues it, so a socket node is made
// exclusive like the device by a lock beside it, taken before the connect.
int openNode(const std::string& name, bool* isSocket, int* lockFd)
{
    *lockFd = -1;
    // If stat fails, the name is treated as a device, and the open below then supplies the errno.
    struct stat st = {};
    *isSocket = ::stat(name.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    if (!*isSocket)
        return ::open(name.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);

    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so a name as long as sun_path is already
    // refused.
    if (name.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const std::string lockName = name + ".lock";
    // The lock file is created on demand and stays on disk; only the flock on it marks the node as
    // taken. O_NOFOLLOW makes the open fail if the name is a symbolic link.
    const int lock = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        return -1;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        // Set after the close, which could itself change errno. EBUSY makes VdxCiCreate go on to
        // the next node.
        errno = EBUSY;
        return -1;
    }

    std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int err = errno;
        ::close(lock);
        errno = err;
        return -1;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        ::close(lock);
        // A peer that is not listening or has a full queue counts as a busy node, so the search
        // passes over it without a warning.
        errno = (err == ECONNREFUSED || err == EAGAIN) ? EBUSY : err;
        return -1;
    }
    *lockFd = lock;
    return fd;
}

// Scales a 32-bit value to 0..count-1 without a division: r = 0x80000000 with count 24 gives 12.
// The product needs 64 bits.
unsigned randomIndex(int count)
{
    uint32_t r = 0;
    if (!zqsrv::GenerateSecureRandom(&r, sizeof r))
        r = static_cast<uint32_t>(::time(nullptr));
    // count * [0, 1), truncated
    return static_cast<unsigned>((static_cast<uint64_t>(r) * static_cast<uint64_t>(count)) >> 32);
}

}  // namespace

namespace zqsrv {
namespace vdxci {

// Expands the pattern by hand, not as a printf format: only the first %d becomes the index, %%
// becomes one percent sign, and everything else is copied. "n%d%%" with index 3 gives "n3%".
std::string nodeName(const std::string& pattern, int index)
{
    std::string out;
    bool substituted = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size()) {
            const char n = pattern[i + 1];
            if (n == 'd' && !substituted) {
                out += std::to_string(index);
                substituted = true;
                ++i;
                continue;
            }
            if (n == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += c;
    }
    // Cuts the name to 63 characters, the buffer size less a terminator.
    if (out.size() > kNameBuffer - 1)
        out.resize(kNameBuffer - 1);
    return out;
}

int deviceCount()
{
    return g_deviceCount;
}

bool driverHasPoll()
{
    return g_hasPoll;
}

}  // namespace vdxci
}  // namespace zqsrv

unsigned VdxCiInitialize(void* reserved)
{
    std::lock_guard<std::mutex> guard(g_initMutex);
    ZQDBG(ZQDBG_DETAIL, "VdxCiInitialize(%p)\n", reserved);
    // The count stays raised even when no device is found, so that outcome needs a matching
    // VdxCiTerminate too.
    const int count = ++g_initCount;
    ZQDBG(ZQDBG_DETAIL, "VdxCiInitialize: Init count = %d\n", count);
    // Only the first initialisation reads the settings and looks for nodes; nested calls reuse its
    // result.
    if (count == 1) {
        g_template = CHostSettings::text(HostKey::ChifDeviceTemplate).toStdString();
        qint64 limit = CHostSettings::number(HostKey::ChifDeviceCount);
        // A negative or too large setting means 24 nodes; 0 is kept and leaves no device.
        if (limit < 0 || limit > kMaxNodes)
            limit = kMaxNodes;
        g_deviceCount = 0;
        // Counting stops at the first missing index: with nodes 0, 1 and 3 present the count is 2
        // and node 3 is never used.
        while (g_deviceCount < limit) {
            struct stat st = {};
            if (::stat(zqsrv::vdxci::nodeName(g_template, g_deviceCount).c_str(), &st) != 0)
                break;
            ++g_deviceCount;
        }
        g_pollChecked = false;
        g_hasPoll = false;
        if (g_deviceCount >= 1)
            ZQDBG(ZQDBG_PROGRESS, "VdxCiInitialize: zqkel supports %d channels\n", g_deviceCount);
    }
    if (g_deviceCount == 0) {
        ZQDBG(ZQDBG_FAILURE, "VdxCiInitialize: No zqkel devices found\n");
        return VDXCI_NO_DEVICES;
    }
    return VDXCI_SUCCESS;
}

void VdxCiTerminate()
{
    std::lock_guard<std::mutex> guard(g_initMutex);
    ZQDBG(ZQDBG_DETAIL, "VdxCiTerminate\n");
    const int count = --g_initCount;
    // An unmatched call is undone, so the count does not stay below zero and the next
    // initialisation still sees 1.
    if (count < 0) {
        ++g_initCount;
        ZQDBG(ZQDBG_FAILURE, "VdxCiTerminate: Negative init count!\n");
        return;
    }
    ZQDBG(ZQDBG_DETAIL, "VdxCiTerminate: Init count = %d\n", count);
    if (count == 0) {
        g_deviceCount = 0;
        g_pollChecked = false;
        g_hasPoll = false;
    }
}

// Claims any free node; the first argument is ignored. On failure *out is null and nothing stays
// open.
unsigned VdxCiCreate(const char*, PVDXCI* out, size_t sendCount, size_t sendSize, size_t recvCount,
                     size_t recvSize, int priority)
{
    ZQDBG(ZQDBG_DETAIL, "VdxCiCreate: Send = %d/%d, Recv = %d/%d, Priority = %d\n", static_cast<int>(sendCount),
          static_cast<int>(sendSize), static_cast<int>(recvCount), static_cast<int>(recvSize), priority);
    if (!out)
        return VDXCI_INVALID;
    *out = nullptr;
    const int count = g_deviceCount;
    if (count == 0) {
        ZQDBG(ZQDBG_FAILURE, "VdxCiCreate: No zqkel devices found\n");
        return VDXCI_NO_DEVICES;
    }
    // The braces zero the tag, so the handle is not valid until the end of this function.
    VDXCI_DEVICE* h = new (std::nothrow) VDXCI_DEVICE{};
    if (!h) {
        ZQDBG(ZQDBG_FAILURE, "VdxCiCreate: Out of memory\n");
        return VDXCI_OUT_OF_MEMORY;
    }
    h->sendCount = sendCount;
    h->sendSize = sendSize;
    h->recvCount = recvCount;
    h->recvSize = recvSize;
    h->priority = priority;
    h->fd = -1;
    h->lockFd = -1;
    h->index = -1;
    // Equals neither -1 nor a positive wait, so the first waiting receive has to set the socket's
    // time-out.
    h->socketWaitMs = -2;

    // Starts at a random node and wraps around, trying each once: count 4 and first 3 give 3, 0,
    // 1, 2.
    const unsigned first = randomIndex(count);
    for (int tried = 0; tried < count; ++tried) {
        const int index = static_cast<int>((first + static_cast<unsigned>(tried)) % static_cast<unsigned>(count));
        const std::string name = zqsrv::vdxci::nodeName(g_template, index);
        bool isSocket = false;
        int lockFd = -1;
        const int fd = openNode(name, &isSocket, &lockFd);
        if (fd >= 0) {
            h->fd = fd;
            h->lockFd = lockFd;
            h->index = index;
            h->socket = isSocket;
            break;
        }
        const int err = errno;
        // Denied access ends the search at once, while other errors move on to the next node.
        if (err == EACCES) {
            ZQDBG(ZQDBG_FAILURE, "VdxCiCreate: Access denied to %s\n", name.c_str());
            delete h;
            return VDXCI_ACCESS_DENIED;
        }
        if (err != EBUSY)
            ZQDBG(ZQDBG_WARNING, "VdxCiCreate: Error %d while trying to open %s\n", err, name.c_str());
    }
    if (h->fd < 0) {
        ZQDBG(ZQDBG_FAILURE, "VdxCiCreate: No channel available\n");
        delete h;
        return VDXCI_NO_CHANNEL;
    }

    // Tested once per initialisation, on the first node opened, and then applied to all devices. A
    // driver without poll support is reported as ready at once, so a result of 0 on an idle node
    // shows that poll really waits.
    if (!g_pollChecked) {
        g_pollChecked = true;
        struct pollfd p = {h->fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) {
            g_hasPoll = true;
            ZQDBG(ZQDBG_DETAIL, "VdxCiCreate: Will use poll() system call\n");
        }
    }
    SleepMs(CHostSettings::number(HostKey::ChifDeviceSettlePause));
    ZQDBG(ZQDBG_DETAIL, "VdxCiCreate: Channel = %d, Handle = %p\n", h->index, static_cast<void*>(h));
    std::memcpy(h->tag, kTag, sizeof kTag);
    *out = h;
    return VDXCI_SUCCESS;
}

unsigned VdxCiOpen(const char*, PVDXCI* out)
{
    if (out)
        *out = nullptr;
    ZQDBG(ZQDBG_FAILURE, "VdxCiOpen: Not implemented\n");
    return VDXCI_NOT_IMPLEMENTED;
}

unsigned VdxCiClose(PVDXCI h)
{
    ZQDBG(ZQDBG_DETAIL, "VdxCiClose: Handle = %p\n", static_cast<void*>(h));
    if (!valid(h)) {
        ZQDBG(ZQDBG_FAILURE, "VdxCiClose: Invalid handle\n");
        return VDXCI_INVALID;
    }
    if (h->fd > 2) {
        ZQDBG(ZQDBG_DETAIL, "VdxCiClose: Closing channel %d\n", h->index);
        ::close(h->fd);
        // Released after the connection is closed, so the next holder of the lock does not meet
        // this one still connected.
        if (h->lockFd >= 0)
            ::close(h->lockFd);
        SleepMs(CHostSettings::number(HostKey::ChifDeviceSettlePause));
    }
    std::memset(h->tag, 0, sizeof h->tag);
    delete h;
    return VDXCI_SUCCESS;
}

// Returns the bytes written, or 0 with the reason in status, which may be null.
long VdxCiSend(PVDXCI h, const void* packet, size_t length, unsigned* status)
{
    unsigned dummy = 0;
    unsigned& st = status ? *status : dummy;
    if (!valid(h)) {
        ZQDBG(ZQDBG_FAILURE, "VdxCiSend: Invalid handle\n");
        st = VDXCI_INVALID;
        return 0;
    }
    // The same bounds as kMinPacket and kMaxPacket in chifwire.h.
    if (!packet || length < 8 || length > 4096) {
        ZQDBG(ZQDBG_FAILURE, "VdxCiSend: Invalid packet size\n");
        st = VDXCI_INVALID;
        return 0;
    }
    ssize_t n;
    do {
        // A peer socket that went away must fail the write, not raise SIGPIPE.
        n = h->socket ? ::send(h->fd, packet, length, MSG_NOSIGNAL) : ::write(h->fd, packet, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        st = errno == EBUSY ? VDXCI_BUSY : VDXCI_IO_ERROR;
        return 0;
    }
    st = VDXCI_SUCCESS;
    return static_cast<long>(n);
}

namespace {

// A socket node waits in the receive itself: one call per packet instead of
// a poll and a read. The time-out is set on the socket only when it changes.
size_t recvSocket(VDXCI_DEVICE* h, void* buffer, size_t size, int timeout, unsigned& st)
{
    int flags = 0;
    // A poll-like receive uses a flag for this call only, so the time-out stored on the socket
    // stays as it was.
    if (timeout == 0) {
        flags = MSG_DONTWAIT;
    } else {
        // All negative values become -1, sent as a zero timeval, which means waiting without
        // limit. 2500 becomes 2 s and 500000 us.
        const int wait = timeout < 0 ? -1 : timeout;
        if (wait != h->socketWaitMs) {
            struct timeval tv = {};
            if (wait > 0) {
                tv.tv_sec = wait / 1000;
                tv.tv_usec = (wait % 1000) * 1000;
            }
            if (::setsockopt(h->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
                st = VDXCI_IO_ERROR;
                return 0;
            }
            // Remembered only after the call succeeded, so a failed setting is tried again next
            // time.
            h->socketWaitMs = wait;
        }
    }
    ssize_t n;
    do {
        n = ::recv(h->fd, buffer, size, flags);
    } while (n < 0 && errno == EINTR && !CStopQuery::requested());
    if (n >= 0) {
        st = VDXCI_SUCCESS;
        return static_cast<size_t>(n);
    }
    // A stop that interrupted the wait ends it as a time-out would.
    st = (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? VDXCI_TIMEOUT : VDXCI_IO_ERROR;
    return 0;
}

}  // namespace

// Returns the packet length, or 0 with the reason in status. A null timeoutMs means 0, no waiting;
// with poll or a socket a negative value waits without limit.
size_t VdxCiRecv(PVDXCI h, void* buffer, size_t size, unsigned* status, const int* timeoutMs)
{
    unsigned dummy = 0;
    unsigned& st = status ? *status : dummy;
    if (!valid(h)) {
        ZQDBG(ZQDBG_FAILURE, "VdxCiRecv: Invalid handle\n");
        st = VDXCI_INVALID;
        return 0;
    }
    const int timeout = timeoutMs ? *timeoutMs : 0;
    if (h->socket)
        return recvSocket(h, buffer, size, timeout, st);
    int attempts = 1;
    if (g_hasPoll) {
        struct pollfd p = {h->fd, POLLIN, 0};
        int rc;
        // An interrupted wait starts again with the full time-out unless a stop was requested.
        do {
            rc = ::poll(&p, 1, timeout);
        } while (rc < 0 && errno == EINTR && !CStopQuery::requested());
        // A stop that interrupted the wait ends it as a time-out would.
        if (rc == 0 || (rc < 0 && errno == EINTR)) {
            st = VDXCI_TIMEOUT;
            return 0;
        }
    } else {
        // Without poll the time-out only sets how many reads are tried: 0 gives 1 and 5000 gives
        // 3.
        attempts = timeout / 2000 + 1;
    }
    for (int i = 0; i < attempts; ++i) {
        ssize_t n;
        do {
            n = ::read(h->fd, buffer, size);
        } while (n < 0 && errno == EINTR && !CStopQuery::requested());
        if (n < 0 && errno == EINTR) {
            st = VDXCI_TIMEOUT;
            return 0;
        }
        if (n >= 0) {
            st = VDXCI_SUCCESS;
            return static_cast<size_t>(n);
        }
        // Only EAGAIN leads to another attempt; when the attempts run out, the time-out status set
        // below is what the caller gets.
        if (errno != EAGAIN) {
            st = VDXCI_IO_ERROR;
            return 0;
        }
        st = VDXCI_TIMEOUT;
    }
    return 0;
}

int VdxCiGetChannelNumber(PVDXCI h, unsigned* status)
{
    if (!valid(h)) {
        ZQDBG(ZQDBG_FAILURE, "VdxCiGetChannelNumber: Invalid handle\n");
        if (status)
            *status = VDXCI_INVALID;
        return -1;
    }
    ZQDBG(ZQDBG_DETAIL, "VdxCiGetChannelNumber: Handle = %p, ChannelNumber = %d\n", static_cast<void*>(h), h->index);
    if (status)
        *status = VDXCI_SUCCESS;
    return h->index;
}

// Besides translating the status, this changes the channel: it may close the device and mark the
// channel for reset. A null channel gives the translation alone.
int CiStatusToSystemErrorCode(CHANNEL* channel, unsigned deviceStatus)
{
    static const int kTable[42] = {
        0,   // 0
        19,  // 1
        19,  // 2
        12,  // 3
        5,   // 4
        22,  // 5
        22,  // 6
        12,  // 7
        12,  // 8
        12,  // 9
        12,  // 10
        22,  // 11
        2,   // 12
        2,   // 13
        12,  // 14
        12,  // 15
        12,  // 16
        12,  // 17
        12,  // 18
        5,   // 19
        16,  // 20
        11,  // 21
        5,   // 22
        5,   // 23
        13,  // 24
        32,  // 25
        5,   // 26
        5,   // 27
        5,   // 28
        5,   // 29
        5,   // 30
        95,  // 31
        5,   // 32
        5,   // 33
        110, // 34
        5,   // 35
        32,  // 36
        5,   // 37
        32,  // 38
        22,  // 39
        5,   // 40
        5,   // 41
    };
    if (channel) {
        // These two statuses give up the node. Status 1 asks for a reset only if a device was
        // open, 25 in either case.
        if (deviceStatus == 1 || deviceStatus == 25) {
            const bool hadDevice = channel->device != nullptr;
            if (hadDevice) {
                VdxCiClose(channel->device);
                // VdxCiClose has freed the handle, so the pointer and the node number are cleared
                // together.
                channel->device = nullptr;
                channel->channelNumber = -1;
            }
            if (deviceStatus == 25 || hadDevice)
                channel->needsReset = true;
        } else if (deviceStatus == 20 || deviceStatus == 36 || deviceStatus == 38) {
            // Here the device stays open and only the reset is requested.
            channel->needsReset = true;
        }
    }
    // Statuses past the table use its last entry: 60 reads entry 41 and gives 5, EIO.
    return kTable[deviceStatus > 41 ? 41 : deviceStatus];
}
