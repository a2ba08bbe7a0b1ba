/*
 * Plays the processor's end of the device channels: it listens on a Unix socket at each configured
 * node path, admits one client per node and answers its packets. A packet goes from readable to
 * handle, which opens protected requests, asks replyTo for the answer, applies an armed fault,
 * protects the result and passes it to send. replyTo tries the health log first, then Services,
 * then the built-in status and security commands. Signals and delayed replies carry a connection's
 * number, not its pointer, so one that comes after the close finds nothing. m_restarting tells
 * closeConnection whether a freed node may be bound again, and record traces the steps to memory
 * and to trace.jsonl.
 */
#include "sim/kelsim/kelsim.h"

#include "sim/kelsim/blackbox.h"

#include "common/src/hostsettings.h"
#include "sim/kelsim/kelsim_choices.h"
#include "sim/kelsim/services.h"
#include "zqsrv/channel/chifwire.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelsim {

namespace {

QJsonValue number(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key));
}

// The node path: the template's first "%d" replaced by the index, inside the root.
// Notifiers are retired from inside their own signal: never deleted at once.
void retire(std::unique_ptr<QSocketNotifier>& notifier)
{
    // A null notifier is accepted, so a node that is not listening can be unbound again.
    if (!notifier)
        return;
    // Disabled at once because the object lives on until the event loop deletes it, and must not
    // fire in between on a descriptor the caller is about to close.
    notifier->setEnabled(false);
    notifier.release()->deleteLater();
}

// Only the first "%d" is filled in, and "%%" becomes a single "%" as in printf. With the root
// "/tmp/r", the pattern "/dev/x%d" and index 2 the result is "/tmp/r/dev/x2".
QString nodePath(const QString& root, const QString& pattern, int index)
{
    QString name = pattern;
    const int at = name.indexOf(QLatin1String("%d"));
    if (at >= 0)
        name.replace(at, 2, QString::number(index));
    name.replace(QLatin1String("%%"), QLatin1String("%"));
    return root + name;
}

// Reads a whole number from a JSON number, string or bool; a missing value, another type or
// unreadable text gives the fallback. Fractions are cut off, so 2.9 becomes 2.
qint64 jsonInt(const QJsonValue& v, qint64 fallback)
{
    if (v.isDouble())
        return static_cast<qint64>(v.toDouble());
    if (v.isString()) {
        bool ok = false;
        // Base 0 takes the base from the prefix: "0x10" is 16, and "010" is octal and gives 8. The
        // 64-bit result keeps codes above 0x7FFFFFFF positive.
        const qint64 n = v.toString().toLongLong(&ok, 0);  // "0xFFFF0004" allowed
        if (ok)
            return n;
    }
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    return fallback;
}

}  // namespace

