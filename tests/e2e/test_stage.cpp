// Whole-binary stage runs: the built oxu, kelsim serving the bundle fixture's
// ISO image as virtual media, the host stand-ins mounting it, fakepux as the
// bundle's engine. The exit status is 0 for a staged or activated request,
// 1 otherwise; the request state tells the rest. The update mode decides first: with queued updates on and
// an empty queue, or with them off, the on-demand stage is refused; it runs
// when the queue cannot be read as a whole (the mode is then undecided).
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

using namespace oxutest;

namespace {

const QByteArray kRoot = "/redfish/v1/systems/1/zqoxu/";
const QByteArray kSettings = "/redfish/v1/systems/1/zqoxu/settings/";
const QByteArray kInventory = "/redfish/v1/systems/1/zqoxu/systeminventory/";
const QByteArray kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const QByteArray kDvdMedia = "/redfish/v1/Managers/1/VirtualMedia/2/";

void writeBytes(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

}  // namespace

class StageRun : public OxuTest {
protected:
    void SetUp() override
    {
        OxuTest::SetUp();
#ifndef OXU_TEST_TRUST_DIR
        GTEST_SKIP() << "built with trust data of its own: the bundle fixture needs the test trust set";
#endif
        for (const char* tool : {"xorriso", "sqlite3"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/lib/setup.sh installs it)";
        }
        sandbox->set(HostKey::MediaInsertWait, 10);
        sandbox->set(HostKey::MediaOwnMountWait, 10);
        sandbox->set(HostKey::StageComponentCopyPause, 0);
        sandbox->set(HostKey::CopyRetryPause, 10);
        // Stand-in engines of other tests on this machine do not count as running.
        sandbox->set(HostKey::EngineServiceProcesses, QStringList{QStringLiteral("oxu-test-no-engine-service")});
        sandbox->set(HostKey::EnginePostRunPause, 20);
        sandbox->set(HostKey::EngineWatcherPoll, 40);
        QDir().mkpath(CHostSettings::text(HostKey::TempFolder));
        staging = sandbox->path("var/tmp/oxu/staging");
        const QString mountTable = sandbox->path("hosttools/mounts");
        writeBytes(CHostSettings::text(HostKey::CdromInfoFile),
                   "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\tsr0\n");
        writeBytes(mountTable, "/dev/sda1 on / type ext4 (rw,relatime)\n");
        // The installation's list of accepted signers (the keys come in at the first verification).
        writeBytes(CHostSettings::text(HostKey::GpgKeyFile), QByteArray());
        startKelsim(QJsonObject{
            {"virtualMediaHost",
             QJsonObject{{"cdromInfo", CHostSettings::text(HostKey::CdromInfoFile)},
                         {"blockVendor", CHostSettings::text(HostKey::BlockVendorFile)},
                         {"blockModel", CHostSettings::text(HostKey::BlockModelFile)},
                         {"deviceFolder", CHostSettings::text(HostKey::DeviceFolder)},
                         {"mountTable", mountTable},
                         {"dvdAutoMount", sandbox->path("run/media/root/BUNDLE")}}}});
        storeCredentials();
    }
    void TearDown() override
    {
        qunsetenv("OXU_FAKEPUX_SCENARIO");
        OxuTest::TearDown();
    }
    QJsonObject schema(const char* file, const QJsonObject& over)
    {
        QFile f(installRoot + "/schemas/" + file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
        for (auto it = over.begin(); it != over.end(); ++it)
            doc.insert(it.key(), it.value());
        return doc;
    }
    // Builds the bundle and seeds a pending request for its image.
    void request(const QByteArray& description, bool queuedUpdates = true)
    {
        const QString out = sandbox->path("bundle");
        writeBytes(out + ".description", description + "\n");
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("sh", {Sandbox::sourceDir() + "/sim/bundle/make-bundle.sh",
                       Sandbox::binaryDir() + "/sim/fakepux/fakepux", QStringLiteral(OXU_TEST_TRUST_DIR),
                       out + ".description", out});
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(0, p.exitCode()) << p.readAll().constData();
        qputenv("OXU_FAKEPUX_SCENARIO", QFile::encodeName(out + "/tree/packages/x64/fakepux.scenario"));
        ASSERT_EQ(200, put(kRoot, schema("OXU.json", {{"StagingDirectory", staging}})));
        ASSERT_EQ(200, put(kSettings, schema("OXUSettings_Mk10.json",
                                             {{"RequestStatus", "Pending"},
                                              {"OperationMode", "Online"},
                                              {"EnableKelQueuedUpdates", queuedUpdates},
                                              {"UriBaseline", "http://imageuser:imagepass@images.test" + out +
                                                                  "/bundle.iso"},
                                              {"StageRetryCount", 0},
                                              {"StageRetryDelay", 0}})));
    }
    int queueReads()
    {
        return requests().filter(QRegularExpression("^GET " + QRegularExpression::escape(QString(kQueue)) + "?",
                                                    QRegularExpression::CaseInsensitiveOption))
            .size();
    }
    // The queue lists an entry, but reading it expanded fails: the update
    // mode stays undecided and the engine road is open. The queue reads before
    // the expanded one are counted on a refused run of the same command.
    OxuRun stageInUndecidedMode()
    {
        const int before = queueReads();
        const OxuRun refused = run({"/stage"});
        EXPECT_EQ(1, refused.exitCode) << refused.out.constData();
        const int reads = queueReads() - before;
        EXPECT_GT(reads, 0);
        kelsim->post("/redfishfaults",
                     QJsonObject{{"list", QJsonArray{QJsonObject{{"status", 200},
                                                                 {"method", "GET"},
                                                                 {"path", QString(kQueue)},
                                                                 {"count", reads},
                                                                 {"body", "{\"Members@odata.count\": 1, "
                                                                          "\"Members\": [{\"@odata.id\": \"x\"}]}"}},
                                                     // the expanded read (and its retries) gets no document
                                                     QJsonObject{{"status", 200},
                                                                 {"method", "GET"},
                                                                 {"count", 5},
                                                                 {"body", "{ broken"},
                                                                 {"path", QString(kQueue)}}}}});
        stageRunFrom = kelsim->get("/redfishlog").value("entries").toArray().size();
        return run({"/stage"});
    }
    QString state() { return resource(kSettings).value("RequestStatus").toString(); }
    // The request states written to the settings since the last stage run began.
    QStringList statesWritten()
    {
        QStringList out;
        const QJsonArray all = kelsim->get("/redfishlog").value("entries").toArray();
        for (int i = stageRunFrom; i < all.size(); ++i) {
            const QJsonObject r = all[i].toObject();
            if (r.value("method").toString() != "GET"
                && r.value("path").toString().compare(QString(kSettings), Qt::CaseInsensitive) == 0) {
                const QString s = QJsonDocument::fromJson(r.value("body").toString().toUtf8())
                                      .object()
                                      .value("RequestStatus")
                                      .toString();
                if (!s.isEmpty() && (out.isEmpty() || out.last() != s))
                    out << s;
            }
        }
        return out;
    }

    QString staging;
    int stageRunFrom = 0;
};

TEST_F(StageRun, ModesWithoutTheEngineRoadRefuseTheStageWithTheirTexts)
{
    const struct {
        bool queuedUpdates;
        const char* printed;
    } cases[] = {
        {true, "No action needed, firmware deployment request and Kel task queue both are empty.\n"},
        {false, "Firmware update request is not supported\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        request("iso=no", c.queuedUpdates);
        const OxuRun r = run({"/stage"});
        EXPECT_EQ(1, r.exitCode);
        EXPECT_TRUE(r.out.endsWith(c.printed)) << r.out.constData();
        EXPECT_EQ("Pending", state());
    }
}

TEST_F(StageRun, APendingRequestIsStagedFromTheVirtualMedium)
{
    request("");
    const OxuRun r = stageInUndecidedMode();
    EXPECT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(6000));
    EXPECT_EQ((QStringList{"Pending", "Staging", "Staged"}), statesWritten());
    EXPECT_EQ("2026.12.0 1", resource(kSettings).value("UriBaselineVersion").toString());
    EXPECT_EQ(2, resource(kInventory).value("ComponentCount").toInt());
    EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());
    EXPECT_TRUE(QFileInfo(staging + "/signed-builtin1.rpm").isFile());
    EXPECT_TRUE(QFileInfo(staging + "/listed.jbexe").isFile());
    EXPECT_FALSE(QFileInfo::exists(staging + "/signed-builtin3.rpm"));
    EXPECT_TRUE(r.out.contains("Staging in progress...")) << r.out.constData();
    EXPECT_FALSE(r.out.contains("imagepass"));
    EXPECT_FALSE(logText().contains("imagepass"));
}

TEST_F(StageRun, NothingApplicableEndsActivated)
{
    request("dryrun=none");
    const OxuRun r = stageInUndecidedMode();
    EXPECT_EQ(0, r.exitCode) << r.out.constData();
    EXPECT_EQ((QStringList{"Pending", "Staging", "Activated"}), statesWritten());
    EXPECT_TRUE(r.out.contains("No applicable components found")) << r.out.constData();
    EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());
}

TEST_F(StageRun, ASignatureFailureInTheInventoryEndsStageFailed79)
{
    request("signature_failure=signed-builtin3.rpm");
    const OxuRun r = stageInUndecidedMode();
    EXPECT_EQ(1, r.exitCode) << r.out.constData();
    EXPECT_EQ("StageFailed", state());
    EXPECT_EQ("CompSecurityVerficationFailed", resource(kSettings).value("MessageID").toString());
    EXPECT_TRUE(r.out.contains("Signature verification of components failed; Staging Failed")) << r.out.constData();
    EXPECT_FALSE(QFileInfo::exists(staging + "/signed-builtin1.rpm"));
    EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());
}
