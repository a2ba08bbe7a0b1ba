// The reports' shared fixture: kelsim with the program's namespaces seeded
// from the control face (the staging directory moved into the sandbox), the
// report run with its console output captured line by line, and helpers for
// the processor's clock, its certificate-login settings, the inventory and the
// engine's message registry in the staging directory.
#pragma once

#include "common/src/stagingfolder.h"
#include "tests/common/stdout_capture.h"
#include "tests/src/namespaces/namespaces_fixture.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "src/reports/zqtoolsreport.h"

#include <QJsonDocument>
#include <functional>

namespace oxutest {

class ReportTest : public NamespacesTest {
protected:
    void SetUp() override
    {
        NamespacesTest::SetUp();
        sandbox->set(HostKey::NsKelTimeRetryPause, 10);
        staging = sandbox->path(QStringLiteral("staging"));
        ASSERT_EQ(CStagingFolder::prepare(staging), CStagingFolder::Outcome::Ready);
        seedRoot();
        seedSettings();
        setKelTime("2026-12-26T12:00:00Z");
    }
    void TearDown() override
    {
        CGlobal::g_isMk10orHigher = true;
        NamespacesTest::TearDown();
    }

    // The root namespace's installed defaults with the sandbox's staging folder.
    void seedRoot(const QJsonObject& over = QJsonObject())
    {
        QJsonObject doc{{"StagingDirectory", staging}};
        for (auto it = over.begin(); it != over.end(); ++it)
            doc.insert(it.key(), it.value());
        NamespacesTest::seedRoot(doc);
    }
    void seedInventory(const QJsonObject& doc) { ASSERT_EQ(200, put(paths::inventory, doc)); }
    void setKelTime(const QString& time)
    {
        ASSERT_EQ(200, put("/redfish/v1/Managers/1/DateTime/", QJsonObject{{"DateTime", time}}));
    }
    void setCertificateLogin(bool login, bool strict)
    {
        ASSERT_EQ(200, put(CERTIFICATE_URI.toUtf8(),
                           QJsonObject{{"CertificateLoginEnabled", login}, {"StrictCACModeEnabled", strict}}));
    }
    // The engine's registry in the staging folder: name -> {Message, Resolution}.
    void writeEngineRegistry(const QJsonObject& messages)
    {
        QFile f(staging + QStringLiteral("/PUXRegistryEN.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(QJsonObject{{"RegistryPrefix", "PUX"}, {"Messages", messages}}).toJson());
    }
    static QJsonObject entry(const QString& message, const QString& resolution)
    {
        return QJsonObject{{"Message", message}, {"Resolution", resolution}};
    }
    static QJsonObject messageRecord(const QString& id, const QStringList& args = QStringList())
    {
        QJsonObject r{{"MessageID", id}};
        if (!args.isEmpty())
            r.insert("MessageArgs", QJsonArray::fromStringList(args));
        return r;
    }
    // The agent's own message of this name in its installed registry.
    QJsonObject ownMessage(const QString& name)
    {
        QFile f(installRoot + QStringLiteral("/schemas/OXURegistryEN_Redfish.json"));
        f.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(f.readAll()).object().value("Messages").toObject().value(name).toObject();
    }

    // What the call printed, split at line feeds (the last, empty piece dropped).
    static QStringList printed(const std::function<void()>& call)
    {
        StdoutCapture capture;
        call();
        QStringList lines = QString::fromUtf8(capture.text()).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    // A console report over a fresh namespace interface.
    QStringList report(bool offline = false, bool mk10 = true)
    {
        CRISInterface& r = make(mk10, offline);
        CZQToolsReport rep(r, *kel, QString(), false);
        return printed([&] { rep.printResults(offline); });
    }
    static QString line(const QString& label, const QString& value)
    {
        return CZQToolsReport::formatOneLine(label, value);
    }
    // The value of the first line with this label, or a null text.
    static QString valueOf(const QStringList& lines, const QString& label)
    {
        const QString head = label.leftJustified(40, QLatin1Char('.')) + QStringLiteral(": ");
        for (const QString& l : lines)
            if (l.startsWith(head))
                return l.mid(head.size()).trimmed();
        return QString();
    }
    static bool hasLabel(const QStringList& lines, const QString& label)
    {
        const QString head = label.leftJustified(40, QLatin1Char('.')) + QStringLiteral(": ");
        for (const QString& l : lines)
            if (l.startsWith(head))
                return true;
        return false;
    }

    QString staging;
};

}  // namespace oxutest
