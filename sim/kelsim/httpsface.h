// The processor's web face over HTTPS on 127.0.0.1: the Redfish tree as a
// network client reaches it, and the certificate-login page. Configured by
// the profile's "https" object: "certificate" and "key" (PEM files),
// optional "clientCa" (client certificates are asked for and checked),
// "chunked" (replies in two chunks) and "keepAlive" (default true).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <memory>

struct ssl_ctx_st;
struct ssl_st;

namespace kelsim {

class Simulator;

class HttpsFace : public QObject {
    Q_OBJECT
public:
    HttpsFace(Simulator* simulator, const QJsonObject& settings, QObject* parent = nullptr);
    ~HttpsFace() override;

    bool listen(QString* error);
    int port() const { return m_port; }

private:
    struct Client {
        int fd = -1;
        ssl_st* ssl = nullptr;
        bool handshaken = false;
        QString user;  // common name of the client certificate
        QByteArray data;
        std::unique_ptr<QSocketNotifier> notifier;
    };

    void accept();
    void readable(int fd);
    void drop(int fd);
    // Takes whole requests off the client's data and answers them; false
    // when the connection is to be closed.
    bool serve(Client* c);
    bool write(Client* c, const QByteArray& bytes);
    bool refuse(Client* c, int status, const char* reason);
    QByteArray shaped(const QByteArray& reply) const;

    Simulator* m_simulator;
    QJsonObject m_settings;
    ssl_ctx_st* m_context = nullptr;
    int m_fd = -1;
    int m_port = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<int, Client*> m_clients;
};

}  // namespace kelsim
