// The deploy of a baseline that holds a newer version of the program: the
// hand-over to the self-update instead of an engine run.
#include "tests/src/update/test_deploy_fixture.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace oxutest;

namespace {

// Runs the deploy on a request whose root record speaks of a self-update and checks which way it
// goes. With IsSelfUpdate set and a Pending status, the program's own package is verified and the
// status moves to InProgress, while the request itself stays Staged and the engine is not started.
// Once the hand-over is finished, the status matters again in the check for missing staged files.
const char* const kHandOver = "Another version of OXU is about to get deployed. OXU will now exit for self-update. "
                              "Use status command after sometime to know the deployment status\n";

}  // namespace

// A package that cannot be verified gives 79 and InstallFailed, and the status stays Pending. The
// name ../oxu.rpm fails although the security utility would accept it: the empty asked list shows
// it was turned down earlier. A status of InProgress or Completed returns 0 without any text or
// check.
TEST_F(DeployTest, ASelfUpdateHandsOverOrFailsOnItsOwnPackage)
{
    const struct Case {
        const char* what;
        const char* statusBefore;
        const char* name;
        int packageResult;
        int result;
        const char* statusAfter;
        const char* requestAfter;
        QStringList asked;
        std::string printed;
    } cases[] = {
        {"verified package", "Pending", "oxu-2.6.0-1.x86_64.rpm", 0, 0, "InProgress", "Staged",
         {"package " + staging + "/oxu-2.6.0-1.x86_64.rpm"}, kHandOver},
        {"status compared without case", "pending", "oxu-2.6.0-1.x86_64.rpm", 0, 0, "InProgress", "Staged",
         {"package " + staging + "/oxu-2.6.0-1.x86_64.rpm"}, kHandOver},
        {"package fails its verification", "Pending", "oxu-2.6.0-1.x86_64.rpm", 1, 79, "Pending", "InstallFailed",
         {"package " + staging + "/oxu-2.6.0-1.x86_64.rpm"},
         "Signature verification of components failed; Staging Failed\n"},
        {"no package named", "Pending", "", 0, 79, "Pending", "InstallFailed", {},
         "Signature verification of components failed; Staging Failed\n"},
        {"a name outside the staging folder", "Pending", "../oxu.rpm", 0, 79, "Pending", "InstallFailed", {},
         "Signature verification of components failed; Staging Failed\n"},
        {"already handed over", "InProgress", "oxu-2.6.0-1.x86_64.rpm", 0, 0, "InProgress", "Staged", {}, ""},
        {"already completed", "Completed", "oxu-2.6.0-1.x86_64.rpm", 0, 0, "Completed", "Staged", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SaveLogs is on so that the missing gatherlogs.log at the end is due to the hand-over and
        // not to the setting.
        seedSettings({{"RequestStatus", "Staged"}, {"SaveLogs", true}});
        patchResource(paths::root,
                      QJsonObject{{"IsSelfUpdate", true}, {"SelfUpdateStatus", c.statusBefore}, {"OXUCompName", c.name}});
        engineResult(2);
        QFile::remove(staging + "/gatherlogs.log");
        *security = FakeSecurityUtility();
        security->packageResult = c.packageResult;
        CInstallCommandExecutor& d = makeDeploy();
        const int from = begin();
        EXPECT_EQ(c.result, run(d));
        EXPECT_EQ(c.printed, printed.toStdString());
        EXPECT_EQ(c.asked, security->asked);
        EXPECT_EQ(c.statusAfter, rootDoc().value("SelfUpdateStatus").toString());
        EXPECT_EQ(c.requestAfter, state());
        EXPECT_FALSE(statesWritten(from).contains("Installing"));
        if (c.result == 79) {
            EXPECT_EQ("CompSecurityVerficationFailed", messageId());
        }
        EXPECT_EQ(0, deployRuns());
        EXPECT_TRUE(order.isEmpty());
        // No engine logs during a hand-over.
        EXPECT_FALSE(QFileInfo::exists(staging + "/gatherlogs.log"));
    }
}

TEST_F(DeployTest, ACompletedSelfUpdateMayLackItsOwnPackageInTheStagingFolder)
{
    setInventory({"a.rpm"});
    // The first call put a.rpm into the staging folder; this one lists both files but writes
    // neither, so only the program's own package is missing.
    setInventory({"a.rpm", "oxu-2.6.0-1.x86_64.rpm"}, false);
    // The gap is forgiven only when the status is Completed and OXUCompName names the missing
    // file. Without the name, or while still InProgress, it counts as any missing component and
    // gives 78.
    const struct Case {
        const char* status;
        const char* name;
        int result;
    } cases[] = {
        {"Completed", "oxu-2.6.0-1.x86_64.rpm", 33},
        {"Completed", "", 78},
        {"InProgress", "oxu-2.6.0-1.x86_64.rpm", 78},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + c.name);
        seedSettings({{"RequestStatus", "Staged"}});
        patchResource(paths::root,
                      QJsonObject{{"IsSelfUpdate", false}, {"SelfUpdateStatus", c.status}, {"OXUCompName", c.name}});
        engineResult(2);
        EXPECT_EQ(c.result, run(makeDeploy()));
    }
}
