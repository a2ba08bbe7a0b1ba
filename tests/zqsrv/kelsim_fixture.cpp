/*
 * Runs the kelsim program as a child process and speaks HTTP to it over loopback. start() writes
 * the profile, launches the binary and reads its standard output until the ready line, taking the
 * port numbers from there. request() then opens one TCP connection per call to the control port,
 * and the trace, event and connection helpers go through it. Requests need a successful start(),
 * because the port is learnt only from the output. stop() also runs in the destructor and when
 * start() gives up.
 */
#include "tests/zqsrv/kelsim_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace oxutest {

Kelsim::Kelsim(const Sandbox& sandbox) : m_sandbox(sandbox)
{
}

Kelsim::~Kelsim()
{
    stop();
}

QString Kelsim::binary()
{
    return Sandbox::binaryDir() + QStringLiteral("/sim/kelsim/kelsim");
}

QString Kelsim::nodePath(int index) const
{
    // Taken from the setting's default, not its current value; index 3 turns the "%d" into "3"
    // before the path is moved into the sandbox.
    QString name = CHostSettings::info(HostKey::ChifDeviceTemplate).defaultValue.toString();
    name.replace(QLatin1String("%d"), QString::number(index));
    return m_sandbox.sandboxed(name);
}

bool Kelsim::start(const QJsonObject& profile)
{
    stop();
    const QString profilePath = m_sandbox.path(QStringLiteral("kelsim-profile.json"));
    QFile file(profilePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QJsonDocument(profile).toJson());
    // Closed before the launch so that the child finds the whole profile on disk.
    file.close();

    // Cleared so that a ready line of an earlier run cannot end the wait below.
    m_output.clear();
    m_port = 0;
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Port 0 leaves the choice to the child, which prints the port it got.
    m_process.start(binary(), {QStringLiteral("--root"), m_sandbox.root(), QStringLiteral("--profile"), profilePath,
                               QStringLiteral("--port"), QStringLiteral("0")});
    if (!m_process.waitForStarted(10000))
        return false;
    QElapsedTimer timer;
    timer.start();
    // Waits in steps of 500 ms, 15 s in all, so that a child that dies early is noticed at once.
    while (!m_output.contains("kelsim: ready\n") && timer.elapsed() < 15000) {
        if (!m_process.waitForReadyRead(500) && m_process.state() == QProcess::NotRunning)
            break;
        m_output += m_process.readAllStandardOutput();
    }
    // The marker is 21 characters long, so "kelsim: control port 40123" yields 40123; the https
    // marker below has 19.
    const int at = m_output.indexOf("kelsim: control port ");
    if (at >= 0)
        m_port = m_output.mid(at + 21).split('\n').value(0).trimmed().toInt();
    const int https = m_output.indexOf("kelsim: https port ");
    m_httpsPort = https >= 0 ? m_output.mid(https + 19).split('\n').value(0).trimmed().toInt() : 0;
    if (!m_output.contains("kelsim: ready\n") || m_port <= 0) {
        stop();
        return false;
    }
    return true;
}

void Kelsim::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Picks up what the child printed while ending, so output() holds it too.
    m_output += m_process.readAllStandardOutput();
}

bool Kelsim::waitForConnections(int count)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        if (get("/health").value(QStringLiteral("connections")).toInt() == count)
            return true;
        ::usleep(10000);
    }
    return false;
}

QJsonArray Kelsim::events(const QString& event)
{
    QJsonArray out;
    for (const QJsonValue& v : trace()) {
        if (v.toObject().value(QStringLiteral("event")).toString() == event)
            out.append(v);
    }
    return out;
}

QJsonObject Kelsim::request(const QByteArray& method, const QByteArray& path, const QJsonObject& body, int* status)
{
    // Zeroed first, so a caller sees 0 whenever no complete answer head arrives.
    if (status)
        *status = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QJsonObject();
    // Bounds each send and receive to 10 s, so a silent peer cannot hang the test.
    struct timeval tv = {10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(m_port));
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) {
        const QByteArray content = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
        const QByteArray text = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
            + QByteArray::number(content.size()) + "\r\nConnection: close\r\n\r\n" + content;
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would kill the
        // test process.
        if (::send(fd, text.constData(), static_cast<size_t>(text.size()), MSG_NOSIGNAL) == text.size()) {
            char buffer[8192];
            // The request asks for "Connection: close", so the end of the stream marks the end of
            // the answer.
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                answer.append(buffer, static_cast<int>(n));
            }
        }
    }
    ::close(fd);
    const int headerEnd = answer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return QJsonObject();
    // In "HTTP/1.1 200 OK" the code stands at characters 9 to 11.
    if (status)
        *status = answer.mid(9, 3).toInt();
    return QJsonDocument::fromJson(answer.mid(headerEnd + 4)).object();
}

}  // namespace oxutest
