// Stands between the host library and kelsim on every channel node and keeps
// each packet whole in both directions (kelsim's own trace keeps 64 bytes of
// each), so a test can hand whole conversations to the golden encoder. A
// chosen reply can be swapped for a golden one, so the library is shown to
// read the documented layout rather than kelsim's reading of it.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace oxutest {

// One background thread relays packets between sockets it listens on and kelsim's own nodes. The
// constructor binds the listeners and starts the thread last; a host connection is then accepted,
// paired with a new connection to the matching node, and served by the poll loop until either side
// closes. Each packet passes through the same steps: read whole, perhaps replaced by a queued
// reply, recorded, sent on. The test's thread shares only the substitute queue and the packet
// record with the relay thread, both under the mutex. Check ok() before use, since a failed setup
// leaves no thread running.
class GoldenRelay {
public:
    struct Packet {
        int connection;  // one number per channel the host opened
        bool fromHost;
        QByteArray bytes;  // as the other side got it
    };

    // Binds "<folder>/node<i>" for each of kelsim's node paths, in order.
    GoldenRelay(const QString& folder, const QStringList& processorNodes) : m_folder(folder)
    {
        // The pipe exists so the destructor can end a poll that waits without a timeout.
        if (::pipe2(m_wake, O_CLOEXEC) != 0)
            return;
        for (int i = 0; i < processorNodes.size(); ++i) {
            const QByteArray path = QFile::encodeName(nodePath(i));
            // Sequenced-packet sockets keep message boundaries, so one recv yields one packet.
            // Being non-blocking, the listener can't stall the thread in accept4 when a client has
            // gone again after poll reported it.
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            // The path must leave room for its terminating NUL, which the copy below includes: a
            // path exactly as long as sun_path is refused.
            if (fd < 0 || static_cast<size_t>(path.size()) >= sizeof address.sun_path) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()) + 1);
            ::unlink(path.constData());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
                ::close(fd);
                return;
            }
            // Both lists grow together and setup stops at the first failure, so index i means the
            // same node in m_listen, m_processorNodes and nodePath(i).
            m_listen.push_back(fd);
            m_processorNodes.push_back(QFile::encodeName(processorNodes[i]));
        }
        m_ok = true;
        // Started only once the lists are complete, because run() reads them without a lock.
        m_thread = std::thread([this] { run(); });
    }

    ~GoldenRelay()
    {
        // Not joinable when setup failed. Otherwise the flag ends a connect retry in progress and
        // the byte wakes poll; the join must come before the closing below, as the thread uses
        // these descriptors and m_pairs unlocked.
        if (m_thread.joinable()) {
            m_stop = true;
            (void)!::write(m_wake[1], "s", 1);
            m_thread.join();
        }
        for (auto& p : m_pairs) {
            ::close(p.second.host);
            ::close(p.second.processor);
        }
        for (size_t i = 0; i < m_listen.size(); ++i) {
            ::close(m_listen[i]);
            ::unlink(QFile::encodeName(nodePath(static_cast<int>(i))).constData());
        }
        for (int fd : m_wake) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    GoldenRelay(const GoldenRelay&) = delete;
    GoldenRelay& operator=(const GoldenRelay&) = delete;

    bool ok() const { return m_ok; }
    // The "%d" stays in the text for the channel layer to fill in, and the result has to agree
    // with nodePath().
    QString nodeTemplate() const { return m_folder + QStringLiteral("/node%d"); }

    // The processor's answer to the next host request of this command (bit
    // 15 ignored) and service is replaced by `reply`, given the request's
    // sequence number.
    void substitute(uint16_t command, uint8_t service, const QByteArray& reply)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Bit 15 is dropped here as it is from each request in run(), so 0x8002 and 0x0002 match
        // each other.
        m_substitutes.push_back({static_cast<uint16_t>(command & 0x7FFF), service, reply});
    }

    std::vector<Packet> packets() const
    {
        // Returns a copy made under the lock, so the caller can walk it while the relay goes on
        // recording.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }

private:
    struct Substitute {
        uint16_t command;
        uint8_t service;
        QByteArray reply;
    };
    struct Pair {
        int host = -1;
        int processor = -1;
        QByteArray pending;  // the golden reply owed to the last request
        uint16_t sequence = 0;
    };

    QString nodePath(int i) const { return m_folder + QStringLiteral("/node") + QString::number(i); }

    // kelsim takes its node back a moment after a channel closes, so a
    // quick reopen is tried for a while.
    int connectProcessor(const QByteArray& path)
    {
        // Up to 300 tries 10 ms apart, about 3 seconds in all; the relay thread forwards nothing
        // meanwhile.
        for (int attempt = 0; attempt < 300 && !m_stop; ++attempt) {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return -1;
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()) + 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                return fd;
            ::close(fd);
            ::usleep(10000);
        }
        return -1;
    }

    void closePair(int id)
    {
        auto it = m_pairs.find(id);
        if (it == m_pairs.end())
            return;
        ::close(it->second.host);
        ::close(it->second.processor);
        m_pairs.erase(it);
    }

    void run()
    {
        std::vector<char> buffer(65536);
        while (!m_stop) {
            std::vector<pollfd> fds;
            fds.push_back({m_wake[0], POLLIN, 0});
            for (int fd : m_listen)
                fds.push_back({fd, POLLIN, 0});
            // Entry k here describes fds[1 + listeners + k]. With two listeners, k = 3 is fds[6],
            // the processor side of the second pair.
            std::vector<std::pair<int, bool>> owners;  // pair id, host side
            for (const auto& p : m_pairs) {
                fds.push_back({p.second.host, POLLIN, 0});
                owners.push_back({p.first, true});
                fds.push_back({p.second.processor, POLLIN, 0});
                owners.push_back({p.first, false});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[0].revents)
                return;
            for (size_t i = 0; i < m_listen.size(); ++i) {
                if (!(fds[1 + i].revents & POLLIN))
                    continue;
                const int host = ::accept4(m_listen[i], nullptr, nullptr, SOCK_CLOEXEC);
                if (host < 0)
                    continue;
                const int processor = connectProcessor(m_processorNodes[i]);
                if (processor < 0) {
                    ::close(host);
                    continue;
                }
                Pair p;
                p.host = host;
                p.processor = processor;
                // Numbers are not reused, so recorded packets of a later connection can't be
                // mistaken for an earlier one's. The new pair is first polled in the next round.
                m_pairs[m_nextId++] = p;
            }
            for (size_t k = 0; k < owners.size(); ++k) {
                const pollfd& f = fds[1 + m_listen.size() + k];
                // Any event counts, not just POLLIN, so a hang-up also reaches recv and ends the
                // pair.
                if (!f.revents)
                    continue;
                const int id = owners[k].first;
                // Looked up again by number, because handling the host side may have closed the
                // pair earlier in this same round.
                auto it = m_pairs.find(id);
                if (it == m_pairs.end())
                    continue;
                Pair& p = it->second;
                const bool fromHost = owners[k].second;
                const ssize_t n = ::recv(fromHost ? p.host : p.processor, buffer.data(), buffer.size(), 0);
                // Closing both sockets passes one side's hang-up on to the other.
                if (n <= 0) {
                    closePair(id);
                    continue;
                }
                QByteArray bytes(buffer.data(), static_cast<int>(n));
                if (fromHost && bytes.size() >= 8) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    // The command is little-endian in bytes 4 and 5: 02 80 reads as 0x8002 and
                    // becomes 0x0002 after the mask.
                    const uint16_t command = static_cast<uint16_t>((static_cast<uint8_t>(bytes[4])
                                                                    | (static_cast<uint8_t>(bytes[5]) << 8)) & 0x7FFF);
                    // Only the front of the queue is compared, so substitutes are used in the
                    // order they were queued, and one that is never matched holds back those
                    // behind it.
                    if (!m_substitutes.empty() && m_substitutes.front().command == command
                        && m_substitutes.front().service == static_cast<uint8_t>(bytes[6])) {
                        p.pending = m_substitutes.front().reply;
                        p.sequence = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2])
                                                           | (static_cast<uint8_t>(bytes[3]) << 8));
                        m_substitutes.pop_front();
                    }
                } else if (!fromHost && !p.pending.isEmpty()) {
                    // The processor's real answer is dropped and does not appear in the record.
                    // Clearing pending limits the swap to one packet, and the request's sequence
                    // number goes in low byte first: 0x0102 is written as 02 01.
                    bytes = p.pending;
                    p.pending.clear();
                    bytes[2] = static_cast<char>(p.sequence & 0xFF);
                    bytes[3] = static_cast<char>(p.sequence >> 8);
                }
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    // Recorded before sending, so a test that has received a reply will find it in
                    // packets().
                    m_packets.push_back({id, fromHost, bytes});
                }
                const int to = fromHost ? p.processor : p.host;
                // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE
                // that would end the test process.
                if (::send(to, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) < 0)
                    closePair(id);
            }
        }
    }

    QString m_folder;
    bool m_ok = false;
    int m_wake[2] = {-1, -1};
    std::vector<int> m_listen;
    std::vector<QByteArray> m_processorNodes;
    std::map<int, Pair> m_pairs;
    int m_nextId = 1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::deque<Substitute> m_substitutes;
    std::vector<Packet> m_packets;
};

}  // namespace oxutest
