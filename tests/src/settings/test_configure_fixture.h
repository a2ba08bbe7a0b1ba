// The configure command's shared fixture: kelsim holding the task settings
// and the program's chunks in its BLOB store, the signature folder filled as
// a stage run would, the configuration program run by the real python and
// checked by the real gpg, and readers of what the tasks ended with.
#pragma once

#include "tests/src/settings/settings_fixture.h"
#include "tests/src/settings/test_configure_material.h"

#include "src/settings/configurecommandexecutor.h"

#include <QJsonDocument>
#include <QUrl>

namespace oxutest {

class ConfigureTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        const ConfigureMaterial& m = ConfigureMaterial::get();
        ASSERT_TRUE(m.ok) << qPrintable(m.error);
        savedTmpDir = CGlobal::g_tmpDir;
        savedEngineTmpDir = CGlobal::g_engineTmpDir;
        ASSERT_TRUE(CGlobal::setTempDir(QString()));
        sandbox->set(HostKey::ConfigurePythonCommand, ConfigureMaterial::python());
        probe = sandbox->path(QStringLiteral("probe"));
        QDir().mkpath(probe);
        setCode(0);
        qputenv("OXU_TEST_CONFIGURE", QFile::encodeName(probe));
        // Anything gpg put into a default keyring would land here.
        defaultKeyring = sandbox->path(QStringLiteral("default-gnupg"));
        hadGnupgHome = qEnvironmentVariableIsSet("GNUPGHOME");
        savedGnupgHome = qgetenv("GNUPGHOME");
        qputenv("GNUPGHOME", QFile::encodeName(defaultKeyring));
        signatureFolder = CHostSettings::text(HostKey::ConfigureSignatureFolder);
    }
    void TearDown() override
    {
        qunsetenv("OXU_TEST_CONFIGURE");
        if (hadGnupgHome)
            qputenv("GNUPGHOME", savedGnupgHome);
        else
            qunsetenv("GNUPGHOME");
        CGlobal::g_tmpDir = savedTmpDir;
        CGlobal::g_engineTmpDir = savedEngineTmpDir;
        SettingsTest::TearDown();
    }

    static QJsonObject task(const QString& type, int order, const QString& state = QStringLiteral("Pending"),
                            const QString& program = QString())
    {
        const QString name = program.isNull()
            ? QStringLiteral("/tmp/") + CConfigureCommandExecutor::targetNameOf(type)
            : program;
        return QJsonObject{
            {"Properties",
             QJsonObject{{"BaselineSettings", QJsonObject{{"Type", type}, {"Order", order}, {"ProgramName", name}}},
                         {"TaskResults", QJsonObject{{"TaskState", state}, {"MessageID", ""}}}}}};
    }
    // The same list in the program's task settings and in the console's.
    void seedTasks(const QJsonArray& tasks)
    {
        ASSERT_EQ(200, put(paths::taskSettings, QJsonObject{{"TaskSettings", tasks}}));
        ASSERT_EQ(200, put(paths::consoleTasks, QJsonObject{{"TaskSettings", tasks}}));
    }
    // (TaskState, MessageID) of every task of a namespace, in list order.
    QList<QPair<QString, QString> > results(const QByteArray& path = paths::taskSettings)
    {
        QList<QPair<QString, QString> > out;
        for (const QJsonValue& t : resource(path).value("TaskSettings").toArray()) {
            const QJsonObject r = t.toObject().value("Properties").toObject().value("TaskResults").toObject();
            out.append(qMakePair(r.value("TaskState").toString(), r.value("MessageID").toString()));
        }
        return out;
    }
    static QPair<QString, QString> outcome(const char* state, const char* messageId)
    {
        return qMakePair(QString::fromLatin1(state), QString::fromLatin1(messageId));
    }

    void putBlob(const QString& ns, const QString& key, const QByteArray& data)
    {
        int status = 0;
        kelsim->request("POST",
                        "/blob?namespace=" + QUrl::toPercentEncoding(ns) + "&key=" + QUrl::toPercentEncoding(key),
                        QJsonObject{{"data", QString::fromLatin1(data.toBase64())}}, &status);
        ASSERT_EQ(200, status);
    }
    // The program cut into `chunks` pieces "<target><n>", n from 1, in "tmp".
    void storeProgram(const QString& type, int chunks, const QByteArray& bytes = ConfigureMaterial::get().program)
    {
        const QString target = CConfigureCommandExecutor::targetNameOf(type);
        const int size = (bytes.size() + chunks - 1) / chunks;
        for (int n = 1; n <= chunks; ++n)
            putBlob(QStringLiteral("tmp"), target + QString::number(n), bytes.mid((n - 1) * size, size));
    }
    // What a stage run leaves: the keys and the type's detached signature.
    void stageSignature(const QString& type, const QByteArray& signature = ConfigureMaterial::get().signature,
                        const QList<QByteArray>& keys = {ConfigureMaterial::get().signerKey})
    {
        QDir().mkpath(signatureFolder);
        writeFile(signatureFolder + QLatin1Char('/') + CConfigureCommandExecutor::targetNameOf(type)
                      + QStringLiteral(".sig"),
                  signature);
        for (int i = 0; i < keys.size(); ++i)
            writeFile(signatureFolder + QStringLiteral("/key%1.pub").arg(i), keys.at(i));
    }
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
        f.write(bytes);
    }
    void setCode(int code, const QString& program = QString())
    {
        writeFile(probe + (program.isEmpty() ? QStringLiteral("/code") : QStringLiteral("/code-") + program),
                  QByteArray::number(code));
    }
    // The argument lists python was started with, in run order.
    QList<QJsonObject> runs()
    {
        QList<QJsonObject> out;
        QFile f(probe + QStringLiteral("/runs.jsonl"));
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                out.append(QJsonDocument::fromJson(line).object());
        return out;
    }
    QStringList programsRun()
    {
        QStringList out;
        for (const QJsonObject& r : runs())
            out.append(QFileInfo(r.value("argv").toArray().at(0).toString()).fileName());
        return out;
    }

    // One CONFIGURE over a fresh interface; its console output lands in `out`.
    int configure(const QStringList& options, bool serverSettings = false, bool offline = true, bool stage = false)
    {
        QList<QSharedPointer<CHIntent> > params;
        for (const QString& o : options) {
            auto p = QSharedPointer<CHIntent>::create();
            p->amm(QStringLiteral("parameter_name"), QStringLiteral("OPTIONS"));
            p->amm(QStringLiteral("parameter_value"), o);
            params.append(p);
        }
        auto named = [&params](const char* name) {
            auto p = QSharedPointer<CHIntent>::create();
            p->amm(QStringLiteral("parameter_name"), QLatin1String(name));
            p->amm(QStringLiteral("parameter_value"), QString());
            params.append(p);
        };
        if (serverSettings)
            named("SERVERSETTINGS");
        if (stage)
            named("STAGE");
        CRISInterface& r = make(true, offline);
        CConfigureCommandExecutor e(false, false, params, r, *kel, offline, serverSettings);
        int result = -1;
        out = printed([&] { result = e.execute(); });
        return result;
    }

    QString probe;
    QString signatureFolder;
    QString defaultKeyring;
    bool hadGnupgHome = false;
    QByteArray savedGnupgHome;
    QDir savedTmpDir;
    QDir savedEngineTmpDir;
};

}  // namespace oxutest
