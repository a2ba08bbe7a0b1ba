// The access layer's shared fixture: a sandbox with an install tree
// (<root>/opt/oxu/bin and the built schemas beside it), kelsim playing a
// generation-4 processor with one user, a log capture, and helpers that read
// kelsim's Redfish request log and arm its faults.
#pragma once

#include "tests/support/log_capture.h"
#include "tests/zqsrv/kelsim_fixture.h"

#include "src/ris/risadapter.h"
#include "zqsrv/channel/chif.h"
#include "zqsrv/commands/smif.h"
#include "zqsrv/security/chifsec.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <memory>

namespace oxutest {

constexpr const char* kUser = "admin";
constexpr const char* kPassword = "s3cret-pass";

class RisTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        useShortChannelPauses(*sandbox);
        sandbox->set(HostKey::RisRetryPause, 20);
        sandbox->set(HostKey::RisRestToolRetryPause, 20);
        logs = std::make_unique<LogCapture>(sandbox->path(QStringLiteral("test.log")));
        installRoot = sandbox->path(QStringLiteral("opt/oxu"));
        appDir = installRoot + QStringLiteral("/bin");
        QDir().mkpath(appDir);
        copySchemas();
        Kel::s_Generation = 0;
    }
    void TearDown() override
    {
        kelsim.reset();
        while (zqsrv::chif::initCount() > 0)
            ChifTerminate();
        zqsrv::chifsec::resetForTests();
        Kel::s_Generation = 0;
        CRISAdapter::Kelmsgid = QString();
        logs.reset();
        SandboxTest::TearDown();
    }

    // Starts kelsim; the profile's members replace the defaults.
    void startKelsim(const QJsonObject& extra = QJsonObject())
    {
        QJsonObject profile{
            {"generation", 4},
            {"firmware", QJsonObject{{"major", 2}, {"minor", 30}}},
            {"channels", 4},
            {"users", QJsonArray{QJsonObject{{"name", kUser}, {"password", kPassword}}}},
        };
        for (auto it = extra.begin(); it != extra.end(); ++it)
            profile.insert(it.key(), it.value());
        kelsim = std::make_unique<Kelsim>(*sandbox);
        ASSERT_TRUE(kelsim->start(profile)) << kelsim->output().constData();
    }

    // An adapter of this install that logs in as the test user.
    std::unique_ptr<CRISAdapter> adapter(bool mk10 = true, bool login = true)
    {
        auto a = std::make_unique<CRISAdapter>(appDir, false, mk10);
        if (login)
            a->setKelCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
        return a;
    }

    void copySchemas()
    {
        const QString from = Sandbox::binaryDir() + QStringLiteral("/stage/schemas");
        const QString to = installRoot + QStringLiteral("/schemas");
        QDir().mkpath(to);
        for (const QString& name : QDir(from).entryList(QDir::Files))
            QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name);
    }

    QJsonArray requests() { return kelsim->get("/redfishlog").value("entries").toArray(); }
    // "METHOD path" of each request after the first `from`, session logins left out.
    QStringList calls(int from = 0)
    {
        QStringList out;
        const QJsonArray all = requests();
        for (int i = from; i < all.size(); ++i) {
            const QJsonObject r = all[i].toObject();
            out.append(r.value("method").toString() + QLatin1Char(' ') + r.value("path").toString());
        }
        return out;
    }
    void fault(const QJsonObject& f) { kelsim->post("/redfishfaults", f); }
    void faults(const QJsonArray& list) { kelsim->post("/redfishfaults", QJsonObject{{"list", list}}); }
    QJsonObject resource(const QByteArray& path, int* status = nullptr)
    {
        return kelsim->request("GET", path, QJsonObject(), status);
    }
    int put(const QByteArray& path, const QJsonObject& doc)
    {
        int status = 0;
        kelsim->request("PUT", path, doc, &status);
        return status;
    }
    bool logged(const QString& text) const { return logs->text().contains(text); }

    std::unique_ptr<LogCapture> logs;
    std::unique_ptr<Kelsim> kelsim;
    QString installRoot;
    QString appDir;
};

}  // namespace oxutest
