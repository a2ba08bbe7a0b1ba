// The provider registration across versions, offline runs and deploys, as an
// on-demand command meets it on kelsim: an older provider is replaced and its
// settings come back from the backup, the offline run's settings are restored
// once, and the installing backup is consumed.
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"
#include "tests/support/installed_defaults.h"

#include <QDir>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace oxutest {
namespace {

// Seeds kelsim with namespaces and the sandbox with backup files, runs an on-demand command and
// reads from the namespaces which source won. The sources carry different polling intervals, so
// the number left in the root namespace names the one that was used. makeBackup has the program
// write a backup, registerOld or a direct put then sets the starting state, and status runs the
// command and marks where its requests begin. That order matters, because making a backup runs the
// set command on the same processor.
const QByteArray kRoot = "/redfish/v1/systems/1/zqoxu/";
const QByteArray kSettings = "/redfish/v1/systems/1/zqoxu/settings/";
const QByteArray kProviders = "/redfish/v1/Providers/";
// The expected type after a migration is #OXU.v2_5_0.OXU; this older one is enough to have the
// provider replaced, even when ServiceVersion already reads 2.5.0.0.
const char* kOldType = "#OXU.v2_4_0.OXU";

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // Makes the parent folders first, so tests can write to places that do not exist yet or were
    // just removed.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing file and an empty one both give an empty array; tests that care about the
    // difference ask QFileInfo::exists.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sets MORAINE for the runs started in its scope.
class OfflineEnvironment {
public:
    OfflineEnvironment() { qputenv("MORAINE", "1"); }
    // Unsets the variable at the end of the scope, whatever it held before, so the runs that
    // follow count as online.
    ~OfflineEnvironment() { qunsetenv("MORAINE"); }
    OfflineEnvironment(const OfflineEnvironment&) = delete;
    OfflineEnvironment& operator=(const OfflineEnvironment&) = delete;
};

// Holds the paths of the competing backups and the helpers that seed, run and inspect. Each test
// starts with kelsim running and credentials stored, so a plain /status is able to reach the
// processor.
class ProviderMigration : public OxuTest {
protected:
    void SetUp() override
    {
        // The base SetUp has to come first, as the lines below use the sandbox and kelsim.
        OxuTest::SetUp();
        startKelsim();
        storeCredentials();
        backup = CHostSettings::text(HostKey::ConfigBackupFile);
        workFolder = sandbox->sandboxed(QStringLiteral("/var/tmp/oxu"));
        workBackup = workFolder + QStringLiteral("/backup_cfg.dat");
        selfUpdateBackup = workFolder + QStringLiteral("/backup_cfg_selfupdate.dat");
        installingBackup = CHostSettings::text(HostKey::InstallingBackupFile);
        // The set command writes its backup into this folder, and makeBackup reads it from there.
        QDir().mkpath(QFileInfo(backup).absolutePath());
    }

    QJsonObject defaults(const char* file, const QJsonObject& over = QJsonObject())
    {
        // Tests pass just the fields they care about; the rest comes from the JSON files installed
        // with the program.
        return installedDefaults(installRoot, file, over);
    }
    QJsonObject root() { return resource(kRoot); }
    QJsonObject settings() { return resource(kSettings); }
    int httpStatus(const QByteArray& path)
    {
        int code = 0;
        // Gives the bare status code, which lets a test tell a namespace that is gone (404) from
        // one that is there.
        kelsim->request("GET", path, QJsonObject(), &code);
        return code;
    }
    // A missing namespace or field reads as 0, which is none of the intervals the tests expect, so
    // it cannot pass for a successful import.
    int polling() { return root().value(QStringLiteral("PollingIntervalInMinutes")).toInt(); }

