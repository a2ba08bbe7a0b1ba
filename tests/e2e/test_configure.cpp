// CONFIGURE of the built oxu, typed as a user would in the offline update
// environment: the console's BIOS task, its program in kelsim's BLOB store in
// three chunks, the keys and signature left by a stage run; the real gpg
// checks it and the real python runs it.
#include "tests/e2e/oxu_fixture.h"
#include "tests/src/settings/test_configure_material.h"

#include <QJsonDocument>
#include <QUrl>

namespace oxutest {
namespace {

const QByteArray kOwnTasks = "/redfish/v1/systems/1/zqoxu/tasksettings/";
const QByteArray kConsoleTasks = "/redfish/v1/systems/1/zqserversettings/tasksettings/";

class Configure : public OxuTest {
protected:
    void SetUp() override
    {
        OxuTest::SetUp();
        ASSERT_TRUE(ConfigureMaterial::get().ok) << qPrintable(ConfigureMaterial::get().error);
        sandbox->set(HostKey::ConfigurePythonCommand, ConfigureMaterial::python());
        probe = sandbox->path(QStringLiteral("probe"));
        QDir().mkpath(probe);
        write(probe + QStringLiteral("/code"), "0");
        qputenv("OXU_TEST_CONFIGURE", QFile::encodeName(probe));
        qputenv("MORAINE", "1");
        startKelsim();
        storeCredentials();
    }
    void TearDown() override
    {
        qunsetenv("OXU_TEST_CONFIGURE");
        qunsetenv("MORAINE");
        OxuTest::TearDown();
    }
    static void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    void seed(const QByteArray& stored)
    {
        const QJsonArray tasks{QJsonObject{
            {"Properties",
             QJsonObject{{"BaselineSettings", QJsonObject{{"Type", "BIOS"},
                                                          {"Order", 1},
                                                          {"ProgramName", "/tmp/biosActuatorZIP"}}},
                         {"TaskResults", QJsonObject{{"TaskState", "Pending"}, {"MessageID", ""}}}}}}};
        ASSERT_EQ(200, put(kConsoleTasks, QJsonObject{{"TaskSettings", tasks}}));
        const int size = (stored.size() + 2) / 3;
        for (int n = 1; n <= 3; ++n) {
            int status = 0;
            kelsim->request("POST", "/blob?namespace=tmp&key=biosActuatorZIP" + QByteArray::number(n),
                            QJsonObject{{"data", QString::fromLatin1(stored.mid((n - 1) * size, size).toBase64())}},
                            &status);
            ASSERT_EQ(200, status);
        }
        const QString signatures = CHostSettings::text(HostKey::ConfigureSignatureFolder);
        write(signatures + QStringLiteral("/biosActuatorZIP.sig"), ConfigureMaterial::get().signature);
        write(signatures + QStringLiteral("/signer.pub"), ConfigureMaterial::get().signerKey);
    }
    QJsonObject results(const QByteArray& path)
    {
        return resource(path)
            .value("TaskSettings").toArray().at(0).toObject()
            .value("Properties").toObject().value("TaskResults").toObject();
    }
    QString probe;
};

TEST_F(Configure, ASignedProgramRunsAndTheConsoleSeesTheTaskActivated)
{
    seed(ConfigureMaterial::get().program);
    const OxuRun r = run({QStringLiteral("/configure"), QStringLiteral("options=BIOS")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(3000));
    QFile runs(probe + QStringLiteral("/runs.jsonl"));
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
    const QJsonObject run = QJsonDocument::fromJson(runs.readAll().split('\n').value(0)).object();
    EXPECT_TRUE(run.value("argv").toArray().at(0).toString().endsWith(
        QStringLiteral("/var/tmp/oxu/stagingdirectory/configure/biosActuatorZIP")))
        << qPrintable(QJsonDocument(run).toJson());
    EXPECT_EQ("Activated", results(kOwnTasks).value("TaskState").toString());
    EXPECT_EQ("Success", results(kConsoleTasks).value("MessageID").toString());
    EXPECT_EQ("Activated", results(kConsoleTasks).value("TaskState").toString());
}

TEST_F(Configure, AnAlteredProgramIsNotRunAndTheCommandFails)
{
    QByteArray altered = ConfigureMaterial::get().program;
    altered[10] = static_cast<char>(altered[10] ^ 0x20);
    seed(altered);
    const OxuRun r = run({QStringLiteral("/configure"), QStringLiteral("options=bios")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(1, r.exitCode);
    EXPECT_TRUE(r.out.contains("SignatureValidationFailed")) << r.out.constData();
    EXPECT_FALSE(QFileInfo::exists(probe + QStringLiteral("/runs.jsonl")));
    EXPECT_EQ("SignatureValidationFailed", results(kConsoleTasks).value("MessageID").toString());
    EXPECT_EQ("Failed", results(kConsoleTasks).value("TaskState").toString());
}

}  // namespace
}  // namespace oxutest
