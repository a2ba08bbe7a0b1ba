/*
 * Runs a small HTTP server on the event loop, through which a client reads and changes the
 * simulator's state. listen() opens the port and accept() gives each connection a heap-allocated
 * Client, kept in m_clients under its descriptor. readable() gathers bytes there until a whole
 * request is in, offers it to the simulator's services first and falls back to route(), then sends
 * the reply and calls drop(). The callbacks carry the descriptor and look the client up again, so
 * one already dropped is simply not found.
 */
#include "sim/kelsim/kelsim.h"

#include "sim/kelsim/blackbox.h"

#include "sim/kelsim/kelsim_choices.h"
#include "sim/kelsim/services.h"

#include <QJsonDocument>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelsim {

namespace {

constexpr int kMaxRequest = 1 << 20;

// drop() can run inside the notifier's own activated signal, where deleting it would destroy the
// sender mid-emission. It is switched off at once, since its descriptor is about to be closed, and
// the event loop deletes it later; release() keeps the unique_ptr from deleting it too.
void retire(std::unique_ptr<QSocketNotifier>& notifier)
{
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier.release()->deleteLater();
}

const char* reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    default:
        return "Error";
    }
}

}  // namespace

ControlFace::ControlFace(Simulator* simulator, QObject* parent) : QObject(parent), m_simulator(simulator)
{
}

ControlFace::~ControlFace()
{
    // keys() returns a copy, so drop() may take entries out of the hash during the loop.
    for (int fd : m_clients.keys())
        drop(fd);
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ControlFace::listen(int port, QString* error)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        *error = QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(m_fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 16) != 0) {
        *error = QStringLiteral("control port %1: %2").arg(port).arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // With port 0 the kernel picks a free port, so the number port() reports is read back from the
    // socket.
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<struct sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this]() { accept(); });
    return true;
}

void ControlFace::accept()
{
    // One activation may stand for several waiting connections; the non-blocking listener is
    // drained until accept4 fails, normally with EAGAIN.
    for (;;) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        auto* c = new Client;
        c->fd = fd;
        c->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(c->notifier.get(), &QSocketNotifier::activated, this, [this, fd]() { readable(fd); });
        m_clients.insert(fd, c);
    }
}

void ControlFace::drop(int fd)
{
    Client* c = m_clients.take(fd);
    if (!c)
        return;
    retire(c->notifier);
    ::close(c->fd);
    delete c;
}

void ControlFace::readable(int fd)
{
    Client* c = m_clients.value(fd);
    if (!c)
        return;
    char buffer[4096];
    // Reads at most 4096 bytes per activation; the notifier fires again while more is waiting.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // Zero bytes means the peer has closed. A request that outgrows the limit, head and body
    // together, ends the connection without a reply.
    if (n <= 0 || c->data.size() + n > kMaxRequest) {
        drop(fd);
        return;
    }
    c->data.append(buffer, static_cast<int>(n));
    const int headerEnd = c->data.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = c->data.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // Stays 0 without the header, and toInt() also gives 0 for text that is not a number.
    int contentLength = 0;
    for (const QByteArray& line : lines.mid(1)) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            contentLength = line.mid(colon + 1).trimmed().toInt();
    }
    if (contentLength < 0 || contentLength > kMaxRequest) {
        drop(fd);
        return;
    }
    // The 4 is the blank-line separator: a head ending at offset 60 with a length of 20 needs 84
    // bytes. Until they are in, the data stays in the client for the next activation.
    if (c->data.size() < headerEnd + 4 + contentLength)
        return;
    const QByteArray body = c->data.mid(headerEnd + 4, contentLength);

    int status = 400;
    QJsonObject answer;
    QByteArray response;
    Services* services = m_simulator->services();
    if (requestLine.size() >= 2 && services
        && services->serveHttp(requestLine[0], requestLine[1], c->data.left(headerEnd + 4 + contentLength), &response)) {
        // the Redfish tree and the services' own views answered
    } else {
        if (requestLine.size() >= 2)
            answer = route(requestLine[0], requestLine[1], body, &status);
        else
            answer.insert(QStringLiteral("error"), QStringLiteral("bad request line"));
        const QByteArray json = QJsonDocument(answer).toJson(QJsonDocument::Compact);
        response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status)
            + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
            + QByteArray::number(json.size()) + "\r\n\r\n" + json;
    }
    // Replies are small; a blocking write keeps this simple.
    const int flags = 0;
    const char* p = response.constData();
    qint64 left = response.size();
    // The socket is non-blocking, so send() may take only part of the reply or fail with EAGAIN; p
    // and left keep the place, and the event loop is held here meanwhile. MSG_NOSIGNAL turns a
    // vanished peer into an error that ends the loop, instead of a SIGPIPE that would end the
    // process.
    while (left > 0) {
        const ssize_t w = ::send(fd, p, static_cast<size_t>(left), MSG_NOSIGNAL | flags);
        if (w < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                ::usleep(1000);
                continue;
            }
            break;
        }
        p += w;
        left -= w;
    }
    drop(fd);
}

QJsonObject ControlFace::route(const QByteArray& method, const QByteArray& target, const QByteArray& body,
                               int* status)
{
    const QByteArray path = target.split('?').value(0);
    QJsonObject input;
    // The body is parsed before the path is looked at, so a malformed one gets 400 even on an
    // unknown path. A blank body leaves input empty.
    if (!body.trimmed().isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (!doc.isObject()) {
            *status = 400;
            return QJsonObject{{QStringLiteral("error"), QStringLiteral("the body is not a JSON object")}};
        }
        input = doc.object();
    }
    *status = 200;
    if (path == "/health" && method == "GET")
        return m_simulator->health();
    if (path == "/trace" && method == "GET")
        return QJsonObject{{QStringLiteral("entries"), m_simulator->trace()}};
    if (path == "/faults") {
        if (method == "GET")
            return m_simulator->faults().toJson();
        if (method == "POST") {
            m_simulator->faults().merge(input);
            return m_simulator->faults().toJson();
        }
        if (method == "DELETE") {
            m_simulator->faults() = Faults();
            return m_simulator->faults().toJson();
        }
        *status = 405;
        return QJsonObject{{QStringLiteral("error"), QStringLiteral("method not allowed")}};
    }
    if (path == "/healthlog")
        return m_simulator->healthLog()->route(method, body, status);
    if (path == "/restart" && method == "POST") {
        // The default applies only when the key is absent; a value that is not a number becomes 0.
        const int downMs = input.contains(QLatin1String("downMs")) ? input.value(QLatin1String("downMs")).toInt()
                                                                   : kDefaultRestartDownMs;
        m_simulator->restart(downMs);
        return QJsonObject{{QStringLiteral("restarting"), true}, {QStringLiteral("downMs"), downMs}};
    }
    *status = 404;
    return QJsonObject{{QStringLiteral("error"), QStringLiteral("no such resource")}};
}

}  // namespace kelsim
