// Whole stage runs of the executor: the bundle fixture's image served by
// kelsim as virtual media and mounted by the host stand-ins, fakepux as the
// bundle's engine, the real verification on the test trust set. Covers the
// mount retries, the bundle and engine checks, the outcome states and what a
// run leaves in the staging folder and the namespaces.
#include "tests/src/update/update_fixture.h"

#include "common/src/stagingfolder.h"
#include "src/update/clearstagingcommandexecutor.h"
#include "src/verify/securityutilitylinux.h"
#include "tests/src/engine/engine_fixture.h"
#include "tests/src/namespaces/fixed_archive_gatherer.h"

#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace oxutest;

namespace {

const char kDvdMedia[] = "/redfish/v1/Managers/1/VirtualMedia/2/";

}  // namespace

class StageRunTest : public enginetest::EngineFixture<StageTest> {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        sandbox->pointCommandsAt(Sandbox::sourceDir() + "/sim/hosttools");
        // Stand-in engines of other tests on this machine do not count as running.
        sandbox->set(HostKey::EngineServiceProcesses, QStringList{QStringLiteral("oxu-test-no-engine-service")});
        sandbox->set(HostKey::MediaInsertWait, 10);
        sandbox->set(HostKey::MediaOwnMountWait, 10);
        sandbox->set(HostKey::StageComponentCopyPause, 0);
        sandbox->set(HostKey::CopyRetryPause, 0);
        QDir().mkpath(CHostSettings::text(HostKey::TempFolder));
        CGlobal::g_tmpDir = QDir(sandbox->path("var/tmp/oxu"));
        QDir().mkpath(CGlobal::g_tmpDir.absolutePath());
        savedMk10 = CGlobal::g_isMk10orHigher;
        CGlobal::g_isMk10orHigher = true;
        seedRoot({{"StagingDirectory", staging}});
        // As the registered agent has them: the built-in signing keys in the
        // (sandboxed) package keyring and the installation's accepted-signer list.
        writeFile(CHostSettings::text(HostKey::GpgKeyFile), QByteArray());
        ASSERT_EQ(0, CSecurityUtilityLinux().importKnownComponentKeys());
    }
    // A request to stage the bundle of `out` offline, with no retries.
    void seedOfflineRequest(QJsonObject extra = QJsonObject())
    {
        extra.insert("RequestStatus", "Pending");
        extra.insert("OperationMode", "Offline");
        extra.insert("UriBaseline", "http://images.test" + out + "/bundle.iso");
        extra.insert("StageRetryCount", 0);
        extra.insert("StageRetryDelay", 0);
        seedSettings(extra);
    }
    void TearDown() override
    {
        qunsetenv("OXU_FAKEPUX_SCENARIO");
        stage.reset();
        CGlobal::g_isMk10orHigher = savedMk10;
        EngineFixture::TearDown();
    }
    QJsonObject profileExtra() override
    {
        mountTable = sandbox->path("hosttools/mounts");
        writeFile(CHostSettings::text(HostKey::CdromInfoFile),
                  "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\tsr0\n");
        writeFile(mountTable, "/dev/sda1 on / type ext4 (rw,relatime)\n");
        return QJsonObject{{"virtualMediaHost",
                            virtualMediaHost(mountTable, {{"dvdAutoMount", sandbox->path("run/media/root/BUNDLE")}})}};
    }
    // The stage as the factory builds it: the real clear-staging step in front.
    void makeStageWithClearStep()
    {
        stage.reset();
        CRISInterface& r = make(true, false);
        QSharedPointer<CCommandExecutor> step(new CClearStagingDirectoryCommandExecutor(false, false, r, true, false));
        stage = std::make_unique<CStageCommandExecutor>(false, false, *kel, r, step,
                                                        QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()),
                                                        false, false);
    }
    // Builds the bundle and points the settings at its image; false when the
    // fixture cannot be built here.
    bool useBundle(const QByteArray& description, const QJsonObject& settings = QJsonObject())
    {
        out = buildBundle("run", description);
        if (out.isEmpty())
            return false;
        bundleFolder = out + "/tree/" + manifest(out).value("folder").join("");
        // The engine's scenario stays in the bundle: the stage copies only the
        // engine's own files.
        qputenv("OXU_FAKEPUX_SCENARIO", QFile::encodeName(bundleFolder + "/x64/fakepux.scenario"));
        QJsonObject s{{"RequestStatus", "Pending"},
                      {"OperationMode", "Online"},
                      {"UriBaseline", "http://imageuser:imagepass@images.test" + out + "/bundle.iso"},
                      {"StageRetryCount", 0},
                      {"StageRetryDelay", 0}};
        for (auto it = settings.begin(); it != settings.end(); ++it)
            s.insert(it.key(), it.value());
        seedSettings(s);
        return true;
    }
    CStageCommandExecutor& makeRun(int clearResult = 0, bool offline = false)
    {
        return makeStage(offline, false, clearResult, false,
                         QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()));
    }
    int runCaptured(CStageCommandExecutor& s, std::string& printed)
    {
        ::testing::internal::CaptureStdout();
        try {
            const int result = s.execute();
            printed = ::testing::internal::GetCapturedStdout();
            return result;
        } catch (...) {
            printed = ::testing::internal::GetCapturedStdout();
            ADD_FAILURE() << "the run raised; it printed:\n" << printed;
            return -1;
        }
    }
    QString state() { return settingsDoc().value("RequestStatus").toString(); }
    QString messageId() { return settingsDoc().value("MessageID").toString(); }
    bool inserted() { return resource(kDvdMedia).value("Inserted").toBool(); }
    int mediaPatches(int from)
    {
        int n = 0;
        const QJsonArray all = requests();
        for (int i = from; i < all.size(); ++i) {
            const QJsonObject r = all[i].toObject();
            n += r.value("path").toString().contains("VirtualMedia", Qt::CaseInsensitive)
                 && r.value("method").toString() != "GET";
        }
        return n;
    }

    bool savedMk10 = false;
    QString mountTable;
    QString out;
    QString bundleFolder;
};