// Fills a local profile and copies it to the caller only at the end, so *out is untouched when
// loading fails. An empty path is no error: it yields the defaults, with channels 0 up to the host
// setting's device count.
bool Profile::load(const QString& path, Profile* out, QString* error)
{
    Profile p;
    const qint64 count = CHostSettings::info(HostKey::ChifDeviceCount).defaultValue.toLongLong();
    for (int i = 0; i < count; ++i)
        p.channels.append(i);
    if (!path.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the profile %1").arg(path);
            return false;
        }
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (!doc.isObject()) {
            *error = QStringLiteral("the profile is not a JSON object: %1").arg(parseError.errorString());
            return false;
        }
        const QJsonObject o = doc.object();
        p.document = o;
        // Tracing stays on unless the profile holds an explicit false.
        p.trace = o.value(QLatin1String("trace")).toBool(true);
        p.generation = static_cast<int>(jsonInt(number(o, "generation"), p.generation));
        p.kind = static_cast<int>(jsonInt(number(o, "kind"), p.kind));
        p.securityState = static_cast<int>(jsonInt(number(o, "securityState"), p.securityState));
        const QJsonObject fw = o.value(QLatin1String("firmware")).toObject();
        p.firmwareMajor = static_cast<int>(jsonInt(fw.value(QLatin1String("major")), p.firmwareMajor));
        p.firmwareMinor = static_cast<int>(jsonInt(fw.value(QLatin1String("minor")), p.firmwareMinor));
        // Three cases: no "date" member keeps the default date, an empty string clears it, and
        // anything else has to be a valid ISO date or the whole load fails.
        if (fw.contains(QLatin1String("date"))) {
            const QString text = fw.value(QLatin1String("date")).toString();
            const QDate date = QDate::fromString(text, Qt::ISODate);
            if (text.isEmpty()) {
                p.year = p.month = p.day = 0;  // no date
            } else if (date.isValid()) {
                p.year = date.year();
                p.month = date.month();
                p.day = date.day();
            } else {
                *error = QStringLiteral("bad firmware date %1").arg(text);
                return false;
            }
        }
        const QJsonValue channels = o.value(QLatin1String("channels"));
        // A number is a count and an array lists the indexes themselves: 2 gives channels 0 and 1,
        // while [2] gives channel 2 alone. Either form replaces the default list.
        if (channels.isDouble()) {
            p.channels.clear();
            for (int i = 0; i < channels.toInt(); ++i)
                p.channels.append(i);
        } else if (channels.isArray()) {
            p.channels.clear();
            for (const QJsonValue& v : channels.toArray())
                p.channels.append(v.toInt());
        }
        p.faults = o.value(QLatin1String("faults")).toObject();
        const QJsonObject sec = o.value(QLatin1String("security")).toObject();
        p.security.certificate = sec.value(QLatin1String("certificate")).toString();
        p.security.key = sec.value(QLatin1String("key")).toString();
        p.security.clientCa = sec.value(QLatin1String("clientCa")).toString();
        p.security.keyAgreement = sec.value(QLatin1String("keyAgreement")).toString(QStringLiteral("any"));
        p.security.users = o.value(QLatin1String("users")).toArray();
        // Taken only when present, so a profile without the member keeps the built-in label, while
        // an empty string really sets an empty one.
        if (sec.contains(QLatin1String("kdfLabel")))
            p.security.kdfLabel = sec.value(QLatin1String("kdfLabel")).toString().toLatin1();
        if (sec.contains(QLatin1String("kdfContext")))
            p.security.kdfContext = sec.value(QLatin1String("kdfContext")).toString().toLatin1();
    }
    *out = p;
    return true;
}

// True when at least one effect is set. command, after and count only narrow or repeat an effect,
// so they arm nothing by themselves. For errorCode, truncate, lengthField and restartMs zero is a
// real setting and a negative value means off.
bool Faults::armed() const
{
    return stale > 0 || errorCode >= 0 || shortError || delayMs > 0 || drop || truncate >= 0 || lengthField >= 0
        || restartMs >= 0 || corruptTag || replay || clearError;
}

// Changes just the members present in the object, so successive merges add up. A member whose
// value cannot be read as a number falls back to its off value, which also disarms what was set
// before.
void Faults::merge(const QJsonObject& o)
{
    if (o.contains(QLatin1String("stale")))
        stale = static_cast<int>(jsonInt(o.value(QLatin1String("stale")), 0));
    if (o.contains(QLatin1String("errorReply")))
        errorCode = jsonInt(o.value(QLatin1String("errorReply")), -1);
    if (o.contains(QLatin1String("shortError")))
        shortError = o.value(QLatin1String("shortError")).toBool();
    if (o.contains(QLatin1String("delayMs")))
        delayMs = static_cast<int>(jsonInt(o.value(QLatin1String("delayMs")), 0));
    if (o.contains(QLatin1String("drop")))
        drop = o.value(QLatin1String("drop")).toBool();
    if (o.contains(QLatin1String("truncate")))
        truncate = static_cast<int>(jsonInt(o.value(QLatin1String("truncate")), -1));
    if (o.contains(QLatin1String("lengthField")))
        lengthField = static_cast<int>(jsonInt(o.value(QLatin1String("lengthField")), -1));
    if (o.contains(QLatin1String("restartMs")))
        restartMs = static_cast<int>(jsonInt(o.value(QLatin1String("restartMs")), -1));
    if (o.contains(QLatin1String("corruptTag")))
        corruptTag = o.value(QLatin1String("corruptTag")).toBool();
    if (o.contains(QLatin1String("replay")))
        replay = o.value(QLatin1String("replay")).toBool();
    if (o.contains(QLatin1String("command")))
        command = static_cast<int>(jsonInt(o.value(QLatin1String("command")), -1));
    if (o.contains(QLatin1String("clearError")))
        clearError = o.value(QLatin1String("clearError")).toBool();
    if (o.contains(QLatin1String("after")))
        after = static_cast<int>(jsonInt(o.value(QLatin1String("after")), 0));
    if (o.contains(QLatin1String("count")))
        count = static_cast<int>(jsonInt(o.value(QLatin1String("count")), 1));
}

