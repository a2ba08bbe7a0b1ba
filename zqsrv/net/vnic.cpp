/*
 * Finds the Redfish service of the virtual NIC in the SMBIOS type 42 record and tests whether it
 * accepts TCP connections. The first successful search copies the protocol data into one shared
 * State, guarded by its mutex; the getters take a copy from there and decode single fields at
 * fixed offsets. ReadyToUse adds a connection test and keeps its outcome until a caller asks for a
 * recheck. Code that already holds the mutex must call findLocked, not the public methods, because
 * the mutex is not recursive.
 */
#include "zqsrv/net/vnic.h"

#include "common/src/hostsettings.h"
#include "zqsrv/sysutil/debuglog.h"
#include "zqsrv/sysutil/smbios.h"
#include "zqsrv/sysutil/status.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace Kel {

namespace {

const int kHostInterfaceType = 42;
const uint8_t kNetworkHostInterface = 0x40;
const uint8_t kUsbNetworkInterface = 2;
const uint8_t kRedfishOverIp = 4;
const uint8_t kIPv4 = 1;
const uint8_t kIPv6 = 2;

// Offsets within the Redfish-over-IP protocol data.
const size_t kHostAddressFormat = 17;
const size_t kHostAddress = 18;
const size_t kServiceAddressFormat = 51;
const size_t kServiceAddress = 52;
// Two bytes, low byte first: 0xBB 0x01 reads as 0x01BB, which is 443.
const size_t kServicePort = 84;
const size_t kServiceHostNameLength = 90;
// As the highest fixed offset in use, this also serves findLocked as the bound for the shortest
// protocol data it accepts.
const size_t kServiceHostName = 91;

struct State {
    std::mutex mutex;
    bool found = false;
    std::vector<uint8_t> protocol;  // the Redfish-over-IP protocol data
    // Says whether ready holds the outcome of a finished test; until then ready means nothing.
    bool checked = false;
    bool ready = false;
};

State& state()
{
    // Built on first use, so it exists even when another static object's constructor calls in; C++
    // makes this initialization thread-safe.
    static State s;
    return s;
}

// Finds the record; the caller holds the lock.
bool findLocked(State& s)
{
    // Only success is remembered. While no usable record is found, each call searches again.
    if (s.found)
        return true;
    const SMBIOS_RECORD* record = zqsrv::SMBios.GetFirstRecordOfType(kHostInterfaceType);
    if (!record)
        return false;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record);
    const size_t length = record->length;
    // Interface type, interface data length, the interface data.
    if (length < 6 || bytes[4] != kNetworkHostInterface)
        return false;
    const size_t interfaceLength = bytes[5];
    if (interfaceLength <= 7 || 6 + interfaceLength > length || bytes[6] != kUsbNetworkInterface)
        return false;
    // The protocol count follows the interface data. With 8 bytes of interface data it is at index
    // 14, and the first protocol starts at 15.
    size_t at = 6 + interfaceLength;
    if (at >= length)
        return false;
    unsigned count = bytes[at++];
    // Each protocol is a type byte, a length byte and that many data bytes. The count is not
    // relied on alone: the loop also ends when no two header bytes remain, or when the data would
    // run past the record.
    for (; count > 0 && at + 2 <= length; --count) {
        const uint8_t type = bytes[at];
        const size_t dataLength = bytes[at + 1];
        const size_t data = at + 2;
        if (data + dataLength > length)
            break;
        // More than 91 bytes guarantees that the fixed offsets, both port bytes and both 16-byte
        // address fields lie inside the data. The getters index without further checks because of
        // this test.
        if (type == kRedfishOverIp && dataLength > kServiceHostName &&
            bytes[data + kServiceAddressFormat] == kIPv4) {
            s.protocol.assign(bytes + data, bytes + data + dataLength);
            s.found = true;
            return true;
        }
        at = data + dataLength;
    }
    ZQDBG(ZQDBG_FAILURE, "Kel::VNIC::Exists: No IPv4 protocol\n");
    return false;
}

// An address format that is neither IPv4 nor IPv6 gives an empty string, which callers also get
// when there is no record.
std::string addressText(uint8_t format, const uint8_t* address)
{
    if (format == kIPv4) {
        char text[32];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
        return text;
    }
    if (format == kIPv6) {
        char text[INET6_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET6, address, text, sizeof text))
            return "[0::0]";
        return text;
    }
    return std::string();
}

// A copy of the protocol data, empty without a virtual NIC.
std::vector<uint8_t> protocolData()
{
    // Returning a copy lets callers decode it after the lock is released.
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!findLocked(s))
        return {};
    return s.protocol;
}

}  // namespace

bool VNIC::Exists()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return findLocked(s);
}