    // A backup in the configuration-file format, written by the program's own
    // export: the settings command refreshes the backup file on every change.
    QByteArray makeBackup(int pollingMinutes, bool saveLogs)
    {
        // The command sets the live values as well as the file, so callers put their starting
        // namespaces after this call.
        const OxuRun r = run({QStringLiteral("/set"), QStringLiteral("savelogs=%1").arg(saveLogs ? "true" : "false"),
                              QStringLiteral("pollingintervalinminutes=%1").arg(pollingMinutes)});
        EXPECT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(3000));
        const QByteArray text = readFile(backup);
        EXPECT_TRUE(text.contains(QStringLiteral("[<POLLINGINTERVALINMINUTES>]\n%1\n").arg(pollingMinutes).toUtf8()))
            << text.constData();
        return text;
    }
    // The namespaces as an older version left them.
    void registerOld(const QString& version, bool selfUpdate, int pollingMinutes)
    {
        ASSERT_EQ(200, put(kRoot, defaults("OXU.json", {{"@odata.type", kOldType},
                                                        {"Type", "OXU.v2_4_0"},
                                                        {"ServiceVersion", version},
                                                        {"IsSelfUpdate", selfUpdate},
                                                        {"PollingIntervalInMinutes", pollingMinutes}})));
        // SaveLogs starts as false while the backups are made with true, so a later true shows
        // that the settings namespace was imported too, not just the root.
        ASSERT_EQ(200, put(kSettings, defaults("OXUSettings_Mk10.json", {{"SaveLogs", false}})));
    }
    // Our registrations on the processor, as the program's requests name them;
    // the program takes the last one.
    QStringList providerPaths()
    {
        QStringList out;
        for (const QJsonValue& m : resource(kProviders).value(QStringLiteral("Members")).toArray()) {
            QString path = m.toObject().value(QStringLiteral("@odata.id")).toString();
            // The closing slash makes the path equal to the text of the program's DELETE request,
            // which tests search for word by word.
            if (!path.endsWith(QLatin1Char('/')))
                path += QLatin1Char('/');
            // The collection gives links only, so each member is fetched to find the ones carrying
            // our id; providers of others are left out.
            if (resource(path.toUtf8()).value(QStringLiteral("ProviderId")).toString() == QLatin1String("OXU-PROVIDER"))
                out.append(path);
        }
        return out;
    }
    QString providerPath()
    {
        const QStringList all = providerPaths();
        // Picks the last registration, the one the program works with; an empty string means there
        // is none.
        return all.isEmpty() ? QString() : all.last();
    }
    // The requests of the run that follows.
    void markRun() { runFrom = requests().size(); }
    // Valid after markRun, which status calls itself; a test that uses run directly has to call it
    // first.
    QStringList runRequests() { return requests().mid(runFrom); }
    OxuRun status()
    {
        // The exit code is left to the caller, since the tests with an injected fault do not look
        // at it.
        markRun();
        const OxuRun r = run({QStringLiteral("/status")});
        EXPECT_TRUE(r.finished) << qPrintable(logText().right(3000));
        return r;
    }

    // backup is the file the set command refreshes, workBackup a copy tests place in the work
    // folder, selfUpdateBackup the file written by the program during a self-update, and
    // installingBackup the one planted to stand for an installation.
    QString backup, workFolder, workBackup, selfUpdateBackup, installingBackup;
    // Index into the request list at which the latest marked run begins.
    int runFrom = 0;
};