// Uses the same member names that merge reads. "armed" is derived and merge ignores it.
QJsonObject Faults::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("stale"), stale);
    o.insert(QStringLiteral("errorReply"), static_cast<double>(errorCode));
    o.insert(QStringLiteral("shortError"), shortError);
    o.insert(QStringLiteral("delayMs"), delayMs);
    o.insert(QStringLiteral("drop"), drop);
    o.insert(QStringLiteral("truncate"), truncate);
    o.insert(QStringLiteral("lengthField"), lengthField);
    o.insert(QStringLiteral("restartMs"), restartMs);
    o.insert(QStringLiteral("command"), command);
    o.insert(QStringLiteral("corruptTag"), corruptTag);
    o.insert(QStringLiteral("replay"), replay);
    o.insert(QStringLiteral("clearError"), clearError);
    o.insert(QStringLiteral("after"), after);
    o.insert(QStringLiteral("count"), count);
    o.insert(QStringLiteral("armed"), armed());
    return o;
}

Simulator::Simulator(const QString& root, const Profile& profile, QObject* parent)
    : QObject(parent), m_root(root), m_profile(profile),
      m_healthLog(std::make_unique<HealthLog>(root + QStringLiteral("/kelsim")))
{
    m_faults.merge(profile.faults);
    // The "ms" of each trace entry is counted from this moment.
    m_started = QDateTime::currentMSecsSinceEpoch();
}

Simulator::~Simulator()
{
    stop();
}

// Opens the trace, loads the security material and creates the services before a node is bound,
// since a client can connect as soon as its node listens. If a later node fails to bind, the
// earlier ones stay bound until stop runs.
bool Simulator::start(QString* error)
{
    const QString folder = m_root + QStringLiteral("/kelsim");
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    m_traceFile.setFileName(folder + QStringLiteral("/trace.jsonl"));
    // Appending keeps the entries of earlier runs; the "i" of the entries starts again at 0 with
    // each new simulator.
    if (!m_traceFile.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = QStringLiteral("cannot write %1").arg(m_traceFile.fileName());
        return false;
    }
    if (!m_security.load(m_profile.security, m_profile.securityState, error))
        return false;
    m_services = std::make_unique<Services>(m_root, m_profile.document);
    const QString pattern = CHostSettings::info(HostKey::ChifDeviceTemplate).defaultValue.toString();
    for (int index : m_profile.channels) {
        Node node;
        node.index = index;
        node.path = nodePath(m_root, pattern, index);
        m_nodes.push_back(std::move(node));
    }
    for (Node& node : m_nodes) {
        QDir().mkpath(QFileInfo(node.path).path());
        if (!bindNode(node, error))
            return false;
    }
    return true;
}

void Simulator::stop()
{
    // Set first, or closeConnection would bind each freed node again while everything is being
    // taken down.
    m_restarting = true;
    // keys() returns a copy of the numbers, so closeConnection may take entries out of the map
    // during the loop.
    for (int id : m_connections.keys())
        closeConnection(id);
    for (Node& node : m_nodes) {
        unbindNode(node);
        ::unlink(QFile::encodeName(node.path).constData());
    }
    if (m_traceFile.isOpen())
        m_traceFile.close();
}

// Makes the node listen at its path and leaves it unchanged on failure. error may be null: the
// rebinds after a close or a restart have nobody to report to.
bool Simulator::bindNode(Node& node, QString* error)
{
    // Bound under a side name and renamed into place: the node never
    // vanishes, as a driver's device node does not while it is held.
    const QByteArray path = QFile::encodeName(node.path);
    const QByteArray side = path + ".new";
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The limit applies to the longer side name and its closing zero byte. With the 108 bytes
    // Linux gives sun_path, the side name may have 107 bytes and the node path itself 103.
    if (side.size() >= static_cast<int>(sizeof addr.sun_path)) {
        if (error)
            *error = QStringLiteral("socket path too long: %1").arg(node.path);
        return false;
    }
    std::memcpy(addr.sun_path, side.constData(), static_cast<size_t>(side.size()) + 1);
    // SOCK_SEQPACKET keeps message boundaries, so one receive yields one packet and no reassembly
    // is needed.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::unlink(side.constData());
    // Listening starts before the rename, so whoever finds the node under its final name can
    // connect at once. The rename replaces a socket file left there by an earlier binding.
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0
        || ::rename(side.constData(), path.constData()) != 0) {
        ::unlink(side.constData());
        if (error)
            *error = QStringLiteral("bind %1: %2").arg(node.path, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }
    node.listenFd = fd;
    node.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The handler captures the index, and accept looks the node up again when the signal arrives.
    const int index = node.index;
    connect(node.notifier.get(), &QSocketNotifier::activated, this, [this, index]() { accept(index); });
    return true;
}

