// The service's main job end to end: "oxu /svc" in the AutoDeploy mode takes
// kelsim's task queue (two agent components and one processor item) from
// Pending to its final states with the esxcli stand-in as the installer.
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"
#include "tests/support/installed_defaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <minizip/zip.h>

namespace oxutest {
namespace {

const QByteArray kRoot = "/redfish/v1/systems/1/zqoxu/";
const QByteArray kSettings = "/redfish/v1/systems/1/zqoxu/settings/";
const QByteArray kConsole = "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings/";
const QByteArray kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const QByteArray kRepo = "/redfish/v1/UpdateService/ComponentRepository/";

// A zip of the named entries, built in memory through a temporary file.
QByteArray zipOf(const QList<QPair<QByteArray, QByteArray> >& entries)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("z.zip")));
    zipFile zip = zipOpen64(path.constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return QByteArray();
    for (const auto& e : entries) {
        zip_fileinfo info{};
        zipOpenNewFileInZip64(zip, e.first.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0);
        zipWriteInFileInZip(zip, e.second.constData(), static_cast<unsigned>(e.second.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    QFile f(QFile::decodeName(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
    void addAgentItem(int n, const QString& file)
    {
        const QByteArray bundle = zipOf({{"index.xml", "<index/>"},
                                         {"metadata.zip", zipOf({{"vmware.xml", "<meta/>"}})},
                                         {"vib20/sim-component/sim-component.vib", QByteArray(2048, 'v')}});
        QFile f(repo + QLatin1Char('/') + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(zipOf({{"bundle.zip", bundle}}));
        f.close();
        const QByteArray component = kRepo + QByteArray::number(n) + '/';
        ASSERT_EQ(200, put(component, QJsonObject{{"Name", "Sim driver " + QString::number(n)},
                                                  {"Filename", file},
                                                  {"Version", "1.0." + QString::number(n)},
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

TEST_F(QueuedService, AutoDeployTakesTheQueueToItsFinalStatesWithoutAReset)
{
    // Not made here: the program makes its own staging folder (with its marker).
    const QString staging = sandbox->path(QStringLiteral("staging"));
    ASSERT_EQ(200, put(kRoot, defaults("OXU.json", {{"Mode", "AutoDeploy"}, {"StagingDirectory", staging}})));
    ASSERT_EQ(200, put(kConsole, QJsonObject{{"InstallState", QJsonObject{{"State", "Staged"}, {"MessageID", ""}}},
                                             {"InstallType", "FirmwareOnly"},
                                             {"BaselineUri", ""},
                                             {"EnableKelQueuedUpdates", true}}));
    addAgentItem(1, QStringLiteral("driver-one.zip"));
    addAgentItem(2, QStringLiteral("driver-two.zip"));
    const QByteArray bmc = kQueue + "3/";
    ASSERT_EQ(200, put(bmc, QJsonObject{{"State", "Pending"},
                                        {"UpdatableBy", QJsonArray{"Bmc"}},
                                        {"Command", "ApplyUpdate"},
                                        {"Filename", "bmc.fwpkg"}}));
    int status = 0;
    kelsim->request("POST", "/taskqueue/script",
                    QJsonObject{{"item", QString::fromLatin1(bmc)},
                                {"steps", QJsonArray{QJsonObject{
                                              {"afterPolls", 3},
                                              {"set", QJsonObject{{"State", "Complete"},
                                                                  {"Result", QJsonObject{{"MessageId", "Success"}}}}}}}}},
                    &status);
    ASSERT_EQ(200, status);

    startService();
    const bool done = eventually([&] {
        return resource(kSettings).value("MessageID").toString() == QLatin1String("KelQueuedUpdateCompleted");
    });
    EXPECT_EQ(stopService(), 0);
    ASSERT_TRUE(done) << qPrintable(logText().right(6000));

    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        const QJsonObject doc = item(n);
        EXPECT_EQ("Complete", doc.value("State").toString());
        EXPECT_EQ("Success", doc.value("Result").toObject().value("MessageId").toString());
        EXPECT_NE("!OXU!", doc.value("ResultLog").toString());
        EXPECT_FALSE(doc.value("ResultLog").toString().isEmpty());
    }
    EXPECT_EQ("Complete", item(3).value("State").toString());
    const QJsonArray patches = kelsim->get("/taskqueue/patches").value("patches").toArray();
    ASSERT_GE(patches.size(), 4);
    EXPECT_EQ("InProgress", patches[0].toObject().value("body").toObject().value("State").toString());
    EXPECT_EQ("!OXU!", patches[0].toObject().value("body").toObject().value("ResultLog").toString());
    EXPECT_EQ("DeployedInAutoKelQueuedMode", resource(kSettings).value("InstallOrStageOccurredViaMode").toString());
    // No reset was owed: the reboot is neither performed nor left pending.
    const QString log = logText();
    EXPECT_FALSE(log.contains(QStringLiteral("Processing reset server request")));
    EXPECT_FALSE(log.contains(QStringLiteral("Reset server request is not processed by OXU")));
}

TEST_F(QueuedService, APendingUefiItemLeavesTheResetPendingWhenTheModeDoesNotAllowIt)
{
    // Not made here: the program makes its own staging folder (with its marker).
    const QString staging = sandbox->path(QStringLiteral("staging"));
    ASSERT_EQ(200, put(kRoot, defaults("OXU.json", {{"Mode", "AutoDeploy"}, {"StagingDirectory", staging}})));
    ASSERT_EQ(200, put(kConsole, QJsonObject{{"InstallState", QJsonObject{{"State", "Staged"}, {"MessageID", ""}}},
                                             {"InstallType", "FirmwareOnly"},
                                             {"BaselineUri", ""},
                                             {"EnableKelQueuedUpdates", true}}));
    addAgentItem(1, QStringLiteral("driver-one.zip"));
    ASSERT_EQ(200, put(kQueue + "2/", QJsonObject{{"State", "Pending"},
                                                  {"UpdatableBy", QJsonArray{"Uefi"}},
                                                  {"Command", "ApplyUpdate"},
                                                  {"Filename", "bios.bin"}}));
    startService();
    const bool done = eventually([&] {
        return resource(kSettings).value("MessageID").toString() == QLatin1String("KelQueuedUpdateRebootRequired");
    });
    EXPECT_EQ(stopService(), 0);
    ASSERT_TRUE(done) << qPrintable(logText().right(6000));
    EXPECT_EQ("Complete", item(1).value("State").toString());
    EXPECT_EQ("Pending", item(2).value("State").toString());
    // AutoDeploy may not reset the server: nothing asked the host to reboot.
    QFile calls(sandbox->path(QStringLiteral("hosttools/esxcli.log")));
    const QByteArray esxcli = calls.open(QIODevice::ReadOnly) ? calls.readAll() : QByteArray();
    EXPECT_FALSE(esxcli.contains("system shutdown reboot"));
    EXPECT_FALSE(logText().contains(QStringLiteral("Processing reset server request")));
}

}  // namespace
}  // namespace oxutest
