// The import of the settings file a bundle carries, against kelsim's virtual
// media: an ISO made at test time is inserted, auto-mounted on the simulated
// host, its settings file applied through the factory's silent set graph,
// and the medium ejected again. The package search runs on plain folders.
#include "tests/src/settings/settings_fixture.h"

#include "tests/common/hosttools_util.h"
#include "tests/support/step_executor.h"

#include "src/executor/command.h"
#include "common/src/stagingfolder.h"
#include "src/settings/importconfigfromqpkcommandexecutor.h"

#include <QProcess>
#include <QStandardPaths>
#include <dirent.h>
#include <sys/stat.h>

using namespace oxutest;

namespace {

const char kDvdMedia[] = "/redfish/v1/Managers/1/VirtualMedia/2/";
const char kPackage[] = "zqoxu-1.0.1-7.linux.x86_64_conf";

class ImportFromQPKTest : public SettingsTest {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xorriso")).isEmpty())
            GTEST_SKIP() << "xorriso is not installed (scripts/lib/setup.sh installs it)";
        SettingsTest::SetUp();
        seedRoot({{"IsSelfUpdate", true}});
        seedSettings({{"RequestStatus", "Installing"}});
        kelsim->post("/vmediahost", QJsonObject{{"autoMount", true}});
    }
    // The simulated host the processor's virtual DVD shows up on.
    QJsonObject profileExtra() override
    {
        sandbox->pointCommandsAt(Sandbox::sourceDir() + "/sim/hosttools");
        sandbox->set(HostKey::MediaInsertWait, 10);
        sandbox->set(HostKey::MediaOwnMountWait, 10);
        mountTable = sandbox->path("hosttools/mounts");
        dvdFolder = sandbox->path("run/media/root/BUNDLE");
        writeFile(CHostSettings::text(HostKey::CdromInfoFile), "CD-ROM information\n\ndrive name:\t\tsr0\n");
        writeFile(CHostSettings::text(HostKey::BlockVendorFile).arg("sr0"), "HL-DT-ST\n");
        writeFile(CHostSettings::text(HostKey::BlockModelFile).arg("sr0"), "DVDRAM GH24NSD1\n");
        writeFile(mountTable, "/dev/sda1 on / type ext4 (rw,relatime)\n");
        return {{"virtualMediaHost",
                 virtualMediaHost(mountTable, {{"dvdAutoMount", dvdFolder}})}};
    }

    // An ISO holding the given files; the baseline URI names it.
    void bundle(const QString& name, const QMap<QString, QByteArray>& files)
    {
        const QString tree = sandbox->path("images/" + name + ".tree");
        QDir().mkpath(tree);
        for (auto it = files.begin(); it != files.end(); ++it)
            writeFile(tree + "/" + it.key(), it.value());
        const QString image = sandbox->path("images/" + name + ".iso");
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("xorriso", {"-as", "mkisofs", "-R", "-quiet", "-o", image, tree});
        ASSERT_TRUE(p.waitForFinished(120000) && p.exitCode() == 0) << p.readAll().constData();
        uri = "http://imageuser:imagepass@images.test" + image;
        seedSettings({{"RequestStatus", "Installing"}, {"UriBaseline", uri}});
    }
    static QMap<QString, QByteArray> withConfig(const QByteArray& text)
    {
        return {{QStringLiteral("packages/%1/oxu_cfg.dat").arg(kPackage), text},
                {"packages/firmware-nic-1.0.rpm", "rpm"}};
    }
    // The command as the factory builds it over a fresh interface.
    QSharedPointer<CCommandExecutor> build()
    {
        CRISInterface& r = make();
        CCommandExecutorFactory factory(*kel, r, false, false, false, false);
        factory.setRestoreCaller(true);  // even the program's own restores do not open internal keys here
        QSharedPointer<CCommandExecutor> executor;
        EXPECT_TRUE(factory.create(CMD_IMPORTCONFIGFROMQPK, {}, executor, false));
        EXPECT_TRUE(executor.dynamicCast<CImportConfigFromQPKCommandExecutor>());
        return executor;
    }
    // One run; the set graph may be replaced.
    int runImport(QSharedPointer<CCommandExecutor> setExecutor = {})
    {
        // A given set executor was made over the current interface.
        QSharedPointer<CCommandExecutor> executor =
            setExecutor ? QSharedPointer<CCommandExecutor>(
                              new CImportConfigFromQPKCommandExecutor(false, true, *kel, *ris, {}, setExecutor))
                        : build();
        int result = -1;
        logs->clear();
        out = printed([&] { result = executor->execute(); });
        return result;
    }
    bool inserted() { return resource(kDvdMedia).value("Inserted").toBool(); }
    int inserts()
    {
        int n = 0;
        for (const QJsonValue& v : requests()) {
            const QJsonObject r = v.toObject();
            n += r.value("method").toString() == "PATCH" && r.value("path").toString().contains("VirtualMedia") &&
                 r.value("body").toString().contains("\"Image\":\"");
        }
        return n;
    }
    QString configPath() const { return dvdFolder + "/packages/" + kPackage + "/oxu_cfg.dat"; }

