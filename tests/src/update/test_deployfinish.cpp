// The deploy-finish command: the new installation's initialisation, the
// choice of branch by update mode and request state, and the completion of a
// self-update in the inventory.
#include "tests/src/update/test_deployfinish_fixture.h"

#include "common/src/constants.h"
#include "src/update/putbackfile.h"

#include <QDir>
#include <QJsonDocument>

#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace oxutest;

namespace {

// DeploymentResult starts empty, so a Success or Failed seen later in the inventory was written by
// the code under test and not by the seed.
QJsonObject component(const char* file, const char* installed, const char* baseline, const char* previous)
{
    return QJsonObject{{"ComponentFileName", file},
                       {"InstalledVersion", installed},
                       {"VersionInBaseline", baseline},
                       {"PreviousInstalledVersion", previous},
                       {"DeploymentResult", ""}};
}

// "file: installed/previous/result" per component, in order.
QStringList summary(const QJsonObject& inventory)
{
    // Entries keep the order of the inventory array, so comparing two summaries also checks that
    // no component was moved, added or dropped. A key that is missing reads as an empty string and
    // looks the same as an empty value.
    QStringList out;
    for (const QJsonValue& v : inventory.value("ComponentInventory").toArray()) {
        const QJsonObject c = v.toObject();
        // The four values go into one arg() call, which fills all the places at once. Chained
        // calls would scan inserted text again, and a percent sign in a file name could then be
        // taken for a place marker.
        out << QStringLiteral("%1: %2/%3/%4")
                   .arg(c.value("ComponentFileName").toString(), c.value("InstalledVersion").toString(),
                        c.value("PreviousInstalledVersion").toString(), c.value("DeploymentResult").toString());
    }
    return out;
}

}  // namespace