void Simulator::unbindNode(Node& node)
{
    // The notifier goes before the descriptor is closed, as the system may hand the same number to
    // another file right away. The socket file stays on disk, and with no listener behind it a
    // connect is refused.
    retire(node.notifier);
    if (node.listenFd >= 0) {
        ::close(node.listenFd);
        node.listenFd = -1;
    }
}

void Simulator::accept(int nodeIndex)
{
    for (Node& node : m_nodes) {
        // A signal may arrive after its node stopped listening; the node is then passed over and
        // nothing is accepted.
        if (node.index != nodeIndex || node.listenFd < 0)
            continue;
        // Blocking, with a short receive time-out: waiting for the next
        // request is then the receive itself (see readable); every other
        // call on it says it must not wait.
        const int fd = ::accept4(node.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // tv_usec must stay below one million, so kDirectServePollMs has to be under 1000. A value
        // of 5, for example, gives 5000 microseconds.
        const struct timeval wait = {0, kDirectServePollMs * 1000};
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
            ::close(fd);
            return;
        }
        if (node.connection != 0) {
            ::close(fd);  // the node belongs to one channel at a time
            return;
        }
        // m_connections holds the only owning pointer; closeConnection takes it out of the map and
        // deletes it.
        auto* c = new Connection;
        c->id = m_nextConnection++;
        c->node = nodeIndex;
        c->fd = fd;
        c->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        const int id = c->id;
        connect(c->notifier.get(), &QSocketNotifier::activated, this, [this, id]() { readable(id); });
        m_connections.insert(id, c);
        node.connection = id;
        // Exclusive open: while the node is held, further opens are refused.
        unbindNode(node);
        record(QStringLiteral("connect"), nodeIndex, id);
        return;
    }
}

void Simulator::readable(int connectionId)
{
    // A channel's peer sends its next request microseconds after a reply:
    // waiting for it here, for a short while, spares each packet a trip
    // through the event loop. The window is bounded so timers and the other
    // channels wait at most that long.
    QElapsedTimer window;
    window.start();
    // Right after a reply the next request is rarely there yet: wait for it
    // in the receive (bounded by the socket's time-out) instead of asking
    // first and being told to wait.
    int flags = MSG_DONTWAIT;
    for (;;) {
        // Looked up again on each round, because handling a packet can close this very connection,
        // for example through a restart fault.
        Connection* c = m_connections.value(connectionId);
        if (!c)
            return;
        // The window is checked only ahead of a waiting receive. The first, non-waiting one always
        // runs, so a packet announced by the notifier is not left behind.
        if (flags == 0 && window.elapsed() >= kDirectServeWindowMs)
            return;
        const ssize_t n = ::recv(c->fd, m_receiveBuffer, sizeof m_receiveBuffer, flags);
        if (n < 0 && errno == EINTR)
            continue;
        // On the first receive this means nothing is there yet, and the loop goes on to a waiting
        // one. On a waiting one it is the socket's time-out, and control returns to the event
        // loop.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (flags == 0)
                return;
            flags = 0;
            continue;
        }
        // Zero is the peer closing its end, and a remaining error is treated the same way.
        if (n <= 0) {
            closeConnection(connectionId);
            return;
        }
        // The bytes are copied out, since the one receive buffer is overwritten by the next packet
        // of whichever channel.
        handle(*c, QByteArray(m_receiveBuffer, static_cast<int>(n)));
        flags = 0;
    }
}

