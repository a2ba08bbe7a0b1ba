// A small HTTP(S) server on 127.0.0.1 for the network tests: it answers each
// request it reads with the next canned reply, byte for byte, and records the
// requests and the connections.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace oxutest {

class NetTestServer {
public:
    struct Reply {
        QByteArray bytes;
        bool close = false;  // close the connection after it
    };

    // With a certificate and key the server speaks TLS; `clientCa` asks for
    // and checks a client certificate.
    NetTestServer(const QString& certificate = QString(), const QString& key = QString(),
                  const QString& clientCa = QString());
    ~NetTestServer();

    int port() const { return m_port; }
    bool listening() const { return m_listen >= 0; }
    void addReply(const QByteArray& bytes, bool close = false);
    // The requests read so far, each its head and body.
    QList<QByteArray> requests();
    int connections() const { return m_connections; }
    // The subject of the last client certificate presented.
    QString clientSubject();

private:
    void run();
    void serve(int fd);

    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    void* m_context = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Reply> m_replies;
    size_t m_next = 0;
    QList<QByteArray> m_requests;
    QString m_clientSubject;
    std::atomic<int> m_connections{0};
};

// Canned replies.
QByteArray httpReply(int status, const QByteArray& body, const QByteArray& extraHeaders = QByteArray());
QByteArray chunkedReply(const QList<QByteArray>& chunks, const QByteArray& extraHeaders = QByteArray());

}  // namespace oxutest
