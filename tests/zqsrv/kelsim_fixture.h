// Starts kelsim inside a test's sandbox and always stops it; talks to its
// control face with plain HTTP.
#pragma once

#include "tests/support/sandbox.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>

namespace oxutest {

// Channel retry pauses short enough for a test run; the logic is unchanged.
inline void useShortChannelPauses(Sandbox& sandbox)
{
    sandbox.set(HostKey::ChifOpenRetryPause, 20);
    sandbox.set(HostKey::ChifNodeChangePause, 5);
    sandbox.set(HostKey::ChifResetVerifyPause, 50);
    sandbox.set(HostKey::ChifBusyRecvPause, 20);
}

// kelsim's "virtualMediaHost" profile: the host files this sandbox's
// settings name, the host's mount table, and the auto-mount members given.
inline QJsonObject virtualMediaHost(const QString& mountTable, const QJsonObject& mounts)
{
    QJsonObject host{{"cdromInfo", CHostSettings::text(HostKey::CdromInfoFile)},
                     {"blockVendor", CHostSettings::text(HostKey::BlockVendorFile)},
                     {"blockModel", CHostSettings::text(HostKey::BlockModelFile)},
                     {"deviceFolder", CHostSettings::text(HostKey::DeviceFolder)},
                     {"mountTable", mountTable}};
    for (auto it = mounts.begin(); it != mounts.end(); ++it)
        host.insert(it.key(), it.value());
    return host;
}

class Kelsim {
public:
    explicit Kelsim(const Sandbox& sandbox);
    ~Kelsim();
    Kelsim(const Kelsim&) = delete;
    Kelsim& operator=(const Kelsim&) = delete;

    static QString binary();

    // Writes the profile into the sandbox and starts kelsim on it; true once
    // every node is bound.
    bool start(const QJsonObject& profile = QJsonObject());
    // SIGTERM, then a kill if it does not end; safe to call twice.
    void stop();
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    int exitCode() const { return m_process.exitCode(); }
    qint64 pid() const { return m_process.processId(); }
    int port() const { return m_port; }
    // The HTTPS face's port, 0 when the profile has no "https" object.
    int httpsPort() const { return m_httpsPort; }
    QByteArray output() const { return m_output; }

    // Control face: the JSON body of the answer, and its HTTP status.
    QJsonObject request(const QByteArray& method, const QByteArray& path,
                        const QJsonObject& body = QJsonObject(), int* status = nullptr);
    QJsonObject get(const QByteArray& path) { return request("GET", path); }
    QJsonObject post(const QByteArray& path, const QJsonObject& body) { return request("POST", path, body); }
    QJsonArray trace() { return get("/trace").value(QStringLiteral("entries")).toArray(); }
    // The program's provider, as a registration leaves it (its root namespace
    // at /redfish/v1/systems/1/zqoxu/, still empty); the answer's status.
    int addProgramProvider()
    {
        int status = 0;
        request("POST", "/redfish/v1/Providers/",
                QJsonObject{{"ProviderId", "OXU-PROVIDER"},
                            {"Resources", QJsonArray{QJsonObject{{"href", "/redfish/v1/systems/1/zqoxu/"},
                                                                 {"Type", "OXU.v2_5_0"}}}}},
                &status);
        return status;
    }
    // Waits (bounded) until kelsim holds this many channel connections.
    bool waitForConnections(int count);
    // The trace entries of one event ("in", "out", "connect", ...).
    QJsonArray events(const QString& event);

    // Where kelsim binds a node of the default template inside the sandbox.
    QString nodePath(int index) const;

private:
    const Sandbox& m_sandbox;
    QProcess m_process;
    QByteArray m_output;
    int m_port = 0;
    int m_httpsPort = 0;
};

}  // namespace oxutest