void Simulator::closeConnection(int connectionId)
{
    // Taken out of the map first, so a second close of the same number does nothing.
    Connection* c = m_connections.take(connectionId);
    if (!c)
        return;
    retire(c->notifier);
    ::close(c->fd);
    record(QStringLiteral("close"), c->node, c->id);
    for (Node& node : m_nodes) {
        if (node.connection == connectionId) {
            node.connection = 0;
            // Ends the exclusive hold: the node listens again for the next client. During a
            // restart the timer set by restart does this instead, once the down time is over.
            if (!m_restarting)
                bindNode(node, nullptr);
        }
    }
    delete c;
}

// Finds who answers a request and returns the full reply packet; an empty result means no reply is
// sent. The request must hold at least a whole header, which handle has checked.
QByteArray Simulator::replyTo(Connection& c, const QByteArray& request)
{
    const uint16_t sequence = chifwire::get16(request.constData(), chifwire::kOffSequence);
    const uint16_t command = chifwire::get16(request.constData(), chifwire::kOffCommand);
    const uint8_t service = static_cast<uint8_t>(request.at(chifwire::kOffService));
    if (service == chifwire::kServiceHealthLog)
        return m_healthLog->reply(request);
    // A logged-in channel's session key is a valid Redfish token on that channel.
    // Only compared, never kept: it is read in place rather than copied per packet.
    const QByteArray channelKey = c.security.loggedIn
        ? QByteArray::fromRawData(reinterpret_cast<const char*>(c.security.session), sizeof c.security.session)
        : QByteArray();
    // Services are asked before the built-in commands below, so a command they serve never reaches
    // those.
    QByteArray served;
    if (m_services && m_services->answer(request, channelKey, &served, c.security.keyed))
        return served;
    // Zeroed, so reply fields that are not set below go out as zero.
    unsigned char p[chifwire::kMaxPacket] = {};
    int length;
    uint16_t replyCommand = static_cast<uint16_t>(command | kReplyCommandBit);
    if (service == chifwire::kServiceSmif && command == chifwire::kPingCommand) {
        length = chifwire::kPingSize;
    } else if (service == chifwire::kServiceSmif && command == chifwire::kCmdGetStatus) {
        length = kStatusReplyLength;
        p[chifwire::kOffStatusMinor] = static_cast<unsigned char>(m_profile.firmwareMinor);
        p[chifwire::kOffStatusMajor] = static_cast<unsigned char>(m_profile.firmwareMajor);
        if (m_profile.year >= 1990) {
            // Packs the day into bits 1 to 5, the month into bits 6 to 9 and the years since 1990
            // into bits 10 to 15. 15 March 2024 gives 30 + 192 + 34816 = 35038, or 0x88DE. Six
            // bits reach up to 2053; a year before 1990, such as the 0 of an empty date, leaves
            // the word zero.
            const uint16_t word = static_cast<uint16_t>((m_profile.day & 0x1F) << 1 | (m_profile.month & 0x0F) << 6
                                                        | ((m_profile.year - 1990) & 0x3F) << 10);
            chifwire::put16(p, chifwire::kOffStatusDateWord, word);
        }
        int kind = m_profile.kind;
        // A negative kind in the profile means it follows from the generation: generation 2 gives
        // kind 4. A kind of zero or more is reported as it stands.
        if (kind < 0) {
            kind = m_profile.generation == 1   ? 3
                : m_profile.generation == 2    ? 4
                : m_profile.generation == 3    ? 5
                                               : kKindForLaterGenerations;
        }
        p[chifwire::kOffStatusKind] = static_cast<unsigned char>(kind);
        p[chifwire::kOffStatusGeneration] = static_cast<unsigned char>(m_profile.generation);
        p[chifwire::kOffStatusSecurityState] = static_cast<unsigned char>(m_profile.securityState);
    } else if (service == chifwire::kServiceSmif && command == chifwire::kCmdGetCertificate) {
        // This and the next three commands return packets built by m_security, so the header code
        // at the end does not touch them.
        return m_security.getCertificate(c.security, request);
    } else if (service == chifwire::kServiceSmif && command == chifwire::kCmdKeyAgreement) {
        return m_security.keyAgreement(c.security, request);
    } else if (service == chifwire::kServiceSmif && command == chifwire::kCmdLogin) {
        return m_security.login(c.security, request);
    } else if (service == chifwire::kServiceSmif && command == chifwire::kCmdCertLogin) {
        return m_security.certificateLogin(c.security, request);
    } else if (service == chifwire::kServiceSmif && command == chifwire::kCmdCredentialsProbe) {
        length = chifwire::kProbeReplyBuffer;
    } else {
        // An unknown command gets an error packet with a code, so the client need not wait for a
        // time-out.
        length = chifwire::kErrorReplyMinForCode;
        replyCommand = chifwire::kErrorCommand;
        chifwire::put32(p, chifwire::kOffErrorCode, kErrorUnsupportedCommand);
    }
    chifwire::put16(p, chifwire::kOffLength, static_cast<uint16_t>(length));
    chifwire::put16(p, chifwire::kOffSequence, sequence);
    chifwire::put16(p, chifwire::kOffCommand, replyCommand);
    p[chifwire::kOffService] = service;
    return QByteArray(reinterpret_cast<const char*>(p), length);
}

