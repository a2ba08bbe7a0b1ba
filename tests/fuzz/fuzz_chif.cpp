// CHIF reply decoding: a stand-in processor on the channel nodes answers each
// request with the next piece of the input while the host library opens
// channels (with their security status query) and runs SMIF status,
// BLOB-store and Redfish commands and health-log calls on them.
// The pieces are also opened as protected packets of a secured channel.
//
// Input: pieces separated by "#|#". A piece's first byte picks how it is sent:
// bit 7 set, exactly as given (header and all); otherwise as a reply to the
// request (its length, sequence, command | 0x8000 and service filled in
// unless bit 6 keeps the piece's own length word). Each reply ends its
// connection (the library resets and repeats); pings are answered by the
// stand-in itself; when the pieces run out it answers status queries
// plainly and closes the connection on anything else.
#include "common/src/hostsettings.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/sandbox.h"
#include "zqsrv/blackbox/blackbox.h"
#include "zqsrv/channel/chif.h"
#include "zqsrv/channel/chif_internal.h"
#include "zqsrv/channel/chifwire.h"
#include "zqsrv/channel/vdxci.h"
#include "zqsrv/commands/blob.h"
#include "zqsrv/commands/smif.h"
#include "zqsrv/crypto/crypto.h"
#include "zqsrv/security/chifsec.h"

#include <QList>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The processor stand-in: a few channel nodes, any number of connections.
constexpr int kNodes = 4;

class Peer {
public:
    explicit Peer(const std::vector<std::string>& nodes)
    {
        for (const std::string& path : nodes) {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            if (fd < 0 || path.size() >= sizeof address.sun_path)
                std::abort();
            std::strcpy(address.sun_path, path.c_str());
            ::unlink(path.c_str());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
                std::abort();
            m_listen.push_back(fd);
        }
        if (::pipe2(m_wake, O_CLOEXEC) != 0)
            std::abort();
        m_thread = std::thread([this] { run(); });
    }

    // The replies of the next run; connections left open are closed first.
    void arm(const QList<QByteArray>& replies)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_replies = replies;
        m_next = 0;
        m_dropAll = true;
        (void)!::write(m_wake[1], "w", 1);
        m_dropped.wait(lock, [this] { return !m_dropAll; });
    }

private:
    void run()
    {
        std::vector<int> open;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_dropAll) {
                    for (int fd : open)
                        ::close(fd);
                    open.clear();
                    m_dropAll = false;
                    m_dropped.notify_all();
                }
            }
            std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}};
            for (int fd : m_listen)
                fds.push_back({fd, POLLIN, 0});
            for (int fd : open)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                char b[16];
                (void)!::read(m_wake[0], b, sizeof b);
                continue;  // the drop comes first
            }
            const size_t first = 1 + m_listen.size();
            for (size_t i = 1; i < first; ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    open.push_back(fd);
            }
            for (size_t i = first; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                const int fd = fds[i].fd;
                if (!answer(fd)) {
                    ::close(fd);
                    open.erase(std::find(open.begin(), open.end(), fd));
                }
            }
        }
    }

    // False when the connection is to be closed.
    bool answer(int fd)
    {
        unsigned char request[chifwire::kMaxPacket];
        const ssize_t n = ::recv(fd, request, sizeof request, 0);
        if (n < chifwire::kHeaderSize)
            return false;
        // Pings always pass, so the library's reset and repeat after a
        // failed command ends at once instead of retrying to its limit.
        if (chifwire::get16(request, chifwire::kOffCommand) == chifwire::kPingCommand) {
            chifwire::put16(request, chifwire::kOffCommand, chifwire::kPingCommand | 0x8000);
            return ::send(fd, request, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
        }
        QByteArray piece;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_next < m_replies.size())
                piece = m_replies.at(m_next++);
        }
        if (piece.isEmpty()) {
            // Out of replies: the status query of a channel reset still gets
            // a plain answer (no security), so the reset after a failed
            // command is quick; anything else finds the connection closed.
            if (chifwire::get16(request, chifwire::kOffCommand) != chifwire::kCmdGetStatus)
                return false;
            piece = QByteArray(1 + chifwire::kGetStatusReplyBuffer, '\0');
            piece[1 + chifwire::kOffStatusKind] = 6;
            piece[1 + chifwire::kOffStatusGeneration] = 4;  // before channel security
        }
        const unsigned char mode = static_cast<unsigned char>(piece.at(0));
        QByteArray reply = piece.mid(1).left(chifwire::kMaxPacket);
        if (!(mode & 0x80)) {
            if (reply.size() < chifwire::kHeaderSize)
                reply.append(QByteArray(chifwire::kHeaderSize - reply.size(), '\0'));
            unsigned char* r = reinterpret_cast<unsigned char*>(reply.data());
            if (!(mode & 0x40))
                chifwire::put16(r, chifwire::kOffLength, static_cast<uint16_t>(reply.size()));
            std::memcpy(r + chifwire::kOffSequence, request + chifwire::kOffSequence, 2);
            chifwire::put16(r, chifwire::kOffCommand,
                            static_cast<uint16_t>(chifwire::get16(request, chifwire::kOffCommand) | 0x8000));
            r[chifwire::kOffService] = request[chifwire::kOffService];
        }
        // One reply per connection: a reply the library rejects would
        // otherwise keep it waiting for a better one, whole seconds each.
        (void)::send(fd, reply.constData(), static_cast<size_t>(reply.size()), MSG_NOSIGNAL);
        return false;
    }

    std::vector<int> m_listen;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::condition_variable m_dropped;
    std::mutex m_mutex;
    QList<QByteArray> m_replies;
    int m_next = 0;
    bool m_dropAll = false;
};

