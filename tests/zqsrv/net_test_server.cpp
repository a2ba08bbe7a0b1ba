/*
 * Accepts connections one at a time on a loopback port and plays scripted HTTP replies over plain
 * TCP or TLS. The constructor binds the socket and starts a thread on run(), which hands each
 * accepted socket to serve(); that cuts the incoming bytes into requests, records them and answers
 * with the next entry of m_replies. Requests, replies, the read position and the client subject
 * are shared with the test's thread under m_mutex. One byte written to the m_wake pipe by the
 * destructor ends the polls in both loops.
 */
#include "tests/zqsrv/net_test_server.h"

#include <QFile>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace oxutest {

namespace {

// One accepted connection, plain or under TLS.
struct Conn {
    int fd;
    SSL* ssl;
    int read(char* buffer, int length) { return ssl ? SSL_read(ssl, buffer, length) : ::read(fd, buffer, length); }
    bool write(const QByteArray& bytes)
    {
        // A single write may take only part of the bytes, so it goes on from the count already
        // sent.
        int done = 0;
        while (done < bytes.size()) {
            const int n = ssl ? SSL_write(ssl, bytes.constData() + done, bytes.size() - done)
                              : static_cast<int>(::write(fd, bytes.constData() + done, bytes.size() - done));
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
};

}  // namespace

NetTestServer::NetTestServer(const QString& certificate, const QString& key, const QString& clientCa)
{
    // Without a certificate m_context stays null, which is how serve() knows to speak plain HTTP.
    if (!certificate.isEmpty()) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(context, QFile::encodeName(certificate).constData());
        SSL_CTX_use_PrivateKey_file(context, QFile::encodeName(key).constData(), SSL_FILETYPE_PEM);
        if (!clientCa.isEmpty()) {
            SSL_CTX_load_verify_locations(context, QFile::encodeName(clientCa).constData(), nullptr);
            // Without the fail-if-missing flag, a client that sends no certificate still completes
            // the handshake, while one whose certificate does not verify is refused.
            SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        }
        m_context = context;
    }
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one and getsockname() writes it back into this
    // address.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 8) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0) {
        if (m_listen >= 0)
            ::close(m_listen);
        // Makes listening() false; no thread has been started, so the destructor has nothing to
        // join.
        m_listen = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    // Started last, because run() uses the socket, the pipe and the TLS context from its first
    // pass.
    m_thread = std::thread([this] { run(); });
}

NetTestServer::~NetTestServer()
{
    // The thread must be joined before the descriptors are closed and the context is freed, since
    // it uses them until it returns.
    if (m_thread.joinable()) {
        const char byte = 0;
        (void)!::write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    for (int fd : {m_listen, m_wake[0], m_wake[1]})
        if (fd >= 0)
            ::close(fd);
    if (m_context)
        SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
}

void NetTestServer::addReply(const QByteArray& bytes, bool close)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies.push_back({bytes, close});
}

QList<QByteArray> NetTestServer::requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

QString NetTestServer::clientSubject()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clientSubject;
}

void NetTestServer::run()
{
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        // The wake byte is never read, so the pipe stays readable: the same byte that ends serve()
        // also ends this loop.
        if (fds[1].revents)
            return;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counted before the TLS handshake, so a connection whose handshake fails is included.
        ++m_connections;
        serve(fd);
        ::close(fd);
    }
}

void NetTestServer::serve(int fd)
{
    Conn conn{fd, nullptr};
    if (m_context) {
        conn.ssl = SSL_new(static_cast<SSL_CTX*>(m_context));
        SSL_set_fd(conn.ssl, fd);
        if (SSL_accept(conn.ssl) != 1) {
            // OpenSSL keeps its errors per thread, and all connections here share one thread, so
            // leftovers would reach the next one.
            ERR_clear_error();
            SSL_free(conn.ssl);
            return;
        }
        // The get1 call hands over a reference of its own, hence the X509_free below.
        if (X509* peer = SSL_get1_peer_certificate(conn.ssl)) {
            char name[256] = {};
            X509_NAME_oneline(X509_get_subject_name(peer), name, sizeof name - 1);
            X509_free(peer);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_clientSubject = QString::fromUtf8(name);
        }
    }
    // Lives across requests, so bytes of a following request that came in the same read are kept
    // for the next round.
    QByteArray pending;
    bool open = true;
    while (open) {
        // One request: the head, then a body of its Content-Length.
        int headEnd;
        while ((headEnd = pending.indexOf("\r\n\r\n")) < 0) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            // Bytes that OpenSSL has already decrypted no longer show on the socket; polling then
            // could wait for ever.
            if (!conn.ssl || SSL_pending(conn.ssl) == 0) {
                ::poll(fds, 2, -1);
                if (fds[1].revents) {
                    open = false;
                    break;
                }
            }
            char buffer[4096];
            const int n = conn.read(buffer, sizeof buffer);
            if (n <= 0) {
                open = false;
                break;
            }
            pending.append(buffer, n);
        }
        if (!open)
            break;
        // Stays 0 for a request without the header; "content-length:" is 15 characters, the offset
        // at which the value is cut out.
        int bodyLength = 0;
        for (const QByteArray& line : pending.left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                bodyLength = line.mid(15).trimmed().toInt();
        // With the head ending at 40 and a length of 5, this reads until 49 bytes are there: 40,
        // the 4 of the blank line and 5.
        while (pending.size() < headEnd + 4 + bodyLength) {
            char buffer[4096];
            const int n = conn.read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending.append(buffer, n);
        }
        // The answer once the script has run out; it also closes the connection, so a surplus
        // request shows up as a 500.
        Reply reply{httpReply(500, "no reply left\n"), true};
        {
            // The lock covers only the record and the choice of reply; the write that may block
            // comes after it.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.append(pending.left(headEnd + 4 + bodyLength));
            if (m_next < m_replies.size())
                reply = m_replies[m_next++];
        }
        pending.remove(0, headEnd + 4 + bodyLength);
        if (!conn.write(reply.bytes) || reply.close)
            open = false;
    }
    if (conn.ssl) {
        SSL_shutdown(conn.ssl);
        SSL_free(conn.ssl);
    }
    ERR_clear_error();
}

QByteArray httpReply(int status, const QByteArray& body, const QByteArray& extraHeaders)
{
    // Statuses below 300 read "OK", others "Failed". Each extra header must bring its own CRLF,
    // since the blank line follows directly.
    return "HTTP/1.1 " + QByteArray::number(status) + (status < 300 ? " OK" : " Failed") +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

QByteArray chunkedReply(const QList<QByteArray>& chunks, const QByteArray& extraHeaders)
{
    // Sizes are in hexadecimal, so 26 bytes are announced as "1a". An empty chunk in the list
    // would read as the end of the body.
    QByteArray out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + extraHeaders + "\r\n";
    for (const QByteArray& chunk : chunks)
        out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    return out + "0\r\n\r\n";
}

}  // namespace oxutest