namespace {

// Builds an error packet that repeats the request's sequence number, by which the client can match
// it. length must cover at least the header; when it is too short for the code, the code is left
// out.
QByteArray errorReply(const QByteArray& request, int length, uint32_t code)
{
    QByteArray reply(length, '\0');
    chifwire::put16(reply.data(), chifwire::kOffLength, static_cast<uint16_t>(reply.size()));
    chifwire::put16(reply.data(), chifwire::kOffSequence, chifwire::get16(request.constData(), chifwire::kOffSequence));
    chifwire::put16(reply.data(), chifwire::kOffCommand, chifwire::kErrorCommand);
    if (length >= chifwire::kErrorReplyMinForCode)
        chifwire::put32(reply.data(), chifwire::kOffErrorCode, code);
    return reply;
}

}  // namespace

// Takes one packet through the whole exchange. The order matters: faults change the clear reply,
// protection comes after that, and the tag is damaged last.
void Simulator::handle(Connection& c, const QByteArray& raw)
{
    ++c.requests;
    record(QStringLiteral("in"), c.node, c.id, raw);
    if (raw.size() < chifwire::kHeaderSize)
        return;  // nothing to answer

    // A protected request is opened first; one that fails its tag (forged or
    // replayed) is refused without an answer and without moving the counter.
    QByteArray request = raw;
    bool sessionRefused = false;
    const bool protectedRequest = c.security.keyed && Security::covered(raw);
    if (protectedRequest) {
        QByteArray carried;
        if (!Security::open(c.security, raw, &request, &carried)) {
            record(QStringLiteral("refused"), c.node, c.id, raw);
            return;
        }
        const uint16_t cmd = chifwire::get16(request.constData(), chifwire::kOffCommand);
        // Compared in place: this runs for every protected packet.
        static const unsigned char kNoSession[chifwire::kSessionKeySize] = {};
        const auto carries = [&carried](const unsigned char* key) {
            return carried.size() == chifwire::kSessionKeySize
                && std::memcmp(carried.constData(), key, chifwire::kSessionKeySize) == 0;
        };
        // Until the channel is logged in only the two login commands get through. From then on
        // each protected packet has to carry the channel's own session key.
        const bool allowed = c.security.loggedIn
            ? carries(c.security.session)
            : (carries(kNoSession) && (cmd == chifwire::kCmdLogin || cmd == chifwire::kCmdCertLogin));
        if (!allowed) {
            sessionRefused = true;
            record(QStringLiteral("session-refused"), c.node, c.id, request);
        }
    }

    // A refused session still gets an answer, unlike a failed tag, and that answer passes through
    // the fault steps below like an ordinary reply.
    QByteArray reply = sessionRefused
        ? errorReply(request, chifwire::kErrorReplyMinForCode, chifwire::kErrorAccessDenied)
        : replyTo(c, request);
    // Returns before the faults are looked at, so a request without a reply uses up neither
    // "after" nor "count".
    if (reply.isEmpty()) {
        record(QStringLiteral("dropped"), c.node, c.id, reply);
        return;
    }
    // Kept because a truncate fault can cut the reply below a header, and the stale copies need a
    // sequence number to alter.
    const QByteArray original = reply;
    const uint16_t command = chifwire::get16(request.constData(), chifwire::kOffCommand);
    Faults f;
    // Only requests matching the fault's command count down. With after 2 and count 1 the first
    // two matching requests pass and the third is hit.
    if (m_faults.armed() && (m_faults.command < 0 || m_faults.command == command) && m_faults.after > 0) {
        --m_faults.after;
    } else if (m_faults.armed() && (m_faults.command < 0 || m_faults.command == command)) {
        f = m_faults;
        // A count of 3 hits three matching requests. The last hit resets all fault settings, and a
        // count of zero or less still hits once.
        if (m_faults.count > 1)
            --m_faults.count;
        else
            m_faults = Faults();
        record(QStringLiteral("fault"), c.node, c.id, QByteArray(), f.toJson());
    }
    // restart closes all channels and so deletes c; nothing after it may touch c. The request
    // itself has already been carried out, only its reply is lost.
    if (f.restartMs >= 0) {
        restart(f.restartMs);
        return;
    }
    if (f.drop) {
        record(QStringLiteral("dropped"), c.node, c.id, reply);
        return;
    }
    // clearError needs an error to send, so it takes the unsupported-command code when none was
    // named. The same flag keeps the reply unprotected further down.
    if (f.clearError && f.errorCode < 0)
        f.errorCode = kErrorUnsupportedCommand;
    if (f.errorCode >= 0 || f.shortError)
        reply = errorReply(request, f.shortError ? chifwire::kHeaderSize : chifwire::kErrorReplyMinForCode,
                           static_cast<uint32_t>(f.errorCode >= 0 ? f.errorCode : kErrorUnsupportedCommand));
    // Written before the cut below, so with both faults set a truncated packet still claims the
    // length given here.
    if (f.lengthField >= 0)
        chifwire::put16(reply.data(), chifwire::kOffLength, static_cast<uint16_t>(f.lengthField));
    if (f.truncate >= 0 && f.truncate < reply.size())
        reply.truncate(f.truncate);

    QVector<QByteArray> packets;
    for (int i = 0; i < f.stale; ++i) {
        QByteArray stale = reply.size() >= chifwire::kHeaderSize ? reply : original;
        const uint16_t sequence = chifwire::get16(stale.constData(), chifwire::kOffSequence);
        // The subtraction is cast back to 16 bits, so a small sequence number wraps round to the
        // top of the range.
        chifwire::put16(stale.data(), chifwire::kOffSequence, static_cast<uint16_t>(sequence - kStaleSequenceOffset));
        packets.append(stale);
    }
    // The real reply goes last, so a client has to skip the stale ones to find it.
    packets.append(reply);

    // Once keyed, every covered reply is protected, error replies included.
    for (QByteArray& p : packets) {
        if (c.security.keyed && p.size() >= chifwire::kHeaderSize && Security::covered(p) && !f.clearError) {
            p = Security::protect(c.security, p);
            // Flips the lowest bit of the last byte after protection, and only in the final
            // packet; stale copies ahead of it keep valid tags. On a channel that is not keyed
            // this fault has no effect.
            if (f.corruptTag && &p == &packets.last())
                p[p.size() - 1] = static_cast<char>(p.at(p.size() - 1) ^ 0x01);
        }
    }
    // Offers the same protected bytes a second time, after the first use was served. The outcome
    // goes to the trace only, and the client notices nothing.
    if (f.replay && protectedRequest) {
        QByteArray again, carried;
        const bool accepted = Security::open(c.security, raw, &again, &carried);
        record(accepted ? QStringLiteral("replay-accepted") : QStringLiteral("replay-refused"), c.node, c.id, raw);
    }

    const int id = c.id;
    if (f.delayMs > 0) {
        // The packets are captured by value, already protected. The channel keeps being served
        // meanwhile, so replies to later requests can overtake these.
        QTimer::singleShot(f.delayMs, this, [this, id, packets]() {
            for (const QByteArray& p : packets)
                send(id, p);
        });
        return;
    }
    for (const QByteArray& p : packets)
        send(id, p);
}