#define NEED_BUNDLE(description, ...)                                                              \
    if (!useBundle(description, ##__VA_ARGS__))                                                    \
    GTEST_SKIP() << "the bundle fixture needs the test trust set, xorriso and sqlite3"

TEST_F(StageRunTest, ABundleIsStagedWithItsApplicableComponentsAndTheMediumEjected)
{
    NEED_BUNDLE("");
    CStageCommandExecutor& s = makeRun();
    std::string printed;
    EXPECT_EQ(RC_SUCCESS, runCaptured(s, printed)) << printed << logs->text().toStdString();
    EXPECT_EQ("Staged", state());
    EXPECT_EQ("Success", messageId());
    EXPECT_EQ("2026.12.0 1", settingsDoc().value("UriBaselineVersion").toString());
    EXPECT_FALSE(inserted());
    // The engine, the applicable components and nothing the dry run left out.
    for (const QString& name : manifest(out).value("applicable"))
        EXPECT_TRUE(QFileInfo(staging + "/" + name).isFile()) << qPrintable(name);
    EXPECT_FALSE(QFileInfo::exists(staging + "/signed-builtin3.rpm"));
    EXPECT_TRUE(QFileInfo(staging + "/x64/zqpux_bin_x64").isFile());
    EXPECT_TRUE(QFileInfo(staging + "/bp001.xml").isFile());
    EXPECT_TRUE(CStagingFolder::hasMarker(staging));
    EXPECT_EQ(2, resource(paths::inventory).value("ComponentCount").toInt());
    EXPECT_NE(std::string::npos, printed.find("Staging in progress...\n"));
    EXPECT_NE(std::string::npos, printed.find("Analyzing applicable components...\n"));
    EXPECT_FALSE(logs->anyContains("imagepass"));
}

TEST_F(StageRunTest, WithoutACatalogueEveryComponentIsDownloadedAndTheInapplicableOnesRemoved)
{
    NEED_BUNDLE("catalogue=no");
    CStageCommandExecutor& s = makeRun();
    std::string printed;
    EXPECT_EQ(RC_SUCCESS, runCaptured(s, printed)) << printed << logs->text().toStdString();
    EXPECT_EQ("Staged", state());
    // The engine read the components from the staging folder, where the
    // download put every rpm (a .jbexe only when the fixed list names it);
    // the dry run's choice stays.
    EXPECT_TRUE(QFileInfo(staging + "/signed-builtin1.rpm").isFile());
    EXPECT_TRUE(QFileInfo(staging + "/signed-builtin1_conf").isDir());
    EXPECT_FALSE(QFileInfo::exists(staging + "/listed.jbexe"));
    EXPECT_FALSE(QFileInfo::exists(staging + "/signed-builtin3.rpm"));
    EXPECT_FALSE(QFileInfo::exists(staging + "/signed-builtin3_conf"));
    EXPECT_TRUE(QFileInfo(staging + "/bp001.xml").isFile());
}

TEST_F(StageRunTest, NothingApplicableEndsActivatedWithTheInventoryStored)
{
    NEED_BUNDLE("dryrun=none");
    CStageCommandExecutor& s = makeRun();
    std::string printed;
    EXPECT_EQ(RC_SUCCESS, runCaptured(s, printed)) << printed;
    EXPECT_EQ("Activated", state());
    EXPECT_NE(std::string::npos, printed.find("No applicable components found\n"));
    EXPECT_EQ(0, resource(paths::inventory).value("ComponentCount").toInt());
    EXPECT_FALSE(inserted());
}

TEST_F(StageRunTest, ASignatureFailureInTheInventoryEndsStageFailed79AndClearsTheStagingFolder)
{
    NEED_BUNDLE("signature_failure=signed-builtin3.rpm");
    CStageCommandExecutor& s = makeRun();
    std::string printed;
    EXPECT_EQ(RC_COMP_SECURITY_VERIFICATION_FAILED, runCaptured(s, printed)) << printed;
    EXPECT_EQ("StageFailed", state());
    EXPECT_EQ("CompSecurityVerficationFailed", messageId());
    EXPECT_NE(std::string::npos, printed.find("Signature verification of components failed; Staging Failed\n"));
    // Once before the run and once after the failure.
    EXPECT_EQ(2, clear->runs);
    EXPECT_FALSE(inserted());
}

TEST_F(StageRunTest, MountRetriesGiveOneAttemptMoreThanTheRetryCountAndAFinalBusyMediumFails40)
{
    NEED_BUNDLE("iso=yes");
    kelsim->post("/mediafaults", QJsonObject{{"busy", true}});
    for (int retries : {0, 3}) {
        SCOPED_TRACE(retries);
        seedSettings({{"RequestStatus", "Pending"},
                      {"UriBaseline", "http://imageuser:imagepass@images.test" + out + "/bundle.iso"},
                      {"StageRetryCount", retries},
                      {"StageRetryDelay", 0}});
        CStageCommandExecutor& s = makeRun();
        std::string printed;
        EXPECT_EQ(RC_VIRTUAL_MEDIA_BUSY, runCaptured(s, printed));
        EXPECT_EQ("StageFailed", state());
        EXPECT_EQ("VirtualMediaBusy", messageId());
        const QString text = QString::fromStdString(printed);
        EXPECT_EQ(retries + 1, text.count("Mounting Baseline URI http://<********>images.test"));
        EXPECT_EQ(retries + 1, text.count("Kel Virtual Media is busy\n"));
        EXPECT_EQ(retries, text.count("Mount attempt failed sleeping for 0 seconds before retry"));
        for (int retry = 1; retry <= retries; ++retry)
            EXPECT_TRUE(text.contains(
                QString("Mount attempt failed sleeping for 0 seconds before retry %1 out of total %2 retries.\n")
                    .arg(retry)
                    .arg(retries)))
                << retry;
        EXPECT_TRUE(text.endsWith("ISO Mounting failed; Staging Failed\n"));
    }
    EXPECT_FALSE(logs->anyContains("imagepass"));
}

TEST_F(StageRunTest, ABundleWithoutDescriptionFails42WithTheMaskedUri)
{
    NEED_BUNDLE("bundle_xml=no");
    CStageCommandExecutor& s = makeRun();
    std::string printed;
    EXPECT_EQ(RC_BASELINE_URI_IS_NOT_AN_QPK, runCaptured(s, printed));
    EXPECT_EQ("StageFailed", state());
    EXPECT_EQ(QStringList{"OXU.2.5.0.BaselineUriIsNotAnQPKDetail(http://<********>images.test" + out +
                          "/bundle.iso)"},
              additionalIds());
    EXPECT_NE(std::string::npos, printed.find("Mounted ISO is not an QPK image Staging Failed\n"));
    // The medium is released all the same.
    EXPECT_FALSE(inserted());
}

TEST_F(StageRunTest, AnEngineSignatureFailureFails72AndEmptiesTheStagingFolder)
{
    NEED_BUNDLE("tamper=x64/zqoncfg");
    // No clear-staging step in the graph: the stage clears under the folder's rules.
    CStageCommandExecutor& s = makeRun(-1);
    std::string printed;
    EXPECT_EQ(RC_PUX_SECURITY_VERIFICATION_FAILED, runCaptured(s, printed)) << printed;
    EXPECT_EQ("StageFailed", state());
    EXPECT_EQ("PUXSecurityVerficationFailed", messageId());
    EXPECT_NE(std::string::npos, printed.find("Signature verification of PUX files failed; Staging Failed\n"));
    EXPECT_EQ(QStringList{CStagingFolder::markerName()},
              QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_TRUE(logs->anyContains("Successfully cleared staging directory after PUX signature verify failure"));
    EXPECT_FALSE(inserted());
}

TEST_F(StageRunTest, TheOfflineEnvironmentTakesTheBundleFromItsMountPointWithoutVirtualMedia)
{
    NEED_BUNDLE("iso=no", QJsonObject({{"OperationMode", "Offline"}}));
    sandbox->set(HostKey::StageOfflineMountPoint, out + "/tree");
    CStageCommandExecutor& s = makeRun(0, true);
    const int from = mark();
    std::string printed;
    EXPECT_EQ(RC_SUCCESS, runCaptured(s, printed)) << printed << logs->text().toStdString();
    EXPECT_EQ("Staged", state());
    EXPECT_EQ(0, mediaPatches(from));
    EXPECT_TRUE(QFileInfo(staging + "/signed-builtin1.rpm").isFile());
}

TEST_F(StageRunTest, AnEmptyStagingFolderOfOursWithoutTheMarkerIsAdoptedBeforeTheClear)
{
    NEED_BUNDLE("");
    // Left by hand or by an older version: ours, empty, no marker.
    ASSERT_TRUE(QDir().mkpath(staging));
    ASSERT_EQ(0, ::chmod(QFile::encodeName(staging).constData(), 0755));
    ASSERT_FALSE(CStagingFolder::hasMarker(staging));
    makeStageWithClearStep();
    std::string printed;
    EXPECT_EQ(RC_SUCCESS, runCaptured(*stage, printed)) << printed << logs->text().toStdString();
    EXPECT_EQ("Staged", state());
    EXPECT_TRUE(CStagingFolder::hasMarker(staging));
    EXPECT_TRUE(QFileInfo(staging + "/x64/zqpux_bin_x64").isFile());
}

TEST_F(StageRunTest, AStagingFolderHoldingWhatTheProgramDidNotPutThereFails34AndIsLeftAlone)
{
    NEED_BUNDLE("");
    ASSERT_TRUE(QDir().mkpath(staging));
    writeFile(staging + "/keep.txt", "keep");
    makeStageWithClearStep();
    std::string printed;
    EXPECT_EQ(RC_CLEAR_STAGING_FAILED, runCaptured(*stage, printed)) << printed;
    EXPECT_EQ("StageFailed", state());
    EXPECT_FALSE(CStagingFolder::hasMarker(staging));
    EXPECT_EQ(QDir(staging).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"keep.txt"});
}

TEST_F(StageRunTest, ALinkAnywhereTheStageCopiesFromFailsTheStageAndNothingOutsideIsCopied)
{
    NEED_BUNDLE("iso=no", QJsonObject({{"OperationMode", "Offline"}}));
    sandbox->set(HostKey::StageOfflineMountPoint, out + "/tree");
    // What lies outside the bundle: a host file and a host folder.
    const QByteArray secret = "HOST SECRET, never staged\n";
    const QString hostFolder = sandbox->path("host");
    writeFile(hostFolder + "/shadow", secret);
    const QString hostFile = hostFolder + "/shadow";
    struct Case {
        const char* place;   // relative to the bundle folder
        QString target;      // what the link points at
    };
    const Case cases[] = {
        {"", QString()},  // no link: the same bundle stages
        {"signed-builtin1_conf", hostFolder},
        {"signed-builtin1_conf", "."},
        {"signed-builtin1_conf", "no-such-folder"},
        {"signed-builtin1_conf/config.json", hostFile},
        {"signed-builtin1.compsig", hostFile},
        {"signed-builtin1.compsig", "dangling.compsig"},
        {"signed-builtin1.rpm", hostFile},
        {"bp001.xml", hostFile},
        {"x64/zqoncfg", hostFile},
        {"x64", hostFolder},
        {"gatherlogs.sh", hostFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.place) + " -> " + c.target.toStdString());
        const bool linked = *c.place != '\0';
        const QString place = bundleFolder + "/" + c.place;
        if (linked) {
            ASSERT_TRUE(QFile::rename(place, place + ".orig"));
            ASSERT_TRUE(QFile::link(c.target, place));
        }
        QDir(staging).removeRecursively();
        seedOfflineRequest();
        std::string printed;
        const int result = runCaptured(makeRun(0, true), printed);
        EXPECT_EQ(!linked, result == 33) << printed;
        EXPECT_EQ(linked ? "StageFailed" : "Staged", state()) << printed;
        // No link and nothing of the host's in the staging folder, and no
        // copy round and round.
        QDirIterator it(staging, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        int entries = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            ++entries;
            EXPECT_FALSE(QFileInfo(path).isSymLink()) << qPrintable(path);
            EXPECT_NE(secret, readFile(path)) << qPrintable(path);
            EXPECT_LT(path.size() - staging.size(), 120) << qPrintable(path);
        }
        EXPECT_LT(entries, 200);
        if (linked) {
            ASSERT_TRUE(QFile::remove(place));
            ASSERT_TRUE(QFile::rename(place + ".orig", place));
        }
    }
}

namespace {

// The real verification, with the staged gather script replaced (by someone
// else, after the stage's own checks) once the components are staged.
class ReplacedAfterFirstCheck : public CSecurityUtilityLinux {
public:
    ReplacedAfterFirstCheck(bool replace, QString canary) : replace(replace), canary(std::move(canary)) {}
    int verifyZQPUXFiles(QString stagingDir) override
    {
        ++checks;
        if (replace && QFile::exists(stagingDir + "/bp001.xml")) {
            ++replaced;
            QFile script(stagingDir + "/gatherlogs.sh");
            if (script.open(QIODevice::WriteOnly | QIODevice::Truncate))
                script.write("#!/bin/sh\ntouch '" + canary.toUtf8() + "'\necho PUX_OXU_Logs_1.tar.gz\n");
        }
        return CSecurityUtilityLinux::verifyZQPUXFiles(stagingDir);
    }
    bool replace;
    QString canary;
    int checks = 0;
    int replaced = 0;
};

}  // namespace

TEST_F(StageRunTest, TheStagedGatherScriptRunsOnlyWhenItVerifiesAgainAtTheEnd)
{
    NEED_BUNDLE("iso=no", QJsonObject({{"OperationMode", "Offline"}, {"SaveLogs", true}}));
    sandbox->set(HostKey::StageOfflineMountPoint, out + "/tree");
    const QString canary = sandbox->path("replaced-script-ran");
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced after the stage's check" : "unchanged");
        QDir(staging).removeRecursively();
        seedOfflineRequest({{"SaveLogs", true}});
        auto security = QSharedPointer<ReplacedAfterFirstCheck>::create(replace, canary);
        CStageCommandExecutor& s = makeStage(true, false, 0, false, security);
        std::string printed;
        EXPECT_EQ(RC_SUCCESS, runCaptured(s, printed)) << printed;
        EXPECT_GE(security->checks, 2);
        EXPECT_EQ(replace ? 1 : 0, security->replaced) << "checked again before the gathering";
        EXPECT_FALSE(QFile::exists(canary));
        EXPECT_EQ(!replace, QFile::exists(staging + "/gatherlogs.log"));
    }
}

