// The namespace interface's shared fixture: kelsim with the program's
// provider registered, one Mk10 adapter logged in, and helpers that seed
// namespaces from the control face (as the console or an earlier run would)
// and count what the interface sent.
#pragma once

#include "tests/src/ris/ris_fixture.h"

#include "src/namespaces/risinterface.h"
#include "tests/support/installed_defaults.h"

#include <QJsonDocument>
#include <memory>

namespace oxutest {

namespace paths {
inline const QByteArray root = "/redfish/v1/systems/1/zqoxu/";
inline const QByteArray settings = "/redfish/v1/systems/1/zqoxu/settings/";
inline const QByteArray taskSettings = "/redfish/v1/systems/1/zqoxu/tasksettings/";
inline const QByteArray inventory = "/redfish/v1/systems/1/zqoxu/systeminventory/";
inline const QByteArray console = "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings/";
inline const QByteArray consoleTasks = "/redfish/v1/systems/1/zqserversettings/tasksettings/";
inline const QByteArray taskQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
inline const QByteArray clock = "/redfish/v1/Managers/1/DateTime/";
}  // namespace paths

class NamespacesTest : public RisTest {
protected:
    void SetUp() override
    {
        RisTest::SetUp();
        sandbox->set(HostKey::NsKelTimeRetryPause, 10);
        startKelsim(profileExtra());
        registerProvider();
        // The processor's clock runs with the host's unless a test sets it.
        ASSERT_EQ(200, put(paths::clock, QJsonObject{{"Name", "DateTime"}}));
    }
    void TearDown() override
    {
        ris.reset();
        kel.reset();
        RisTest::TearDown();
    }
    virtual QJsonObject profileExtra() { return QJsonObject(); }

    void registerProvider()
    {
        ASSERT_EQ(201, kelsim->addProgramProvider());
    }
    // A fresh interface (an empty cache); mk10 false plays an older server.
    // The adapter is kept while its flags fit: the interface is under test,
    // and a new channel login per case only slows the cases down.
    CRISInterface& make(bool mk10 = true, bool offline = false)
    {
        ris.reset();
        if (!kel || kelMk10 != mk10 || kelOffline != offline) {
            kel.reset();
            kel = std::make_unique<CRISAdapter>(appDir, offline, mk10);
            kel->setKelCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
            kelMk10 = mk10;
            kelOffline = offline;
        }
        ris = std::make_unique<CRISInterface>(*kel, offline);
        return *ris;
    }

    // The installed defaults of a namespace with some members replaced.
    QJsonObject defaults(const char* file, const QJsonObject& over = QJsonObject())
    {
        return installedDefaults(installRoot, file, over);
    }
    void seedRoot(const QJsonObject& over = QJsonObject()) { ASSERT_EQ(200, put(paths::root, defaults("OXU.json", over))); }
    void seedSettings(const QJsonObject& over = QJsonObject())
    {
        ASSERT_EQ(200, put(paths::settings, defaults("OXUSettings_Mk10.json", over)));
    }
    void seedConsole(const QJsonObject& doc) { ASSERT_EQ(200, put(paths::console, doc)); }
    QJsonObject consoleRequest(const QString& state, const QJsonObject& over = QJsonObject())
    {
        QJsonObject doc{{"InstallState", QJsonObject{{"State", state}, {"MessageID", ""}}},
                        {"InstallType", "FirmwareOnly"},
                        {"ForceInstall", false},
                        {"BaselineUri", "http://console.example/baseline.iso"},
                        {"EnableKelQueuedUpdates", false}};
        for (auto it = over.begin(); it != over.end(); ++it)
            doc.insert(it.key(), it.value());
        return doc;
    }
    QJsonObject installState() { return resource(paths::console).value("InstallState").toObject(); }
    QJsonObject settingsDoc() { return resource(paths::settings); }
    // The non-empty additional message ids of the settings, each with its
    // arguments as "(a|b)".
    QStringList additionalIds()
    {
        QStringList out;
        for (const QJsonValue& v : settingsDoc().value("AdditionalMessageIDs").toArray()) {
            const QJsonObject o = v.toObject();
            QString id = o.value("MessageID").toString();
            if (id.isEmpty())
                continue;
            QStringList args;
            for (const QJsonValue& a : o.value("MessageArgs").toArray())
                args << a.toString();
            if (!args.isEmpty())
                id += QLatin1Char('(') + args.join(QLatin1Char('|')) + QLatin1Char(')');
            out << id;
        }
        return out;
    }
    void patchResource(const QByteArray& path, const QJsonObject& body)
    {
        int status = 0;
        kelsim->request("PATCH", path, body, &status);
        ASSERT_EQ(200, status);
    }

    // Requests with this method whose path (letter case and a trailing slash
    // ignored) is `path`, after the first `from` log entries.
    int count(const char* method, const QByteArray& path, int from = 0)
    {
        const QString want = normal(QString::fromLatin1(path));
        int n = 0;
        const QJsonArray all = requests();
        for (int i = from; i < all.size(); ++i) {
            const QJsonObject r = all[i].toObject();
            if (r.value("method").toString() == QLatin1String(method) && normal(r.value("path").toString()) == want)
                ++n;
        }
        return n;
    }
    // The JSON bodies of those requests.
    QList<QJsonObject> bodies(const char* method, const QByteArray& path, int from = 0)
    {
        const QString want = normal(QString::fromLatin1(path));
        QList<QJsonObject> out;
        const QJsonArray all = requests();
        for (int i = from; i < all.size(); ++i) {
            const QJsonObject r = all[i].toObject();
            if (r.value("method").toString() == QLatin1String(method) && normal(r.value("path").toString()) == want)
                out.append(QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object());
        }
        return out;
    }
    int mark() { return requests().size(); }
    // Fails the next three attempts of one method on one path.
    void refuse(const char* method, const QByteArray& path, int status = 400)
    {
        fault({{"status", status}, {"count", 3}, {"path", QString::fromLatin1(path)}, {"method", method}});
    }
    static QString normal(QString p)
    {
        p = p.toLower();
        while (p.endsWith(QLatin1Char('/')))
            p.chop(1);
        return p;
    }

    std::unique_ptr<CRISAdapter> kel;
    bool kelMk10 = true;
    bool kelOffline = false;
    std::unique_ptr<CRISInterface> ris;
};

// The runtime_error text a call throws ("" when it returns).
template <class F>
std::string thrownText(F f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return std::string();
}

}  // namespace oxutest