TEST_F(ProviderMigration, AnOlderProviderIsReplacedAndItsSettingsComeBackFromTheBackup)
{
    // Three numbers compete: 5 in the old namespaces, 30 in the /etc backup and 45 in the work
    // folder's. The first row ends at 45 because 2.4.9 is below 2.5 and the work copy exists; the
    // second has no copy and falls back to 30.
    struct Case {
        const char* version;
        bool workFolderBackup;
        int expected;  // 30: the backup in /etc, 45: the work folder's
    } cases[] = {
        {"2.4.9-17", true, 45},   // below 2.5: the work folder's backup is preferred
        {"2.4.9-17", false, 30},  // ... when it exists
        {"2.5.0.0", true, 30},    // only the provider type was old
        {"3.0", true, 30},
        {"", true, 45},           // no version reads as 0.0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // QFile::copy refuses to overwrite, so the copy of the previous case has to go first; this
        // also clears it for the case that wants none.
        QFile::remove(workBackup);
        if (c.workFolderBackup) {
            // The same file serves twice: it is written with 45 and copied away, then written
            // again with 30 below.
            makeBackup(45, true);
            ASSERT_TRUE(QFile::copy(backup, workBackup));
        }
        makeBackup(30, true);
        registerOld(QString::fromLatin1(c.version), false, 5);
        // Read before the run, because the run replaces this registration and the check needs the
        // path that was deleted.
        const QString oldProvider = providerPath();
        ASSERT_FALSE(oldProvider.isEmpty());

        const OxuRun r = status();
        EXPECT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(4000));
        const QStringList seen = runRequests();
        const int removed = seen.indexOf(QStringLiteral("DELETE ") + oldProvider);
        EXPECT_GE(removed, 0) << qPrintable(seen.join(QLatin1Char('\n')));
        // The search starts at the removal, so a registration posted before the DELETE would not
        // count: the order is removal first, then the new provider.
        EXPECT_GT(seen.indexOf(QStringLiteral("POST ") + QString::fromLatin1(kProviders), removed), removed)
            << qPrintable(seen.join(QLatin1Char('\n')));
        EXPECT_EQ(root().value(QStringLiteral("@odata.type")).toString(), QStringLiteral("#OXU.v2_5_0.OXU"));
        EXPECT_EQ(root().value(QStringLiteral("ServiceVersion")).toString(), QStringLiteral("2.5.0.0"));
        EXPECT_EQ(polling(), c.expected) << qPrintable(logText().right(4000));
        EXPECT_TRUE(settings().value(QStringLiteral("SaveLogs")).toBool());
        EXPECT_TRUE(logText().contains(QStringLiteral("Successfully removed OXU external Provider")));
        // The self-update flag was false, so no backup of that kind may appear.
        EXPECT_FALSE(QFileInfo::exists(selfUpdateBackup));

        // Once current, a later run leaves the registration alone.
        markRun();
        run({QStringLiteral("/status")});
        for (const QString& request : runRequests()) {
            EXPECT_FALSE(request.startsWith(QLatin1String("DELETE /redfish/v1/Providers"))) << qPrintable(request);
        }
    }
}

// The interval is 30 in the /etc backup, 45 in a stale self-update file and 20 in the old
// namespaces. With the self-update flag set, 20 has to win, carried across the removal in the
// file.
TEST_F(ProviderMigration, ASelfUpdateCarriesTheOldNamespacesOverThroughItsOwnBackup)
{
    makeBackup(30, true);
    // A backup of an earlier self-update is overwritten.
    ASSERT_TRUE(writeFile(selfUpdateBackup, "[<POLLINGINTERVALINMINUTES>]\n45\n"));
    registerOld(QStringLiteral("2.4.1"), true, 20);
    // registerOld leaves SaveLogs false; true is put here so that the value found after the run
    // can be traced to the old settings namespace.
    ASSERT_EQ(200, put(kSettings, defaults("OXUSettings_Mk10.json", {{"SaveLogs", true}})));

    const OxuRun r = status();
    EXPECT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(4000));
    // The old namespaces' values reached the file: it was written before the removal.
    const QByteArray written = readFile(selfUpdateBackup);
    EXPECT_TRUE(written.contains("[<POLLINGINTERVALINMINUTES>]\n20\n")) << written.constData();
    EXPECT_TRUE(written.contains("[<SAVELOGS>]\ntrue\n")) << written.constData();
    EXPECT_EQ(polling(), 20) << qPrintable(logText().right(4000));
    EXPECT_TRUE(settings().value(QStringLiteral("SaveLogs")).toBool());
    // The default of true makes a missing field fail the check as well; the flag has to be there
    // and be cleared.
    EXPECT_FALSE(root().value(QStringLiteral("IsSelfUpdate")).toBool(true));
    EXPECT_EQ(root().value(QStringLiteral("@odata.type")).toString(), QStringLiteral("#OXU.v2_5_0.OXU"));
    // The file is left in place after the import, unlike the installing backup, which is consumed.
    EXPECT_TRUE(QFileInfo::exists(selfUpdateBackup));
    EXPECT_TRUE(logText().contains(QStringLiteral("Self Update flag on RIS is 1")));
}