    QString mountTable, dvdFolder, uri;
};

TEST_F(ImportFromQPKTest, OnlyASelfUpdateThatIsInstallingMayImport)
{
    struct Case {
        bool selfUpdate;
        const char* state;
        bool allowed;
    } cases[] = {
        {true, "Installing", true}, {true, "installing", true}, {true, "Staged", false},
        {false, "Installing", false}, {false, "Idle", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state + std::string(c.selfUpdate ? " self-update" : ""));
        seedRoot({{"IsSelfUpdate", c.selfUpdate}});
        seedSettings({{"RequestStatus", c.state}});
        logs->clear();
        EXPECT_EQ(c.allowed, build()->isCommandAllowed());
        if (c.allowed)
            continue;
        const int before = inserts();
        EXPECT_EQ(RC_FAILURE, runImport());
        EXPECT_TRUE(out.isEmpty()) << "always silent";
        EXPECT_TRUE(logs->has(CLogger::LOG_INFO, QStringLiteral("Current deploy status is %1. ImportConfig command is "
                                                                 "not allowed").arg(c.state)));
        EXPECT_EQ(before, inserts()) << "nothing inserted";
    }
}

TEST_F(ImportFromQPKTest, TheBundlesSettingsAreAppliedSilentlyAndTheMediumEjected)
{
    bundle("good", withConfig("# from the bundle\n[<SAVELOGS>]\ntrue\n[<POLLINGINTERVALINMINUTES>]\n30\n"));
    ASSERT_EQ(0, runImport()) << qPrintable(logs->text());
    EXPECT_TRUE(settingsValue("SaveLogs").toBool());
    EXPECT_EQ(30, rootValue("PollingIntervalInMinutes").toInt());
    EXPECT_TRUE(out.isEmpty()) << qPrintable(out.join('\n'));
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "Importing configuration settings"));
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "Configuration settings imported successfully and will take effect "
                                             "during stage/deploy operation"));
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "Dismounting ISO\n"));
    EXPECT_FALSE(inserted());
    EXPECT_FALSE(QFileInfo::exists(dvdFolder));
    EXPECT_FALSE(logs->anyContains("imagepass"));
    EXPECT_FALSE(settingsValue("RequestStatus").toString().isEmpty());
}

TEST_F(ImportFromQPKTest, TheBundlesFileNeverSetsInternalKeysNorAMaskedBaseline)
{
    bundle("internal", withConfig("[<SAVELOGS>]\ntrue\n[<OPERATIONREQUESTOR>]\nZQSkyloom\n"
                                  "[<BASELINEURI>]\nhttp://<********>images.test/other.iso\n"));
    // The refused key is left out and named in the log; beside a written key
    // the import ends as the write did, as SET does.
    EXPECT_EQ(0, runImport());
    EXPECT_TRUE(logs->anyContains("Configuration key OPERATIONREQUESTOR refused: only the program's own settings "
                                  "restore sets it"))
        << qPrintable(logs->text());
    EXPECT_TRUE(logs->anyContains("Configuration settings imported successfully"));
    EXPECT_EQ("OS Administrator", rootString("OperationRequestor"));
    EXPECT_EQ(uri, settingsValue("UriBaseline").toString());
    EXPECT_TRUE(settingsValue("SaveLogs").toBool()) << "the other keys are still written";
    EXPECT_FALSE(inserted());
}

TEST_F(ImportFromQPKTest, AnOverlongValueCostsTheBundlesFileOnlyItsOwnKey)
{
    bundle("overlong", withConfig("[<STAGINGDIRECTORY>]\n/var/" + QByteArray(70000, 'd') + "\n[<SAVELOGS>]\ntrue\n"));
    EXPECT_EQ(RC_COMMAND_NOT_ALLOWED, runImport());
    EXPECT_TRUE(logs->anyContains("Configuration key STAGINGDIRECTORY refused: its value is longer than"))
        << qPrintable(logs->text().right(3000));
    EXPECT_TRUE(settingsValue("SaveLogs").toBool()) << "the other keys are still written";
    EXPECT_EQ(staging, rootString("StagingDirectory"));
    EXPECT_FALSE(inserted());
}