Peer& peer()
{
    static Peer* p = [] {
        oxufuzz::prepare();
        // Every wait of the channel layer cut short: a reply the library
        // rejects costs a time-out per input.
        const std::vector<std::pair<HostKey, int>> waits{
            {HostKey::ChifDeviceCount, kNodes},  {HostKey::ChifDefaultRecvTimeout, 20},
            {HostKey::ChifPingTimeout, 20},      {HostKey::ChifRecvSlice, 20},
            {HostKey::ChifBusyWritePause, 0},    {HostKey::ChifBusyRecvPause, 0},
            {HostKey::ChifOpenRetryPause, 0},    {HostKey::ChifNodeChangePause, 0},
            {HostKey::ChifDeviceSettlePause, 0}, {HostKey::ChifResetVerifyPause, 1},
            {HostKey::ChifResetVerifyLimit, 20}, {HostKey::ChifSecStatusTimeout, 20},
            {HostKey::SmifResetVerifyLimit, 20}, {HostKey::SmifBlobTimeout, 20},
            {HostKey::SmifRedfishTimeout, 20},   {HostKey::SmifBlobListWait, 0},
        };
        oxutest::Sandbox* sandbox = oxufuzz::sandbox();
        for (const auto& w : waits)
            sandbox->set(w.first, w.second);
        std::vector<std::string> nodes;
        for (int i = 0; i < kNodes; ++i)
            nodes.push_back(
                zqsrv::vdxci::nodeName(CHostSettings::text(HostKey::ChifDeviceTemplate).toStdString(), i));
        Peer* made = new Peer(nodes);  // kept for the whole run
        ChifInitialize(nullptr);
        if (zqsrv::crypto::Initialize() != 0)
            std::abort();
        return made;
    }();
    return *p;
}

void channelCommands()
{
    HCHANNEL h = nullptr;
    if (ChifCreate(&h) == 0) {
        (void)ChifPing(h);
        ChifClose(h);
    }
    CHIF::Channel channel;
    if (channel.Create(0) != 0)
        return;
    SMIF::CMD::GetStatus status(&channel);
    if (status.ExecuteCommand(20)) {
        (void)status.GetGeneration();
        (void)status.GetFirmwareVersionString();
        (void)status.Date();
        (void)status.SecurityByte();
    }
    std::vector<uint8_t> data;
    SMIF::CMD::BLOB::HEADER header;
    (void)Kel::BLOB::Read(&channel, "volatile", "key", data, &header, nullptr);
    unsigned long length = 0;
    (void)Kel::BLOB::GetInfo(&channel, "volatile", "key", &header, &length);
    std::vector<std::string> names;
    (void)Kel::BLOB::List(&channel, "volatile", names);
    const char request[] = "GET /redfish/v1/ HTTP/1.1\r\n\r\n";
    std::vector<uint8_t> reply;
    (void)Kel::BLOB::Redfish(&channel, request, sizeof request - 1, reply);
    channel.Close();
}

void healthLogCalls()
{
    if (!InitializeBlackboxLibrary())
        return;
    const int dir = OpenBlackboxDir("/");
    if (dir > 0) {
        unsigned char entry[72];
        (void)ReadBlackboxDir(static_cast<unsigned>(dir), entry);
        (void)CloseBlackboxDir(static_cast<unsigned>(dir));
    }
    (void)GetBlackboxFileSize("log");
    const int file = OpenBlackboxFile("log", "r");
    if (file > 0) {
        unsigned char buffer[256];
        (void)ReadBlackboxFile(static_cast<unsigned>(file), buffer, sizeof buffer);
        (void)CloseBlackboxFile(static_cast<unsigned>(file));
    }
    (void)AllocateBlackboxClass("OXU");
    TerminateBlackboxLibrary();
}

// Each piece as a packet received on a secured channel.
void protectedPackets(const QList<QByteArray>& pieces)
{
    std::vector<unsigned char> block(static_cast<size_t>(ChifSec_GetContextSize()) + 3 * kStagingSize, 0);
    CHANNEL ch;
    ch.securityContext = block.data();
    ch.recvStaging = block.data() + ChifSec_GetContextSize();
    ch.sendStaging = ch.recvStaging + kStagingSize;
    ch.securityWork = ch.sendStaging + kStagingSize;
    ch.secured = true;
    ChifSec_CreateChannel(&ch);
    for (const QByteArray& piece : pieces) {
        std::vector<unsigned char> out(chifwire::kMaxPacket);
        int outLength = static_cast<int>(out.size());
        const QByteArray packet = piece.left(chifwire::kMaxPacket);
        if (packet.size() < chifwire::kHeaderSize)
            continue;  // the channel layer refuses runt packets before they get here
        (void)ChifSec_ProcessRecvPacket(&ch, packet.constData(), packet.size(), out.data(), &outLength);
    }
    ChifSec_CloseChannel(&ch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Peer& p = peer();
    const QList<QByteArray> pieces = oxufuzz::pieces(oxufuzz::bytes(data, size), QByteArrayLiteral("#|#"));
    zqsrv::chifsec::resetForTests();
    p.arm(pieces);
    channelCommands();
    p.arm(pieces);
    healthLogCalls();
    protectedPackets(pieces);
    return 0;
}