TEST_F(ProviderMigration, AFailedRemovalKeepsTheOldProviderAndImportsNothing)
{
    makeBackup(30, true);
    registerOld(QStringLiteral("2.4.1"), false, 5);
    const QString oldProvider = providerPath();
    // Makes kelsim answer the removal of this one provider with 500; other requests are untouched.
    kelsim->post("/redfishfaults",
                 QJsonObject{{"status", 500}, {"method", "DELETE"}, {"path", oldProvider}, {"count", 1000}});
    status();
    // Lifts the fault before the state is read and before the second run, which needs the DELETE
    // to work.
    kelsim->request("DELETE", "/redfishfaults");
    EXPECT_TRUE(logText().contains(QStringLiteral("Failed to remove the OXU external Provider")))
        << qPrintable(logText().right(4000));
    EXPECT_FALSE(logText().contains(QStringLiteral("Importing settings from backup")));
    // The old registration, its type, its interval of 5 and SaveLogs false all stay, although a
    // backup with 30 and true was ready to be imported.
    EXPECT_EQ(providerPath(), oldProvider);
    EXPECT_EQ(root().value(QStringLiteral("@odata.type")).toString(), QString::fromLatin1(kOldType));
    EXPECT_EQ(polling(), 5);
    EXPECT_FALSE(settings().value(QStringLiteral("SaveLogs")).toBool());

    // The next run tries again.
    status();
    EXPECT_EQ(root().value(QStringLiteral("@odata.type")).toString(), QStringLiteral("#OXU.v2_5_0.OXU"));
    // The backup made at the start is still there, so the repeated migration ends with its 30.
    EXPECT_EQ(polling(), 30);
}

// An unreadable provider collection is no removed provider: nothing is
// imported over the registration that may still be there.
TEST_F(ProviderMigration, AnUnreadableProviderListStopsTheMigration)
{
    makeBackup(30, true);
    registerOld(QStringLiteral("2.4.1"), false, 5);
    const QString oldProvider = providerPath();
    // The failing request is the one that lists the providers, so the program cannot learn whether
    // an old one exists.
    kelsim->post("/redfishfaults", QJsonObject{{"status", 500},
                                               {"method", "GET"},
                                               {"path", QString::fromLatin1(kProviders)},
                                               {"count", 1000}});
    status();
    // Has to precede providerPath below, which reads the same collection.
    kelsim->request("DELETE", "/redfishfaults");
    EXPECT_TRUE(logText().contains(QStringLiteral("Failed to remove the OXU external Provider")))
        << qPrintable(logText().right(4000));
    EXPECT_FALSE(logText().contains(QStringLiteral("Importing settings from backup")));
    EXPECT_EQ(providerPath(), oldProvider);
    EXPECT_EQ(polling(), 5);
}

// The provider is current here, and the trigger is the OperationMode of Offline left in the
// settings. The seeded 5 must give way to 30 from /etc, or to 45 from the work folder when the
// /etc file is empty.
TEST_F(ProviderMigration, TheFirstRunAfterAnOfflineRunRestoresTheSettingsOnce)
{
    struct Case {
        const char* name;
        bool etcBackup;  // false: an empty file in its place
        int expected;
    } cases[] = {
        {"the backup in /etc", true, 30},
        {"an empty /etc backup, the work folder's", false, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(workBackup);
        makeBackup(45, true);
        ASSERT_TRUE(QFile::copy(backup, workBackup));
        makeBackup(30, true);
        // Emptied after both backups were made, as makeBackup would fill the file again.
        if (!c.etcBackup) {
            ASSERT_TRUE(writeFile(backup, QByteArray()));
        }
        ASSERT_EQ(200, put(kRoot, defaults("OXU.json", {{"PollingIntervalInMinutes", 5}})));
        ASSERT_EQ(200, put(kSettings, defaults("OXUSettings_Mk10.json",
                                               {{"OperationMode", "Offline"}, {"RequestStatus", "InstallFailed"}})));

        const OxuRun r = status();
        EXPECT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(4000));
        EXPECT_EQ(polling(), c.expected) << qPrintable(logText().right(4000));
        EXPECT_TRUE(settings().value(QStringLiteral("SaveLogs")).toBool());
        // The run turns the mode back to Online and the status from InstallFailed to Idle, so the
        // processor no longer looks like one left by an offline run.
        EXPECT_EQ(settings().value(QStringLiteral("OperationMode")).toString(), QStringLiteral("Online"));
        EXPECT_EQ(settings().value(QStringLiteral("RequestStatus")).toString(), QStringLiteral("Idle"));
        // Restoring settings is not a migration: the registration has to stay untouched.
        for (const QString& request : runRequests()) {
            EXPECT_FALSE(request.startsWith(QLatin1String("DELETE /redfish/v1/Providers"))) << qPrintable(request);
        }

        // Restored once: a change made after it survives the next run.
        ASSERT_EQ(200, put(kRoot, defaults("OXU.json", {{"PollingIntervalInMinutes", 7}})));
        // Only the root was put again, so the settings still say Online; the backup with another
        // interval exists, yet 7 stays.
        status();
        EXPECT_EQ(polling(), 7);
    }
}

