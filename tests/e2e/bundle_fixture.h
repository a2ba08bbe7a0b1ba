// The engine road's whole-binary runs share this: kelsim serving a bundle
// fixture's ISO image as virtual media that the host stand-ins mount,
// fakepux as the bundle's engine, a pending request for the image, and the
// undecided update mode in which the on-demand stage and deploy take the
// engine road (the queue lists an entry that cannot be read expanded).
#pragma once

#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace oxutest {

class BundleRoadTest : public OxuTest {
protected:
    static constexpr const char* kRoot = "/redfish/v1/systems/1/zqoxu/";
    static constexpr const char* kSettings = "/redfish/v1/systems/1/zqoxu/settings/";
    static constexpr const char* kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";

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
             virtualMediaHost(mountTable, {{"dvdAutoMount", sandbox->path("run/media/root/BUNDLE")}})}});
        storeCredentials();
    }
    void TearDown() override
    {
        qunsetenv("OXU_FAKEPUX_SCENARIO");
        OxuTest::TearDown();
    }

    static void writeBytes(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // An installed namespace document with some members replaced.
    QJsonObject schema(const char* file, const QJsonObject& over)
    {
        QFile f(installRoot + "/schemas/" + file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
        for (auto it = over.begin(); it != over.end(); ++it)
            doc.insert(it.key(), it.value());
        return doc;
    }
    // Builds the bundle of the description, points fakepux at its scenario and
    // seeds a pending request for its image (settings members replaced by `settings`).
    void request(const QByteArray& description, const QJsonObject& settings = QJsonObject())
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
        // The program's own namespace as a registration leaves it: no self-update named.
        ASSERT_EQ(200, put(kRoot, schema("OXU.json", {{"StagingDirectory", staging}})));
        QJsonObject s{{"RequestStatus", "Pending"},
                      {"OperationMode", "Online"},
                      {"EnableKelQueuedUpdates", true},
                      {"UriBaseline", "http://imageuser:imagepass@images.test" + out + "/bundle.iso"},
                      {"StageRetryCount", 0},
                      {"StageRetryDelay", 0}};
        for (auto it = settings.begin(); it != settings.end(); ++it)
            s.insert(it.key(), it.value());
        ASSERT_EQ(200, put(kSettings, schema("OXUSettings_Mk10.json", s)));
    }
    int queueReads()
    {
        return requests().filter(QRegularExpression("^GET " + QRegularExpression::escape(QString(kQueue)) + "?",
                                                    QRegularExpression::CaseInsensitiveOption))
            .size();
    }
    // Runs the command with the update mode left undecided. The plain queue
    // reads before the expanded one are counted once, on a refused stage of
    // the pending request.
    OxuRun inUndecidedMode(const QStringList& arguments)
    {
        armUndecidedMode();
        const OxuRun r = run(arguments);
        // Faults the run did not use would reach the next one.
        kelsim->request("DELETE", "/redfishfaults");
        return r;
    }
    // The faults that leave the next run's update mode undecided, after
    // `more` (GET /redfishfaults shows the first fault still armed); a run
    // started in the background takes them (DELETE /redfishfaults after it).
    void armUndecidedMode(const QJsonArray& more = QJsonArray())
    {
        if (plainReads == 0) {
            const int before = queueReads();
            const OxuRun refused = run({"/stage"});
            EXPECT_EQ(1, refused.exitCode) << refused.out.constData();
            EXPECT_EQ("Pending", state());
            plainReads = queueReads() - before;
            EXPECT_GT(plainReads, 0);
        }
        QJsonArray faults = more;
        faults.append(QJsonObject{{"status", 200},
                                  {"method", "GET"},
                                  {"path", QString(kQueue)},
                                  {"count", plainReads},
                                  {"body", "{\"Members@odata.count\": 1, \"Members\": [{\"@odata.id\": \"x\"}]}"}});
        // the expanded read (and its retries) gets no document
        faults.append(QJsonObject{
            {"status", 200}, {"method", "GET"}, {"count", 5}, {"body", "{ broken"}, {"path", QString(kQueue)}});
        kelsim->post("/redfishfaults", QJsonObject{{"list", faults}});
        markRun();
    }
    void markRun()
    {
        runFrom = kelsim->get("/redfishlog").value("entries").toArray().size();
        atRunStart = resource(kSettings);
    }

    QString staging;
    int plainReads = 0;
    int runFrom = 0;            // the request log's length when the last run began
    QJsonObject atRunStart;     // the settings then
};

}  // namespace oxutest