TEST_F(ImportFromQPKTest, AMissingOrBadFileIsLoggedEjectedAndStillSucceeds)
{
    struct Case {
        const char* name;
        QMap<QString, QByteArray> files;
        QString logged;
        bool refusalShown;
    };
    const QList<Case> cases{
        {"no package folder", {{"packages/firmware-nic-1.0.rpm", "rpm"}}, "Config file does not exist in QPK", false},
        {"a plain file named like the package",
         {{QStringLiteral("packages/%1").arg(kPackage), "not a folder"}},
         "Config file does not exist in QPK",
         false},
        {"package without its file",
         {{QStringLiteral("packages/%1/readme").arg(kPackage), "r"}},
         QStringLiteral("Config file %1 does not exist in QPK").arg(dvdFolder + "/packages/" + kPackage +
                                                                    "/oxu_cfg.dat"),
         false},
        {"unknown key", withConfig("[<SAVELOGS>]\ntrue\n[<BOGUS>]\nx\n"),
         QStringLiteral("Error while reading config file %1").arg(configPath()), false},
        {"refused value", withConfig("[<SAVELOGS>]\ntrue\n[<REBOOTDELAY>]\n5\n"),
         QStringLiteral("Error while reading config file %1").arg(configPath()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seedSettings({{"RequestStatus", "Installing"}});
        bundle(QString::fromLatin1(c.name).replace(' ', '-'), c.files);
        EXPECT_EQ(0, runImport());
        // Logged simplified: an empty path leaves one blank.
        EXPECT_TRUE(logs->has(CLogger::LOG_ERROR, c.logged)) << qPrintable(logs->text());
        // The value rule speaks on the console although the command is silent.
        EXPECT_EQ(c.refusalShown, !out.isEmpty() && out.first().startsWith("Invalid options:"))
            << qPrintable(out.join('\n'));
        EXPECT_FALSE(settingsValue("SaveLogs").toBool()) << "nothing set before the whole file was read";
        EXPECT_FALSE(inserted());
    }
}

TEST_F(ImportFromQPKTest, ASetFailureIsTheResultAndTheMediumIsStillEjected)
{
    bundle("setfails", withConfig("[<SAVELOGS>]\ntrue\n"));
    CRISInterface& r = make();
    auto set = QSharedPointer<StepExecutor>::create(r, 7);
    EXPECT_EQ(7, runImport(set));
    EXPECT_EQ(1, set->runs);
    EXPECT_TRUE(logs->has(CLogger::LOG_ERROR, "Failed to import configuration settings"));
    EXPECT_FALSE(inserted());
}

TEST_F(ImportFromQPKTest, ABusyOrFailedMountEndsAtOnceWithoutAnEject)
{
    bundle("busy", withConfig("[<SAVELOGS>]\ntrue\n"));
    kelsim->post("/mediafaults", QJsonObject{{"busy", true}});
    EXPECT_EQ(RC_VIRTUAL_MEDIA_MAX_CONNECTIONS, runImport());
    EXPECT_TRUE(logs->has(CLogger::LOG_ERROR, "Unable to mount QPK because Kel virtual media is busy"));
    EXPECT_FALSE(logs->anyContains("Dismounting ISO"));
    kelsim->post("/mediafaults", QJsonObject{{"busy", false}});

    // A URL that names no image: the host sees no new drive.
    seedSettings({{"RequestStatus", "Installing"}, {"UriBaseline", "http://images.test/missing.iso"}});
    EXPECT_EQ(RC_FAILURE, runImport());
    EXPECT_TRUE(logs->has(CLogger::LOG_ERROR, "Unable to mount QPK"));
    EXPECT_FALSE(logs->anyContains("Dismounting ISO"));
    EXPECT_FALSE(settingsValue("SaveLogs").toBool());
}

// The package search on plain folders, against the file system's own listing.
class ConfigPackageSearchTest : public SandboxTest {
protected:
    QString dir(const QString& relative)
    {
        const QString path = sandbox->path(relative);
        QDir().mkpath(path);
        return path;
    }
    // The first entry readdir lists among names, as the file system orders them.
    static QString firstListed(const QString& folder, const QStringList& names)
    {
        DIR* d = ::opendir(QFile::encodeName(folder).constData());
        if (!d)
            return QString();
        QString first;
        while (dirent* e = ::readdir(d)) {
            if (names.contains(QString::fromLocal8Bit(e->d_name))) {
                first = QString::fromLocal8Bit(e->d_name);
                break;
            }
        }
        ::closedir(d);
        return first;
    }
};

TEST_F(ConfigPackageSearchTest, MountPathsAreTriedInOrderEachForBothFolders)
{
    const QString a = sandbox->path("a"), b = sandbox->path("b");
    dir(QStringLiteral("a/zq/swpackages/%1").arg(kPackage));
    dir(QStringLiteral("b/packages/%1").arg(kPackage));
    dir(QStringLiteral("c/packages/%1").arg(kPackage));
    dir(QStringLiteral("c/zq/swpackages/%1").arg(kPackage));
    dir("d/packages/zqoxu-1.0.2-1.linux.x86_64_conf");
    dir("e/packages/ZQOXU-1.0.1-9.LINUX.X86_64_CONF");
    dir(QStringLiteral("f/zq/swpackages/%1").arg(kPackage));
    dir("f/packages");
    const QString c = sandbox->path("c"), d = sandbox->path("d"), e = sandbox->path("e"), f = sandbox->path("f");
    const QString cfg = QStringLiteral("/%1/oxu_cfg.dat").arg(kPackage);
    const struct {
        const char* what;
        QStringList paths;
        QString file;
    } cases[] = {
        {"the first path's swpackages before the second's packages", {a, b}, a + "/zq/swpackages" + cfg},
        {"packages before swpackages on one path", {c}, c + "/packages" + cfg},
        {"another version's package is not taken", {d}, QString()},
        {"the pattern ignores letter case", {e}, e + "/packages/ZQOXU-1.0.1-9.LINUX.X86_64_CONF/oxu_cfg.dat"},
        {"an empty packages folder ends the search", {f}, QString()},
        {"no packages folder at all", {sandbox->path("none")}, QString()},
        {"no mount paths", {}, QString()},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        EXPECT_EQ(cs.file, CImportConfigFromQPKCommandExecutor::findConfigFile(cs.paths));
    }
}

TEST_F(ConfigPackageSearchTest, OfSeveralPackagesTheFirstListedIsUsed)
{
    const QStringList names{"zqoxu-1.0.1-1.linux.x86_64_conf", "zqoxu-1.0.1-2.linux.x86_64_conf",
                            "zqoxu-1.0.1-3.linux.x86_64_conf"};
    for (const QString& n : names)
        dir("m/packages/" + n);
    const QString packages = sandbox->path("m/packages");
    EXPECT_EQ(packages + "/" + firstListed(packages, names) + "/oxu_cfg.dat",
              CImportConfigFromQPKCommandExecutor::findConfigFile({sandbox->path("m")}));
}

}  // namespace

TEST_F(ImportFromQPKTest, TheBundlesStagingDirectoryIsRefusedByNameAndTouchesNoFolder)
{
    // The road runs only while installing, when the staging folder may not
    // move: neither a folder of someone's nor a fresh path is taken.
    seedRoot({{"IsSelfUpdate", true}, {"StagingDirectory", sandbox->path("var/stage")}});
    const QString full = sandbox->path("data/full");
    writeFile(full + "/keep.txt", "keep");
    ::chmod(QFile::encodeName(full).constData(), 0755);
    const QString fresh = sandbox->path("data/fresh");
    for (const QString& path : {full, fresh}) {
        SCOPED_TRACE(path.toStdString());
        seedSettings({{"RequestStatus", "Installing"}});
        bundle(QFileInfo(path).fileName(), withConfig("[<STAGINGDIRECTORY>]\n" + path.toUtf8() + "\n[<SAVELOGS>]\ntrue\n"));
        // Named and left out; the written key beside it decides the ending.
        EXPECT_EQ(0, runImport());
        EXPECT_TRUE(logs->anyContains("Configuration key STAGINGDIRECTORY refused: not allowed in the current state"))
            << qPrintable(logs->text());
        EXPECT_TRUE(logs->anyContains("imported successfully"));
        EXPECT_EQ(sandbox->path("var/stage"), rootString("StagingDirectory"));
        EXPECT_TRUE(settingsValue("SaveLogs").toBool()) << "the other keys are still written";
        EXPECT_FALSE(inserted());
    }
    EXPECT_EQ(QDir(full).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"keep.txt"});
    struct stat st {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(full).constData(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    EXPECT_FALSE(QFileInfo::exists(fresh));
}