// Both places for a backup are emptied, so the run has nothing to import and writes the installed
// defaults instead.
TEST_F(ProviderMigration, AnOfflineRunWithoutABackupGetsTheDefaultNamespaces)
{
    QFile::remove(backup);
    QFile::remove(workBackup);
    // 17 is not the default; the 5 expected below can therefore only come from the namespace being
    // written anew. SaveLogs goes from true to false in the same way.
    ASSERT_EQ(200, put(kRoot, defaults("OXU.json", {{"PollingIntervalInMinutes", 17}})));
    ASSERT_EQ(200,
              put(kSettings, defaults("OXUSettings_Mk10.json", {{"OperationMode", "Offline"}, {"SaveLogs", true}})));
    const OxuRun r = status();
    EXPECT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(4000));
    const QStringList seen = runRequests();
    EXPECT_TRUE(seen.contains(QStringLiteral("PUT ") + QString::fromLatin1(kRoot))) << qPrintable(seen.join('\n'));
    EXPECT_TRUE(seen.contains(QStringLiteral("PUT ") + QString::fromLatin1(kSettings))) << qPrintable(seen.join('\n'));
    EXPECT_EQ(polling(), 5);
    EXPECT_FALSE(settings().value(QStringLiteral("SaveLogs")).toBool());
}

TEST_F(ProviderMigration, TheOfflineEnvironmentLeavesAnOfflineRunsSettingsAlone)
{
    makeBackup(30, true);
    ASSERT_EQ(200, put(kRoot, defaults("OXU.json", {{"PollingIntervalInMinutes", 5}})));
    ASSERT_EQ(200, put(kSettings, defaults("OXUSettings_Mk10.json", {{"OperationMode", "Offline"}})));
    {
        // The inner scope ends the offline environment before the second status, which has to run
        // online.
        OfflineEnvironment offline;
        status();
    }
    EXPECT_EQ(polling(), 5) << qPrintable(logText().right(4000));
    EXPECT_FALSE(settings().value(QStringLiteral("SaveLogs")).toBool());
    // The mode stays Offline, which is what lets the later online run still restore the settings.
    EXPECT_EQ(settings().value(QStringLiteral("OperationMode")).toString(), QStringLiteral("Offline"));

    // Back online, the same processor gets its settings.
    status();
    EXPECT_EQ(polling(), 30) << qPrintable(logText().right(4000));
    EXPECT_EQ(settings().value(QStringLiteral("OperationMode")).toString(), QStringLiteral("Online"));
}

TEST_F(ProviderMigration, TheInstallingBackupIsImportedOnlyWithoutTheRootNamespaceAndAlwaysConsumed)
{
    // Both cases have the same backup with 30 and the same seeded 5; whether the root namespace
    // exists decides which number remains.
    struct Case {
        const char* name;
        bool removeNamespaces;
        int expected;
    } cases[] = {
        {"namespaces gone", true, 30},
        {"namespaces present", false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // makeBackup leaves its text in the /etc backup too, so the case with the namespaces
        // present also shows that this file is not imported without a reason.
        ASSERT_TRUE(writeFile(installingBackup, makeBackup(30, true)));
        ASSERT_EQ(200, put(kRoot, defaults("OXU.json", {{"PollingIntervalInMinutes", 5}})));
        ASSERT_EQ(200, put(kSettings, defaults("OXUSettings_Mk10.json", {{"SaveLogs", false}})));
        if (c.removeNamespaces) {
            // Removing every registration of ours takes the namespaces along, which the 404 below
            // confirms before the run.
            for (const QString& provider : providerPaths()) {
                int code = 0;
                kelsim->request("DELETE", provider.toUtf8(), QJsonObject(), &code);
                ASSERT_LT(code, 300);
            }
            ASSERT_EQ(404, httpStatus(kRoot));
        }

        // With everything: the inventory is brought back too.
        const QString inventoryLine = QStringLiteral("Importing system inventory content");
        // The log may already hold this line from an earlier case, so the difference is compared
        // rather than the total.
        const int before = logText().count(inventoryLine);
        const OxuRun r = status();
        EXPECT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(4000));
        EXPECT_EQ(polling(), c.expected) << qPrintable(logText().right(4000));
        // The seeded value is false and the backup's is true, so the expected value equals whether
        // the import took place.
        EXPECT_EQ(settings().value(QStringLiteral("SaveLogs")).toBool(), c.removeNamespaces);
        EXPECT_EQ(logText().count(inventoryLine) - before, c.removeNamespaces ? 1 : 0);
        // Checked in both cases: the file goes even when it was not imported, so it cannot be
        // picked up by a later run.
        EXPECT_FALSE(QFileInfo::exists(installingBackup));
        EXPECT_FALSE(providerPath().isEmpty());
    }
}

