/*
 * Serves HTTP over TLS on a loopback port, driven by socket notifiers. listen() builds the TLS
 * context before opening the port, and accept() only prepares a connection: its handshake runs in
 * readable(), over as many activations as it needs. Decrypted bytes gather in the client's data,
 * from which serve() cuts whole requests, passes them to the simulator's services with the
 * certificate's common name, and sends the answers through shaped() and write(). A false from
 * serve(), write() or refuse() travels back to readable(), which alone then drops the client, so
 * none of them may free it.
 */
#include "sim/kelsim/httpsface.h"

#include "sim/kelsim/kelsim.h"
#include "sim/kelsim/services.h"

#include <QFile>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelsim {

namespace {

// The control face's caps: no request of a test or a client comes near them.
constexpr int kMaxHeaders = 64 * 1024;
constexpr qint64 kMaxBody = 1 << 20;

QByteArray file(const QJsonObject& o, const char* name)
{
    return QFile::encodeName(o.value(QLatin1String(name)).toString());
}

// Digits only (no sign, no blanks inside); -1 for anything else or an
// absurd size.
qint64 decimal(const QByteArray& text)
{
    // At most 15 digits keeps the value below 10^15, so the sum below cannot overflow a qint64.
    // "120" builds up as 1, 12, 120.
    if (text.isEmpty() || text.size() > 15)
        return -1;
    qint64 n = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return -1;
        n = n * 10 + (ch - '0');
    }
    return n;
}

}  // namespace

HttpsFace::HttpsFace(Simulator* simulator, const QJsonObject& settings, QObject* parent)
    : QObject(parent), m_simulator(simulator), m_settings(settings)
{
}

HttpsFace::~HttpsFace()
{
    const QList<int> fds = m_clients.keys();
    for (int fd : fds)
        drop(fd);
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_context)
        SSL_CTX_free(m_context);
}

bool HttpsFace::listen(QString* error)
{
    m_context = SSL_CTX_new(TLS_server_method());
    // The certificate is loaded before the key because OpenSSL checks a new key against the
    // certificate already set and rejects one that does not match.
    if (!m_context || SSL_CTX_use_certificate_chain_file(m_context, file(m_settings, "certificate").constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_context, file(m_settings, "key").constData(), SSL_FILETYPE_PEM) != 1) {
        *error = QStringLiteral("https: cannot load the certificate or key");
        ERR_clear_error();
        return false;
    }
    if (m_settings.contains(QLatin1String("clientCa"))) {
        if (SSL_CTX_load_verify_locations(m_context, file(m_settings, "clientCa").constData(), nullptr) != 1) {
            *error = QStringLiteral("https: cannot load the client CA");
            return false;
        }
        // A client certificate is asked for; one that does not verify ends the handshake.
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    }

    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A missing port becomes 0, which lets the kernel choose; getsockname() below then supplies
    // the real number for port().
    address.sin_port = htons(static_cast<uint16_t>(m_settings.value(QLatin1String("port")).toInt(0)));
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = QStringLiteral("https: cannot listen: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_port = ntohs(address.sin_port);
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this]() { accept(); });
    return true;
}

void HttpsFace::accept()
{
    // Takes one connection per activation; the notifier fires again while others are waiting.
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    Client* c = new Client;
    c->fd = fd;
    c->ssl = SSL_new(m_context);
    SSL_set_fd(c->ssl, fd);
    SSL_set_accept_state(c->ssl);
    c->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(c->notifier.get(), &QSocketNotifier::activated, this, [this, fd]() { readable(fd); });
    m_clients.insert(fd, c);
}

void HttpsFace::drop(int fd)
{
    Client* c = m_clients.take(fd);
    if (!c)
        return;
    c->notifier.reset();
    // SSL_shutdown() sends the closing alert and is an error during an unfinished handshake, hence
    // the check. The peer's own alert is not waited for.
    if (c->handshaken)
        SSL_shutdown(c->ssl);
    SSL_free(c->ssl);
    // OpenSSL's error queue belongs to the thread, not the connection. An entry left behind could
    // make SSL_get_error() report a failure on the next client served.
    ERR_clear_error();
    ::close(fd);
    delete c;
}

