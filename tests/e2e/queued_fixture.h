// The queued-update service runs' fixture: "oxu /svc" in the AutoDeploy mode
// against kelsim's task queue, with helpers that put agent components into
// the queue and repository and read the items back.
#pragma once

#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"
#include "tests/support/installed_defaults.h"
#include "tests/support/zip_writer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>


namespace oxutest {
namespace queuedservice {

inline const QByteArray kRoot = "/redfish/v1/systems/1/zqoxu/";
inline const QByteArray kSettings = "/redfish/v1/systems/1/zqoxu/settings/";
inline const QByteArray kConsole = "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings/";
inline const QByteArray kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
inline const QByteArray kRepo = "/redfish/v1/UpdateService/ComponentRepository/";

// A zip of the named entries, built in memory.
inline QByteArray zipOf(const std::vector<ziptest::ZipItem>& entries)
{
    return ziptest::zipBytes(entries);
}

class QueuedService : public OxuTest {
protected:
    void SetUp() override
    {
        OxuTest::SetUp();
        sandbox->set(HostKey::ServiceIntervalUnit, 1);
        sandbox->set(HostKey::QueuedWaitPollPause, 50);
        // Not the machine's real listing: other tests start stand-in engines there.
        sandbox->set(HostKey::EngineServiceProcesses, QStringList{QStringLiteral("oxu-test-no-engine-service")});
        repo = sandbox->path(QStringLiteral("repository"));
        QDir().mkpath(repo);
        startKelsim(QJsonObject{{"repository", repo}});
        storeCredentials();
    }
    QJsonObject defaults(const char* file, const QJsonObject& over)
    {
        return installedDefaults(installRoot, file, over);
    }
    // The AutoDeploy mode with the sandbox's staging folder (not made here: the
    // program makes its own, with its marker), a staged baseline and the
    // queued updates on.
    void seedAutoDeploy()
    {
        const QString staging = sandbox->path(QStringLiteral("staging"));
        ASSERT_EQ(200, put(kRoot, defaults("OXU.json", {{"Mode", "AutoDeploy"}, {"StagingDirectory", staging}})));
        ASSERT_EQ(200, put(kConsole, QJsonObject{{"InstallState", QJsonObject{{"State", "Staged"}, {"MessageID", ""}}},
                                                 {"InstallType", "FirmwareOnly"},
                                                 {"BaselineUri", ""},
                                                 {"EnableKelQueuedUpdates", true}}));
    }
    // An agent component (an offline bundle inside a zip); the name and
    // version default to a driver's.
    void addAgentItem(int n, const QString& file, const QString& name = QString(), const QString& version = QString())
    {
        const QByteArray bundle = zipOf({{"index.xml", "<index/>"},
                                         {"metadata.zip", zipOf({{"vmware.xml", "<meta/>"}})},
                                         {"vib20/sim-component/sim-component.vib", QByteArray(2048, 'v')}});
        QFile f(repo + QLatin1Char('/') + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(zipOf({{"bundle.zip", bundle}}));
        f.close();
        const QByteArray component = kRepo + QByteArray::number(n) + '/';
        ASSERT_EQ(200, put(component, QJsonObject{{"Name", name.isEmpty() ? "Sim driver " + QString::number(n) : name},
                                                  {"Filename", file},
                                                  {"Version", version.isEmpty() ? "1.0." + QString::number(n) : version},
                                                  {"UpdatableBy", QJsonArray{"RuntimeAgent"}},
                                                  {"ComponentUri", "/fwrepo/" + file}}));
        ASSERT_EQ(200, put(kQueue + QByteArray::number(n) + '/',
                           QJsonObject{{"State", "Pending"},
                                       {"UpdatableBy", QJsonArray{"RuntimeAgent"}},
                                       {"Command", "ApplyUpdate"},
                                       {"Filename", file},
                                       {"Component", QString::fromLatin1(component)}}));
    }
    QJsonObject item(int n) { return resource(kQueue + QByteArray::number(n) + '/'); }
    // The esxcli stand-in behind a wrapper that first runs installBody (shell,
    // with $d the folder marks) for every component install.
    void wrapEsxcliInstall(const QString& marks, const QString& installBody)
    {
        const QString wrapper = sandbox->path(QStringLiteral("wrapped/esxcli"));
        write(wrapper, QStringLiteral("#!/bin/sh\n"
                                      "d='%1'\n"
                                      "case \"$*\" in\n"
                                      "  \"software vib install \"*)\n"
                                      "%2"
                                      "esac\n"
                                      "exec '%3' \"$@\"\n")
                              .arg(marks, installBody, Sandbox::sourceDir() + QStringLiteral("/sim/hosttools/esxcli"))
                              .toUtf8());
        QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        sandbox->set(HostKey::EsxcliCommand, wrapper);
    }
    // Installs held at gates in a folder of the sandbox, which is returned:
    // the n-th install (counted in its file "starts") waits while the file
    // hold.<n> is there.
    QString gateInstalls()
    {
        const QString gates = sandbox->path(QStringLiteral("gates"));
        QDir().mkpath(gates);
        wrapEsxcliInstall(gates, QStringLiteral("    echo x >>\"$d/starts\"\n"
                                                "    n=$(wc -l <\"$d/starts\" | tr -d ' ')\n"
                                                "    while [ -e \"$d/hold.$n\" ]; do sleep 0.05; done ;;\n"));
        return gates;
    }
    static int installStarts(const QString& gates) { return read(gates + QStringLiteral("/starts")).count('\n'); }
    // The condition holds within ms, looked at every 50 ms.
    template <class F>
    bool within(qint64 ms, F&& condition)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            if (condition())
                return true;
            QThread::msleep(50);
        }
        return condition();
    }
    template <class F>
    bool eventually(F&& condition)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 90000) {
            if (condition())
                return true;
            if (service() && service()->state() == QProcess::NotRunning)
                return condition();
            QThread::msleep(100);
        }
        return false;
    }

    QString repo;
};

}  // namespace queuedservice
}  // namespace oxutest