void Simulator::send(int connectionId, const QByteArray& packet)
{
    Connection* c = m_connections.value(connectionId);
    if (!c)
        return;  // the channel went away while the reply was held back
    // The socket itself is blocking, so MSG_DONTWAIT keeps a client that does not read from
    // stalling the other channels. MSG_NOSIGNAL turns a write to a closed peer into an error
    // instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(c->fd, packet.constData(), static_cast<size_t>(packet.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    // The packet is given up and the connection stays; if the peer has gone, the next receive
    // closes it.
    if (n < 0) {
        record(QStringLiteral("send-failed"), c->node, c->id, packet);
        return;
    }
    record(QStringLiteral("out"), c->node, c->id, packet);
}

// Drops all channels and removes the node files, so opening a node fails until the timer binds
// them again.
void Simulator::restart(int downMs)
{
    record(QStringLiteral("restart"), -1, 0, QByteArray(), QJsonObject{{QStringLiteral("downMs"), downMs}});
    m_restarting = true;
    for (int id : m_connections.keys())
        closeConnection(id);
    for (Node& node : m_nodes) {
        unbindNode(node);
        ::unlink(QFile::encodeName(node.path).constData());
    }
    // Even a down time of 0 goes through the event loop, so the caller's packet handling has
    // finished before nodes come back.
    QTimer::singleShot(downMs > 0 ? downMs : 0, this, [this]() {
        m_restarting = false;
        for (Node& node : m_nodes) {
            // Skips a node that is already listening or held, so it is not bound twice.
            if (node.listenFd < 0 && node.connection == 0)
                bindNode(node, nullptr);
        }
        record(QStringLiteral("up"), -1, 0);
    });
}