// With the program's namespace gone, a backup another user planted, or one
// in a folder another user can change, is never imported; the old place
// under the work folder's parent, which anyone may make, is not read at all.
TEST_F(ProviderMigration, AnInstallingBackupAnotherUserCouldHaveWrittenIsNotImported)
{
    const QString folder = QFileInfo(installingBackup).absolutePath();
    const QString oldPlace = QFileInfo(workFolder).path() + QStringLiteral("/config/backup_cfg_installing.dat");
    // Giving a file to another user needs root on Linux, so the test has to run as root; elsewhere
    // the assertion fails.
    auto owned = [](const QString& path) { ASSERT_EQ(0, ::chown(QFile::encodeName(path).constData(), 65534, 65534)); };
    struct Case {
        const char* name;
        std::function<void(const QByteArray&)> plant;
    };
    // Each plant writes a complete, importable backup and spoils one thing about it: the owner,
    // the mode, the folder's owner, the kind of file or the place. A refusal can then be traced to
    // that one point.
    const Case cases[] = {
        {"a file of another user's", [&](const QByteArray& b) { ASSERT_TRUE(writeFile(installingBackup, b)); owned(installingBackup); }},
        {"a file others may write",
         [&](const QByteArray& b) {
             ASSERT_TRUE(writeFile(installingBackup, b));
             // The owner is left as it is; the write permission for group and others is what is
             // wrong here.
             ASSERT_EQ(0, ::chmod(QFile::encodeName(installingBackup).constData(), 0666));
         }},
        {"a folder of another user's", [&](const QByteArray& b) { ASSERT_TRUE(writeFile(installingBackup, b)); owned(folder); }},
        {"a link to a file of root's",
         [&](const QByteArray& b) {
             // The target passes as a file of its own, so it is the link that must be refused.
             ASSERT_TRUE(writeFile(installingBackup + ".real", b));
             ASSERT_TRUE(QFile::link(installingBackup + ".real", installingBackup));
         }},
        {"the old place under the work folder's parent",
         [&](const QByteArray& b) { ASSERT_TRUE(writeFile(oldPlace, b)); owned(QFileInfo(oldPlace).path()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Held in memory, so the folders can be cleared before the planting without losing it.
        const QByteArray planted = makeBackup(30, true);
        // Starts each case with no folder, so that an owner changed by one case does not leak into
        // the next; writeFile makes it again.
        QDir(folder).removeRecursively();
        QDir(QFileInfo(oldPlace).path()).removeRecursively();
        c.plant(planted);
        ASSERT_EQ(200, put(kRoot, defaults("OXU.json", {{"PollingIntervalInMinutes", 5}})));
        for (const QString& provider : providerPaths()) {
            int code = 0;
            kelsim->request("DELETE", provider.toUtf8(), QJsonObject(), &code);
            ASSERT_LT(code, 300);
        }
        // Without the root namespace a sound installing backup would be imported, as the test
        // before this shows, so the refusal below is not due to the namespace being present.
        ASSERT_EQ(404, httpStatus(kRoot));
        const OxuRun r = status();
        EXPECT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(4000));
        // Compared with the planted 30 only: the case is about that backup staying out, not about
        // which value the run sets instead.
        EXPECT_NE(30, polling()) << qPrintable(logText().right(4000));
        QDir(folder).removeRecursively();
        QDir(QFileInfo(oldPlace).path()).removeRecursively();
    }
}

}  // namespace
}  // namespace oxutest