std::string VNIC::GetIPAddress()
{
    const std::vector<uint8_t> p = protocolData();
    return p.empty() ? std::string() : addressText(p[kServiceAddressFormat], &p[kServiceAddress]);
}

std::string VNIC::GetHostAddress()
{
    const std::vector<uint8_t> p = protocolData();
    return p.empty() ? std::string() : addressText(p[kHostAddressFormat], &p[kHostAddress]);
}

uint16_t VNIC::GetServicePort()
{
    const std::vector<uint8_t> p = protocolData();
    // 443 stands in only when there is no record. A port of 0 in the record is returned as 0, and
    // callers have to treat it as the default themselves.
    if (p.empty())
        return 443;
    return static_cast<uint16_t>(p[kServicePort] | (p[kServicePort + 1] << 8));
}

std::string VNIC::GetFQDN()
{
    const std::vector<uint8_t> p = protocolData();
    if (p.empty())
        return std::string();
    // The name may not run past the protocol data.
    size_t length = p[kServiceHostNameLength];
    if (kServiceHostName + length > p.size())
        length = p.size() - kServiceHostName;
    return std::string(reinterpret_cast<const char*>(&p[kServiceHostName]), length);
}

std::string VNIC::GetDeviceID()
{
    return std::string();
}

std::string VNIC::GetSubnet()
{
    return std::string();
}

bool VNIC::VerifyConnectivity()
{
    const std::vector<uint8_t> p = protocolData();
    if (p.empty())
        return false;
    uint16_t port = static_cast<uint16_t>(p[kServicePort] | (p[kServicePort + 1] << 8));
    if (port == 0)
        port = 443;

    sockaddr_storage address = {};
    socklen_t addressLength = 0;
    const uint8_t format = p[kServiceAddressFormat];
    if (format == kIPv4) {
        sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        // The record holds the address in network byte order already, so it is copied as is; only
        // the port goes through htons.
        std::memcpy(&in->sin_addr, &p[kServiceAddress], 4);
        addressLength = sizeof *in;
    } else if (format == kIPv6) {
        sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        std::memcpy(&in6->sin6_addr, &p[kServiceAddress], 16);
        addressLength = sizeof *in6;
    } else {
        return false;
    }

    // Non-blocking, so that connect returns at once and select below can limit the wait.
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool connected = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), addressLength) == 0) {
        // FD_SET on a descriptor at or above FD_SETSIZE would write outside the set, so such a
        // descriptor counts as not connected.
        connected = true;
    } else if (errno == EINPROGRESS && fd < FD_SETSIZE) {
        const qint64 limit = CHostSettings::number(HostKey::VnicConnectTimeout);
        timeval wait = {};
        // The limit is in milliseconds: 2500 becomes 2 seconds and 500000 microseconds.
        wait.tv_sec = static_cast<time_t>(limit / 1000);
        wait.tv_usec = static_cast<suseconds_t>((limit % 1000) * 1000);
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(fd, &writable);
        int ready;
        // A signal that interrupts select says nothing about the connect, so the wait is taken up
        // again.
        do {
            ready = ::select(fd + 1, nullptr, &writable, nullptr, &wait);
        } while (ready < 0 && errno == EINTR);
        if (ready == 1 && FD_ISSET(fd, &writable)) {
            // A refused connect is writable too: only a connect without error counts.
            int error = -1;
            socklen_t size = sizeof error;
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
    }
    ::close(fd);
    return connected;
}

bool VNIC::ReadyToUse(bool recheck)
{
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (recheck)
            s.checked = false;
        if (s.checked)
            return s.ready;
        // A missing record is not stored as a test result, so a later call can still succeed
        // without recheck.
        if (!findLocked(s))
            return false;
    }
    ZQDBG(ZQDBG_DETAIL, "Kel::VNIC::ReadyToUse: Checking VNIC\n");
    const bool ready = VerifyConnectivity();
    if (ready)
        ZQDBG(ZQDBG_DETAIL, "Kel::VNIC::ReadyToUse: VNIC is ready\n");
    else
        ZQDBG(ZQDBG_FAILURE, "Kel::VNIC::ReadyToUse: Can't connect using VNIC!\n");
    // Two threads may test at the same time; the one that finishes last leaves its result in the
    // cache.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.checked = true;
    s.ready = ready;
    return ready;
}

int VNIC::ConfigureOSNetworkStack()
{
    // A missing record and a NIC that does not answer give different codes. The second check
    // accepts a cached result, so it may return without a new connect.
    if (!Exists())
        return ZQSRV_ERR_NOT_FOUND;
    return ReadyToUse(false) ? 0 : ZQSRV_ERR_NOT_SUPPORTED;
}

}  // namespace Kel