void HttpsFace::readable(int fd)
{
    Client* c = m_clients.value(fd);
    if (!c)
        return;
    // SSL_accept() on a non-blocking socket returns early whenever it needs more bytes; that is no
    // failure, and the next activation resumes it. Once it succeeds, control falls through to the
    // read loop, as request bytes may already be there.
    if (!c->handshaken) {
        const int r = SSL_accept(c->ssl);
        if (r != 1) {
            const int e = SSL_get_error(c->ssl, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
                drop(fd);
            return;
        }
        c->handshaken = true;
        if (X509* peer = SSL_get1_peer_certificate(c->ssl)) {
            char name[256] = {};
            // The buffer starts zeroed; without a common name it stays empty, and so does the
            // user.
            X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name - 1);
            c->user = QString::fromUtf8(name);
            X509_free(peer);
        }
    }
    // Reads until OpenSSL has nothing more to give. Decrypted bytes can sit inside the SSL object
    // while the socket itself is empty, and the notifier would not fire for those.
    for (;;) {
        char buffer[16384];
        const int n = SSL_read(c->ssl, buffer, sizeof buffer);
        if (n > 0) {
            c->data.append(buffer, n);
            if (c->data.size() > kMaxHeaders + 4 + kMaxBody)
                break;  // serve() refuses it
            continue;
        }
        const int e = SSL_get_error(c->ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
            break;
        drop(fd);  // closed or failed
        return;
    }
    if (!serve(c))
        drop(fd);
}

bool HttpsFace::serve(Client* c)
{
    Services* services = m_simulator->services();
    // Each turn handles one request, so several that arrived together are answered in order; an
    // incomplete one stays in data and the connection is kept.
    for (;;) {
        const int headerEnd = c->data.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            if (c->data.size() > kMaxHeaders)
                return refuse(c, 431, "Request Header Fields Too Large");
            return true;
        }
        if (headerEnd > kMaxHeaders)
            return refuse(c, 431, "Request Header Fields Too Large");
        // The body's length must be beyond doubt: a guess would read the rest
        // of a body as the next request.
        qint64 contentLength = -1;
        bool badLength = false;
        bool transferEncoding = false;
        const QList<QByteArray> lines = c->data.left(headerEnd).split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name == "transfer-encoding") {
                transferEncoding = true;
            } else if (name == "content-length") {
                const qint64 n = decimal(value);
                // A repeated length is accepted only if it agrees: 5 and 5 pass, 5 and 6 do not.
                // badLength is never cleared, so a later valid value cannot undo an earlier bad
                // one.
                if (n < 0 || (contentLength >= 0 && n != contentLength))
                    badLength = true;
                contentLength = n;
            }
        }
        if (transferEncoding)
            return refuse(c, 501, "Not Implemented");
        if (badLength)
            return refuse(c, 400, "Bad Request");
        if (contentLength < 0)
            contentLength = 0;
        // Checked before waiting for the body, so an oversized request is refused on its head
        // alone; it also keeps the narrowing to int below in range.
        if (contentLength > kMaxBody)
            return refuse(c, 413, "Payload Too Large");
        if (c->data.size() < headerEnd + 4 + contentLength)
            return true;
        const QByteArray raw = c->data.left(headerEnd + 4 + static_cast<int>(contentLength));
        // Removed before it is answered, so the next turn starts exactly at the following request.
        // A head ending at 100 with a length of 20 takes 124 bytes.
        c->data.remove(0, raw.size());
        const QByteArray reply = services ? services->serveHttps(raw, c->user)
                                          : QByteArray("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
        if (!write(c, shaped(reply)))
            return false;
        // Ends the connection after one reply, matching the "Connection: close" that shaped()
        // wrote; further requests in data go unanswered.
        if (!m_settings.value(QLatin1String("keepAlive")).toBool(true))
            return false;
    }
}

// A request the face cannot frame gets its status and the connection ends:
// what follows on it cannot be told apart from the next request.
bool HttpsFace::refuse(Client* c, int status, const char* reason)
{
    const QByteArray body = "{\"error\":{\"code\":\"Base.1.4.GeneralError\",\"message\":\"" + QByteArray(reason) + "\"}}";
    // The result is ignored because the connection ends either way.
    write(c, "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
                 + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    return false;
}

// The tree's reply with the face's connection header, optionally re-sent as
// two chunks.
QByteArray HttpsFace::shaped(const QByteArray& reply) const
{
    const int headerEnd = reply.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return reply;
    QList<QByteArray> lines = reply.left(headerEnd).split('\n');
    const QByteArray body = reply.mid(headerEnd + 4);
    const bool chunked = m_settings.value(QLatin1String("chunked")).toBool(false);
    QByteArray out;
    for (QByteArray line : lines) {
        // Splitting at the newline leaves a carriage return on each line; trimming it lets the
        // line ending be added back uniformly.
        line = line.trimmed();
        // A chunked reply must not carry a Content-Length as well, since the chunks themselves
        // mark where the body ends.
        if (chunked && line.toLower().startsWith("content-length:"))
            continue;
        out += line + "\r\n";
    }
    out += m_settings.value(QLatin1String("keepAlive")).toBool(true) ? "Connection: Keep-Alive\r\n"
                                                                      : "Connection: close\r\n";
    if (!chunked)
        return out + "\r\n" + body;
    out += "Transfer-Encoding: chunked\r\n\r\n";
    // A 30-byte body goes out as two chunks of 15, each headed by the hexadecimal size "f". A
    // 1-byte body splits into 0 and 1, and the empty half is skipped because a zero-size chunk
    // would end the body early.
    const int half = body.size() / 2;
    for (const QByteArray& piece : {body.left(half), body.mid(half)}) {
        if (!piece.isEmpty())
            out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

bool HttpsFace::write(Client* c, const QByteArray& bytes)
{
    int done = 0;
    while (done < bytes.size()) {
        // After a "want" result the loop repeats the call with the same pointer and length, as
        // OpenSSL by default requires of a retried write.
        const int n = SSL_write(c->ssl, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
            continue;
        }
        const int e = SSL_get_error(c->ssl, n);
        if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ)
            return false;
        // TLS may need to read before it can go on writing, so the wait follows the direction
        // OpenSSL asked for. Each wait holds the event loop for up to 5 seconds; a timeout counts
        // as failure and closes the connection.
        pollfd p = {c->fd, static_cast<short>(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
    }
    return true;
}

}  // namespace kelsim