QJsonObject Simulator::health() const
{
    QJsonArray nodes;
    for (const Node& node : m_nodes)
        nodes.append(node.index);
    QJsonObject o;
    o.insert(QStringLiteral("status"), m_restarting ? QStringLiteral("restarting") : QStringLiteral("ok"));
    o.insert(QStringLiteral("generation"), m_profile.generation);
    // The minor version is padded to two digits: 3 and 5 give "3.05".
    o.insert(QStringLiteral("firmware"), QStringLiteral("%1.%2").arg(m_profile.firmwareMajor)
                                             .arg(m_profile.firmwareMinor, 2, 10, QLatin1Char('0')));
    o.insert(QStringLiteral("securityState"), m_profile.securityState);
    o.insert(QStringLiteral("nodes"), nodes);
    o.insert(QStringLiteral("connections"), m_connections.size());
    o.insert(QStringLiteral("faults"), m_faults.toJson());
    return o;
}

void Simulator::record(const QString& event, int node, int connection, const QByteArray& packet,
                       const QJsonObject& extra)
{
    if (!m_profile.trace)
        return;
    // The standard members are inserted over extra, so an extra member of the same name is
    // replaced.
    QJsonObject e = extra;
    // The entry's position in m_trace, taken before the append, so the first one is 0.
    e.insert(QStringLiteral("i"), m_trace.size());
    e.insert(QStringLiteral("ms"), static_cast<double>(QDateTime::currentMSecsSinceEpoch() - m_started));
    e.insert(QStringLiteral("event"), event);
    e.insert(QStringLiteral("node"), node);
    e.insert(QStringLiteral("conn"), connection);
    if (!packet.isEmpty()) {
        e.insert(QStringLiteral("len"), packet.size());
        // Header fields are read only from packets long enough to hold them. "lengthField" is what
        // the packet claims and "len" its real size; the faults can make them differ.
        if (packet.size() >= chifwire::kHeaderSize) {
            e.insert(QStringLiteral("lengthField"), chifwire::get16(packet.constData(), chifwire::kOffLength));
            e.insert(QStringLiteral("seq"), chifwire::get16(packet.constData(), chifwire::kOffSequence));
            e.insert(QStringLiteral("cmd"), chifwire::get16(packet.constData(), chifwire::kOffCommand));
            e.insert(QStringLiteral("service"), static_cast<uint8_t>(packet.at(chifwire::kOffService)));
            e.insert(QStringLiteral("flags"), static_cast<uint8_t>(packet.at(chifwire::kOffFlags)));
        }
        // At most the first 64 bytes, as 128 hex digits; "len" shows whether more followed.
        e.insert(QStringLiteral("hex"), QString::fromLatin1(packet.left(64).toHex()));
    }
    m_trace.append(e);
    if (m_traceFile.isOpen()) {
        // Compact form has no line breaks, which keeps the file at one JSON object per line.
        m_traceFile.write(QJsonDocument(e).toJson(QJsonDocument::Compact));
        m_traceFile.write("\n");
        // Flushed per entry, so a reader can follow along and the entries up to a crash of the
        // process are kept.
        m_traceFile.flush();
    }
}

}  // namespace kelsim