// Calls performInstallInitialization() directly, so no branch of execute() can influence the files
// or the result.
TEST_F(DeployFinishTest, InitialisationImportsTheLeftFilesAndSucceedsOnlyWhenEverythingWorkedAndTheMarkerIsThere)
{
    // The first three flags say which files are placed, and backupImport and userImport are what
    // the imports answer, with non-zero meaning failure. With backupImport 5 the result is false
    // and the backup file stays, yet the user file is still imported and deleted. A missing marker
    // or a failed provider makes the result false as well, but both imported files are still
    // removed.
    struct Case {
        const char* what;
        int provider;
        bool backup, user, marker;
        int backupImport, userImport;
        bool result;
        bool backupLeft, userLeft;
    } cases[] = {
        {"all there and imported", 0, true, true, true, 0, 0, true, false, false},
        {"only the marker", 0, false, false, true, 0, 0, true, false, false},
        {"no marker", 0, true, true, false, 0, 0, false, false, false},
        {"provider registration failed", 1, true, true, true, 0, 0, false, false, false},
        {"backup import failed", 0, true, true, true, 5, 0, false, true, false},
        {"user import failed", 0, true, true, true, 0, 5, false, false, true},
        {"backup absent, user imported", 0, false, true, true, 0, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        placeInstallationFiles(c.backup, c.user, c.marker);
        // The recording application lives as long as the test, unlike the command and its steps,
        // so records of the previous case have to be dropped here.
        application.imports.clear();
        application.importResults = {{backupFile(), c.backupImport}, {userFile(), c.userImport}};
        CInstallFinishCommandExecutor& f = makeFinish();
        // The answer must be set after makeFinish(), which replaces the step executors with new
        // ones.
        step("provider")->answer = c.provider;
        logs->clear();
        EXPECT_EQ(c.result, f.performInstallInitialization());
        // The provider step runs exactly once in each case, and a failing answer does not lead to
        // a second attempt.
        EXPECT_EQ(1, step("provider")->runs);
        QStringList imports;
        if (c.backup)
            imports << backupFile();
        if (c.user)
            imports << userFile();
        // The order counts: the backup comes before the user file. The expected list depends
        // solely on which files were placed, so a failed registration or a failed backup import
        // must not keep the later import from being tried.
        EXPECT_EQ(imports, application.imports);
        EXPECT_EQ(c.backupLeft, QFile::exists(backupFile()));
        EXPECT_EQ(c.userLeft, QFile::exists(userFile()));
        // The marker is the command's to remove, once nothing more is owed.
        EXPECT_EQ(c.marker, QFile::exists(markerFile()));
        // A file that was not there counts as deleted.
        EXPECT_EQ(!c.backupLeft, logs->has(CLogger::LOG_INFO, "Backup config file successfully deleted after import"));
    }
}

TEST_F(DeployFinishTest, AFailedInitialisationEndsTheCommandWith1BeforeAnyBranch)
{
    // Leaving out the marker is what makes the initialisation fail here; the provider and the
    // import both work.
    placeInstallationFiles(true, false, false);
    // Activated is a state for which the branch itself gives 0, so the failure code below can come
    // from nothing but the initialisation.
    seedSettings({{"RequestStatus", "Activated"}});
    CInstallFinishCommandExecutor& f = makeFinish(QStringLiteral("1"), true);
    EXPECT_EQ(RC_FAILURE, f.execute());
    EXPECT_EQ(QStringList{backupFile()}, application.imports);
    EXPECT_EQ(1, step("provider")->runs);
    // This message belongs to the choice of branch, so its absence shows that the command stopped
    // before it.
    EXPECT_FALSE(logs->anyContains(QStringLiteral("update mode is detected as")));

    // With the marker the same request state gives the branch's 0.
    placeInstallationFiles(false, false, true);
    EXPECT_EQ(0, makeFinish(QStringLiteral("1"), true).execute());
    EXPECT_FALSE(QFile::exists(markerFile()));
}

// makeFinish() leaves the initialisation switched off by default, so execute() goes straight to
// the choice of branch and needs no installation files.
TEST_F(DeployFinishTest, TheRequestStateChoosesTheBranchAndOnlyAWorkingContinuedDeployGives0)
{
    // A continued deploy needs a staged or scheduled request, a self-update in progress and the
    // on-demand mode, all compared without regard to case. Deploy answers 0 and 33 then give 0,
    // while 47 gives 1. In another mode the deploy step is not run and the result is 1, but the
    // self-update is still marked Completed. The Activated, Idle and Pending rows give 0 and leave
    // the self-update status alone.
    struct Case {
        const char* state;
        const char* selfUpdate;
        const char* mode;
        int deployAnswer;
        int result;
        int deployRuns;
        const char* selfUpdateAfter;
        bool notOnDemand;
    } cases[] = {
        {"Activated", "InProgress", "OnDemand", 0, 0, 0, "InProgress", false},
        {"Idle", "", "OnDemand", 0, 0, 0, "", false},
        {"Pending", "InProgress", "OnDemand", 0, 0, 0, "InProgress", false},
        {"Staged", "Completed", "OnDemand", 0, 1, 0, "Completed", false},
        {"Scheduled", "", "OnDemand", 0, 1, 0, "", false},
        {"staged", "InProgress", "OnDemand", 33, 0, 1, "Completed", false},
        {"SCHEDULED", "inprogress", "ondemand", 0, 0, 1, "Completed", false},
        {"Staged", "InProgress", "OnDemand", 47, 1, 1, "Completed", false},
        {"Staged", "InProgress", "AutoDeploy", 33, 1, 0, "Completed", true},
        {"Staged", "InProgress", "AutoStage", 33, 1, 0, "Completed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " / " + c.selfUpdate + " / " + c.mode);
        // Seeded again for each case, because a run that completes the self-update changes
        // SelfUpdateStatus and the next case would start from that.
        seedRoot({{"StagingDirectory", staging},
                  {"OXUCompName", "oxu-2.6.0-1.linux.x86_64.rpm"},
                  {"SelfUpdateStatus", c.selfUpdate},
                  {"Mode", c.mode}});
        seedSettings({{"RequestStatus", c.state}});
        CInstallFinishCommandExecutor& f = makeFinish();
        step("deploy")->answer = c.deployAnswer;
        logs->clear();
        EXPECT_EQ(c.result, f.execute());
        EXPECT_EQ(c.deployRuns, step("deploy")->runs);
        EXPECT_EQ(c.selfUpdateAfter, rootDoc().value("SelfUpdateStatus").toString());
        EXPECT_EQ(c.notOnDemand, logs->has(CLogger::LOG_INFO, "Mode is not ondemand; so exiting"));
        // Compared in lower case, so the test asks that the request state stays the same but does
        // not fix its spelling.
        EXPECT_EQ(QString::fromLatin1(c.state).toLower(), settingsDoc().value("RequestStatus").toString().toLower());
        // No queued walk is seeded in this test, so none of the rows may end in a hand-over.
        EXPECT_TRUE(application.handOvers.isEmpty());
    }
}

// Installing appears in no row of the branch table, and the expected result comes from the
// hand-over, which shows that the walk is looked at before the request state.
TEST_F(DeployFinishTest, TheQueuedWalkInProgressTakesOverWhateverTheRequestState)
{
    seedConsole(consoleRequest("Staged", {{"EnableKelQueuedUpdates", true}}));
    // The walk counts as in progress through a queue task in this state, together with the
    // EnableKelQueuedUpdates setting seeded around it.
    ASSERT_EQ(200, put(paths::taskQueue + "1", QJsonObject{{"Name", "Task 1"}, {"Command", "ApplyUpdate"},
                                                           {"State", "InProgress"}}));
    seedSettings({{"RequestStatus", "Installing"}, {"EnableKelQueuedUpdates", true}});
    seedRoot({{"StagingDirectory", staging}, {"ZQPUXPID", 0}, {"IsSelfUpdate", true}});
    application.handOverResult = 84;
    // The self-update result 3 must reach the hand-over unchanged. The recorder writes the mode
    // flag first, so "1 3" below means queued mode on and return code 3.
    CInstallFinishCommandExecutor& f = makeFinish(QStringLiteral("3"));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RC_KEL_QUEUED_UPDATE_REBOOT_REQUIRED, f.execute());
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());  // no engine wait
    EXPECT_EQ(QStringList{QStringLiteral("1 3")}, application.handOvers);
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "update mode is detected as : 85"));
    // The request state and the self-update flag must be as they were seeded: with the walk in
    // charge, the command itself finishes neither.
    EXPECT_EQ("Installing", settingsDoc().value("RequestStatus").toString());
    EXPECT_TRUE(rootDoc().value("IsSelfUpdate").toBool());
}

