// kelsim: plays the management processor on this machine. One SEQPACKET
// socket per channel node at the driver's template paths inside a root
// folder; each accepted connection is one channel with its own state. A
// control face on 127.0.0.1 serves health, the packet trace and fault switches.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QVector>
#include "sim/kelsim/security.h"
#include "zqsrv/channel/chifwire.h"
#include <memory>
#include <vector>

namespace kelsim {

class HealthLog;
class Services;

struct Profile {
    int generation = 4;
    int kind = -1;  // -1: derived from the generation
    int firmwareMajor = 2;
    int firmwareMinor = 30;
    int year = 2021;
    int month = 3;
    int day = 15;
    int securityState = 3;
    QVector<int> channels;  // node indices to bind
    SecurityProfile security;
    QJsonObject faults;
    QJsonObject document;  // the whole profile, for the SMIF services
    bool trace = true;     // false: no packet trace (benchmarks)

    // Reads a profile file (JSON object); the error text on failure.
    static bool load(const QString& path, Profile* out, QString* error);
};

// Fault switches: armed from the profile or the control face, applied to the
// next request (of the given command, when one is named), or to the next
// `count` of them, then cleared.
struct Faults {
    int stale = 0;           // this many replies with an earlier sequence number first
    qint64 errorCode = -1;   // reply with a CHIF error carrying this code
    bool shortError = false; // the error reply has only its 8-byte header
    int delayMs = 0;         // hold the reply back this long
    bool drop = false;       // no reply at all
    int truncate = -1;       // send only this many bytes of the reply
    int lengthField = -1;    // write this value into the reply's length field
    int restartMs = -1;      // instead of replying, restart, away this long
    int command = -1;        // only a request of this command sets them off
    bool corruptTag = false; // flip one bit in the tag of the protected reply
    bool replay = false;     // feed the protected request in once more after answering it
    bool clearError = false; // on a keyed channel, send the error reply unprotected
    int after = 0;           // let this many matching requests pass first (mid-transfer faults)
    int count = 1;           // set off by this many matching requests in a row (a reply delay for a whole run)

    bool armed() const;
    void merge(const QJsonObject& o);
    QJsonObject toJson() const;
};

class Simulator : public QObject {
    Q_OBJECT
public:
    Simulator(const QString& root, const Profile& profile, QObject* parent = nullptr);
    ~Simulator() override;

    bool start(QString* error);
    void stop();
    void restart(int downMs);

    QJsonObject health() const;
    const QJsonArray& trace() const { return m_trace; }
    Faults& faults() { return m_faults; }
    HealthLog* healthLog() const { return m_healthLog.get(); }
    Services* services() { return m_services.get(); }

private:
    struct Node {
        int index = 0;
        QString path;
        int listenFd = -1;
        std::unique_ptr<QSocketNotifier> notifier;
        int connection = 0;  // id of the channel holding the node, 0 = free
    };
    struct Connection {
        int id = 0;
        int node = 0;
        int fd = -1;
        int requests = 0;
        std::unique_ptr<QSocketNotifier> notifier;
        ChannelSecurity security;
    };

    bool bindNode(Node& node, QString* error);
    void unbindNode(Node& node);
    void accept(int nodeIndex);
    void readable(int connectionId);
    void closeConnection(int connectionId);
    void handle(Connection& c, const QByteArray& request);
    QByteArray replyTo(Connection& c, const QByteArray& request);
    void send(int connectionId, const QByteArray& packet);
    void record(const QString& event, int node, int connection, const QByteArray& packet = QByteArray(),
                const QJsonObject& extra = QJsonObject());

    QString m_root;
    Profile m_profile;
    Faults m_faults;
    Security m_security;
    std::vector<Node> m_nodes;
    QHash<int, Connection*> m_connections;
    int m_nextConnection = 1;
    bool m_restarting = false;
    char m_receiveBuffer[chifwire::kMaxPacket];
    QJsonArray m_trace;
    QFile m_traceFile;
    qint64 m_started = 0;
    std::unique_ptr<HealthLog> m_healthLog;
    std::unique_ptr<Services> m_services;
};

// Plain HTTP/1.1 on 127.0.0.1: one request per connection.
class ControlFace : public QObject {
    Q_OBJECT
public:
    ControlFace(Simulator* simulator, QObject* parent = nullptr);
    ~ControlFace() override;

    bool listen(int port, QString* error);
    int port() const { return m_port; }

private:
    struct Client {
        int fd = -1;
        QByteArray data;
        std::unique_ptr<QSocketNotifier> notifier;
    };

    void accept();
    void readable(int fd);
    void drop(int fd);
    // Status and JSON body for one request.
    QJsonObject route(const QByteArray& method, const QByteArray& path, const QByteArray& body, int* status);

    Simulator* m_simulator;
    int m_fd = -1;
    int m_port = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<int, Client*> m_clients;
};

}  // namespace kelsim