namespace {

// The engine's files fail their check, and meanwhile something was planted
// where the failure's gathered-logs upload would write.
class PlantsAndFails : public CSecurityUtilityLinux {
public:
    explicit PlantsAndFails(std::function<void(const QString&)> plant) : plant(std::move(plant)) {}
    int verifyZQPUXFiles(QString stagingDir) override
    {
        plant(stagingDir);
        return 1;
    }
    std::function<void(const QString&)> plant;
};

}  // namespace

TEST_F(StageRunTest, AFailedOfflineStageGathersNoLogsIntoAStagingFolderWithSomethingPlantedInIt)
{
    NEED_BUNDLE("iso=no", QJsonObject({{"OperationMode", "Offline"}}));
    sandbox->set(HostKey::StageOfflineMountPoint, out + "/tree");
    const QString victim = sandbox->path("host/victim");
    writeFile(victim, "keep");
    const struct {
        const char* name;
        std::function<void(const QString&)> plant;
    } cases[] = {
        {"a link where the count file goes",
         [&](const QString& s) {
             (void)::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(s + "/chunknumber").constData());
         }},
        {"a named pipe where the piece file goes",
         [](const QString& s) { (void)::mkfifo(QFile::encodeName(s + "/temp.txt").constData(), 0600); }},
    };
    FixedArchive gatherer;
    CLogGatherer* previous = CLogGatherer::install(&gatherer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(staging).removeRecursively();
        seedOfflineRequest();
        gatherer.calls = 0;
        logs->clear();
        std::string printed;
        CStageCommandExecutor& s = makeStage(true, false, 0, false, QSharedPointer<PlantsAndFails>::create(c.plant));
        EXPECT_EQ(RC_PUX_SECURITY_VERIFICATION_FAILED, runCaptured(s, printed)) << printed;
        EXPECT_NE(std::string::npos, printed.find("Collection of gatherlogs during offline mode failed")) << printed;
        EXPECT_EQ(0, gatherer.calls) << "nothing gathered into the folder";
        EXPECT_EQ("keep", readFile(victim));
        EXPECT_TRUE(logs->anyContains("Unable to gatherlogs: the staging directory " + staging + " cannot be used"))
            << qPrintable(logs->text().right(3000));
    }
    CLogGatherer::install(previous);
}