// Return code 1 alone counts as success. The installed version then moves to the previous one and
// the baseline version takes its place, so 2.5.0 with baseline 2.6.0 becomes 2.6.0/2.5.0/Success.
// On any other code in the table, a non-numeric one included, the installed version is emptied,
// the previous version stays and the result is Failed.
TEST_F(DeployFinishTest, CompletingASelfUpdateRecordsTheInstallationsOutcomeOnTheOwnComponents)
{
    // The third entry carries the own name behind a folder and must be matched too. Its installed
    // version is empty, so on success its previous version becomes NotInstalled. The bios entry
    // must come through every case unchanged.
    const QJsonArray seeded{component("oxu-2.6.0-1.linux.x86_64.rpm", "2.5.0", "2.6.0", "2.4.0"),
                            component("bios.fwpkg", "1.0", "1.2", ""),
                            component("extra/oxu-2.6.0-1.linux.x86_64.rpm", "", "2.6.0", "")};
    const struct {
        const char* returnCode;
        QStringList after;
    } cases[] = {
        {"1",
         {"oxu-2.6.0-1.linux.x86_64.rpm: 2.6.0/2.5.0/Success", "bios.fwpkg: 1.0//",
          "extra/oxu-2.6.0-1.linux.x86_64.rpm: 2.6.0/NotInstalled/Success"}},
        {"0",
         {"oxu-2.6.0-1.linux.x86_64.rpm: /2.4.0/Failed", "bios.fwpkg: 1.0//",
          "extra/oxu-2.6.0-1.linux.x86_64.rpm: //Failed"}},
        {"3", {"oxu-2.6.0-1.linux.x86_64.rpm: /2.4.0/Failed", "bios.fwpkg: 1.0//",
               "extra/oxu-2.6.0-1.linux.x86_64.rpm: //Failed"}},
        {"abc", {"oxu-2.6.0-1.linux.x86_64.rpm: /2.4.0/Failed", "bios.fwpkg: 1.0//",
                 "extra/oxu-2.6.0-1.linux.x86_64.rpm: //Failed"}},
        {"", {"oxu-2.6.0-1.linux.x86_64.rpm: /2.4.0/Failed", "bios.fwpkg: 1.0//",
              "extra/oxu-2.6.0-1.linux.x86_64.rpm: //Failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.returnCode);
        // The inventory is put back for each case because finalizeSelfUpdate() rewrites it. The
        // second case would otherwise start from the versions the first one recorded.
        ASSERT_EQ(200, put(paths::inventory, QJsonObject{{"ComponentInventory", seeded}}));
        seedRoot({{"StagingDirectory", staging},
                  {"OXUCompName", "oxu-2.6.0-1.linux.x86_64.rpm"},
                  {"SelfUpdateStatus", "InProgress"},
                  {"IsSelfUpdate", true}});
        touch(staging + "/oxu-2.6.0-1.linux.x86_64.rpm");
        touch(staging + "/bios.fwpkg");
        makeFinish(QString::fromLatin1(c.returnCode)).finalizeSelfUpdate();
        EXPECT_EQ(c.after, summary(resource(paths::inventory)));
        EXPECT_EQ("Completed", rootDoc().value("SelfUpdateStatus").toString());
        EXPECT_FALSE(rootDoc().value("IsSelfUpdate").toBool());
        // The own package is removed from staging whether the installation succeeded or failed,
        // while the other component's package has to stay for its own update.
        EXPECT_FALSE(QFile::exists(staging + "/oxu-2.6.0-1.linux.x86_64.rpm"));
        EXPECT_TRUE(QFile::exists(staging + "/bios.fwpkg"));
    }
}

// Without a name there is nothing to match in the inventory, and a path built from the staging
// folder and an empty name would point at the folder itself. Hence the check that the folder and
// its contents survive.
TEST_F(DeployFinishTest, AnEmptyOwnComponentNameMarksNothingAndDeletesNothing)
{
    const QJsonArray seeded{component("bios.fwpkg", "1.0", "1.2", "0.9")};
    ASSERT_EQ(200, put(paths::inventory, QJsonObject{{"ComponentInventory", seeded}}));
    seedRoot({{"StagingDirectory", staging}, {"OXUCompName", ""}, {"SelfUpdateStatus", "InProgress"},
              {"IsSelfUpdate", true}});
    touch(staging + "/bios.fwpkg");
    makeFinish().finalizeSelfUpdate();
    EXPECT_EQ(QStringList{"bios.fwpkg: 1.0/0.9/"}, summary(resource(paths::inventory)));
    EXPECT_TRUE(QFileInfo(staging).isDir());
    EXPECT_TRUE(QFile::exists(staging + "/bios.fwpkg"));
    EXPECT_EQ("Completed", rootDoc().value("SelfUpdateStatus").toString());
}

TEST_F(DeployFinishTest, OnlyAPlainOwnComponentNameInsideTheStagingFolderIsDeleted)
{
    // This file lies outside the staging folder and is reached by an absolute name and by one that
    // climbs up to the root.
    const QString victim = sandbox->path("etc/victim.conf");
    // A neighbour of the staging folder, one level up, which is what "../beside.rpm" resolves to
    // from there.
    const QString beside = sandbox->path("beside.rpm");
    // Each name is refused for not being a plain file name. Even sub/oxu.rpm, which does lie
    // inside the staging folder, is left alone, and ".." must not take the staging folder away.
    struct Case {
        QString name;
        QString kept;  // what must still be there afterwards
    } cases[] = {
        {victim, victim},
        {"../beside.rpm", beside},
        {"../../../../../../../../../.." + victim, victim},
        {"sub/oxu.rpm", staging + "/sub/oxu.rpm"},
        {"..", staging},
    };
    ASSERT_TRUE(QDir().mkpath(sandbox->path("etc")));
    ASSERT_TRUE(QDir().mkpath(staging + "/sub"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // All three files are written afresh for each case, so a deletion in one case cannot show
        // up as a failure in the next.
        touch(victim);
        touch(beside);
        touch(staging + "/sub/oxu.rpm");
        seedRoot({{"StagingDirectory", staging},
                  {"OXUCompName", c.name},
                  {"SelfUpdateStatus", "InProgress"},
                  {"IsSelfUpdate", true}});
        makeFinish().finalizeSelfUpdate();
        EXPECT_TRUE(QFileInfo::exists(c.kept));
        EXPECT_TRUE(QFile::exists(victim));
        EXPECT_TRUE(QFile::exists(beside));
        // Refusing to delete does not hold up the rest: the self-update is still marked as
        // completed.
        EXPECT_EQ("Completed", rootDoc().value("SelfUpdateStatus").toString());
    }
    // The plain name is deleted, and only inside the staging folder.
    touch(staging + "/oxu.rpm");
    // The same name one level above the staging folder shows that a plain name is looked up in
    // that folder and nowhere else.
    touch(sandbox->path("oxu.rpm"));
    seedRoot({{"StagingDirectory", staging},
              {"OXUCompName", "oxu.rpm"},
              {"SelfUpdateStatus", "InProgress"},
              {"IsSelfUpdate", true}});
    makeFinish().finalizeSelfUpdate();
    EXPECT_FALSE(QFile::exists(staging + "/oxu.rpm"));
    EXPECT_TRUE(QFile::exists(sandbox->path("oxu.rpm")));
    EXPECT_TRUE(QFile::exists(staging + "/sub/oxu.rpm"));
}

TEST_F(DeployFinishTest, AnInventoryThatCannotBeWrittenIsReportedAndTheSelfUpdateStillCompletes)
{
    ASSERT_EQ(200, put(paths::inventory,
                       QJsonObject{{"ComponentInventory",
                                    QJsonArray{component("oxu-2.6.0-1.linux.x86_64.rpm", "2.5.0", "2.6.0", "")}}}));
    seedRoot({{"StagingDirectory", staging},
              {"OXUCompName", "oxu-2.6.0-1.linux.x86_64.rpm"},
              {"SelfUpdateStatus", "InProgress"},
              {"IsSelfUpdate", true}});
    touch(staging + "/oxu-2.6.0-1.linux.x86_64.rpm");
    CInstallFinishCommandExecutor& f = makeFinish();
    // Refused after the inventory has been seeded, since the seed itself is a PUT to the same
    // path. Other paths still accept writes, which is why the status below can become Completed.
    refuse("PUT", paths::inventory);
    ::testing::internal::CaptureStdout();
    f.finalizeSelfUpdate();
    EXPECT_EQ("Failed to update deploy results\n", ::testing::internal::GetCapturedStdout());
    EXPECT_TRUE(logs->has(CLogger::LOG_ERROR,
                          "Failed to update the OXU deployment result in System Inventory namespace"));
    EXPECT_EQ("Completed", rootDoc().value("SelfUpdateStatus").toString());
    // The package is deleted although its result could not be recorded, so a failed inventory
    // write does not leave it behind in staging.
    EXPECT_FALSE(QFile::exists(staging + "/oxu-2.6.0-1.linux.x86_64.rpm"));
}

TEST_F(DeployFinishTest, DuringTheQueuedWalkTheSelfUpdateFlagAndTheInventoryAreLeftToTheWalk)
{
    seedConsole(consoleRequest("Staged", {{"EnableKelQueuedUpdates", true}}));
    ASSERT_EQ(200, put(paths::taskQueue + "1", QJsonObject{{"Name", "Task 1"}, {"Command", "ApplyUpdate"},
                                                           {"State", "InProgress"}}));
    seedSettings({{"EnableKelQueuedUpdates", true}});
    ASSERT_EQ(200, put(paths::inventory,
                       QJsonObject{{"ComponentInventory",
                                    QJsonArray{component("oxu-2.6.0-1.linux.x86_64.rpm", "2.5.0", "2.6.0", "")}}}));
    seedRoot({{"StagingDirectory", staging},
              {"OXUCompName", "oxu-2.6.0-1.linux.x86_64.rpm"},
              {"SelfUpdateStatus", "InProgress"},
              {"IsSelfUpdate", true}});
    touch(staging + "/oxu-2.6.0-1.linux.x86_64.rpm");
    CInstallFinishCommandExecutor& f = makeFinish();
    // Taken after the seeding, so that the PUT that created the inventory is not counted among the
    // command's own writes.
    const int from = mark();
    f.finalizeSelfUpdate();
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "OXU is in kestrel mode, not setting self-update flag to false"));
    EXPECT_TRUE(rootDoc().value("IsSelfUpdate").toBool());
    // The walk keeps the flag and the inventory to itself, but the status and the package in
    // staging are still dealt with here.
    EXPECT_EQ("Completed", rootDoc().value("SelfUpdateStatus").toString());
    // Both ways of writing are counted, so the test would also catch a change made with PATCH in
    // place of PUT.
    EXPECT_EQ(0, count("PUT", paths::inventory, from) + count("PATCH", paths::inventory, from));
    EXPECT_FALSE(QFile::exists(staging + "/oxu-2.6.0-1.linux.x86_64.rpm"));
}

// The registration resets the program's namespaces to their defaults; what
// was there waits in a private file until it has been written back.
TEST_F(DeployFinishTest, TheNamespacesWaitInAPrivateFileUntilTheyAreBackAfterTheRegistration)
{
    // fileLeft and modeAfter belong together. Once the write-back works, the file is gone and the
    // mode is AutoDeploy again; after a refused write-back or a failed registration the file stays
    // and the namespace still shows the reset value OnDemand.
    struct Case {
        const char* what;
        int provider;
        bool refuseWriteBack;
        bool result;
        bool fileLeft;
        const char* modeAfter;
    } cases[] = {
        {"registered and written back", 0, false, true, false, "AutoDeploy"},
        {"the write-back refused", 0, true, false, true, "OnDemand"},
        {"the registration failed", 1, false, false, true, "OnDemand"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        placeInstallationFiles(false, false, true);
        // AutoDeploy differs from the OnDemand that a bare seedRoot() gives, so reading the mode
        // tells a restored namespace from a reset one.
        seedRoot({{"StagingDirectory", staging}, {"Mode", "AutoDeploy"}, {"SelfUpdateStatus", "InProgress"}});
        seedSettings({{"RequestStatus", "Staged"}});
        CInstallFinishCommandExecutor& f = makeFinish();
        step("provider")->answer = c.provider;
        QJsonObject keptAtRegistration;
        // Starts at 0 so that a file missing at registration time fails the check for 0600 below.
        mode_t modeAtRegistration = 0;
        // Runs inside the provider step, the one moment at which the file must exist in every
        // case; after a successful write-back it can no longer be examined. The action captures
        // locals of this loop pass by reference, and makeFinish() further down replaces the step
        // that holds it.
        step("provider")->action = [&] {
            struct stat st {};
            if (::stat(QFile::encodeName(CPutBackFile::path()).constData(), &st) == 0)
                modeAtRegistration = st.st_mode & 0777;
            CPutBackFile::read(keptAtRegistration);
            seedRoot();  // what the registration writes
            seedSettings();
            // Set last in the action, so the reset above still gets through and the refusal meets
            // the write-back that follows the registration.
            if (c.refuseWriteBack)
                refuse("PUT", paths::root);
        };
        EXPECT_EQ(c.result, f.performInstallInitialization());
        EXPECT_EQ(0600u, modeAtRegistration);
        EXPECT_EQ("AutoDeploy", keptAtRegistration.value("").toObject().value("Mode").toString());
        EXPECT_EQ("Staged", keptAtRegistration.value("settings").toObject().value("RequestStatus").toString());
        EXPECT_EQ(c.fileLeft, QFile::exists(CPutBackFile::path()));
        EXPECT_EQ(c.modeAfter, rootDoc().value("Mode").toString());
        // Lifts the refusal, since the next run has to be able to write the root namespace.
        kelsim->request("DELETE", "/redfishfaults");

        // The next run writes the kept namespaces back before it registers again.
        QString modeAtNextRegistration;
        makeFinish();
        // This action records the mode without resetting anything. In the two cases that left a
        // file, AutoDeploy seen here can only have been written before the registration started.
        step("provider")->action = [&] { modeAtNextRegistration = rootDoc().value("Mode").toString(); };
        // Succeeds without placing the marker again, because performInstallInitialization() leaves
        // it where it is.
        EXPECT_TRUE(finish->performInstallInitialization());
        EXPECT_EQ("AutoDeploy", modeAtNextRegistration);
        EXPECT_EQ("AutoDeploy", rootDoc().value("Mode").toString());
        EXPECT_EQ("InProgress", rootDoc().value("SelfUpdateStatus").toString());
        EXPECT_EQ("Staged", settingsDoc().value("RequestStatus").toString());
        EXPECT_FALSE(QFile::exists(CPutBackFile::path()));
    }
}

// Only a file this user alone could have written is written back.
TEST_F(DeployFinishTest, ALeftPutBackFileIsWrittenBackOnlyWhenNoOneElseCouldHaveWrittenIt)
{
    const QByteArray file = QFile::encodeName(CPutBackFile::path());
    const QByteArray folder = QFile::encodeName(work);
    const QByteArray elsewhere = QFile::encodeName(sandbox->path(QStringLiteral("elsewhere.dat")));
    // Holds a single value, and one that differs from what seedRoot() sets, so the mode alone
    // tells whether the file was used.
    const QJsonObject owed{{"", QJsonObject{{"Mode", "AutoDeploy"}}}};
    const QByteArray owedText = QJsonDocument(owed).toJson();
    // Each refused case spoils one property and leaves the others in order, so a refusal can be
    // traced to that property. needsRoot marks the case that gives the file away with chown, which
    // an ordinary user may not do.
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void()> place;
        bool writtenBack;
    } cases[] = {
        {"a private file of this user", false, [&] { ASSERT_TRUE(CPutBackFile::store(owed)); }, true},
        {"readable by the group", false,
         [&] {
             ASSERT_TRUE(CPutBackFile::store(owed));
             ::chmod(file.constData(), 0640);
         },
         false},
        {"a link to a file of this user", false,
         [&] {
             // The target has valid content, mode 0600 and the right owner, so being reached
             // through a link is the sole reason left to refuse it.
             QFile f(QFile::decodeName(elsewhere));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(owedText);
             f.close();
             ::chmod(elsewhere.constData(), 0600);
             ASSERT_EQ(0, ::symlink(elsewhere.constData(), file.constData()));
         },
         false},
        {"another user's file", true,
         [&] {
             ASSERT_TRUE(CPutBackFile::store(owed));
             // The test runs this case as root, so the new owner has to be an id other than 0.
             ASSERT_EQ(0, ::chown(file.constData(), 65534, 65534));
         },
         false},
        {"in a folder others can write", false,
         [&] {
             // The file itself stays private here. Write access to the folder is enough for others
             // to replace it, so the folder's mode counts too.
             ASSERT_TRUE(CPutBackFile::store(owed));
             ::chmod(folder.constData(), 0777);
         },
         false},
    };
    // Every case starts with the folder back at 0700 and no file in it. Otherwise the folder
    // opened up by one case would decide the next, and symlink() would fail on a name that already
    // exists.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        ::chmod(folder.constData(), 0700);
        ::unlink(file.constData());
        seedRoot({{"StagingDirectory", staging}});
        // A failed ASSERT inside place() leaves only the lambda; the test is marked as failed, but
        // the case carries on.
        c.place();
        placeInstallationFiles(false, false, true);
        QString modeAtRegistration;
        makeFinish();
        // Reads the mode before the registration has run, which separates the write-back of a left
        // file from the one that follows the registration.
        step("provider")->action = [&] { modeAtRegistration = rootDoc().value("Mode").toString(); };
        finish->performInstallInitialization();
        EXPECT_EQ(c.writtenBack ? "AutoDeploy" : "OnDemand", modeAtRegistration);
        EXPECT_EQ(c.writtenBack ? "AutoDeploy" : "OnDemand", rootDoc().value("Mode").toString());
    }
    ::chmod(folder.constData(), 0700);
}
