// The deploy without the program's hooks installed: each step it cannot do
// is logged as an error and left undone in sight, never skipped in silence;
// the engine's result still decides the request.
#include "tests/src/update/test_deploy_fixture.h"

#include "src/update/deployhooks.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace oxutest;

namespace {

// Takes the installed hooks out for the scope.
class NoDeployHooks {
public:
    NoDeployHooks() : m_previous(CDeployHooks::install(nullptr)) {}
    ~NoDeployHooks() { CDeployHooks::install(m_previous); }
    NoDeployHooks(const NoDeployHooks&) = delete;
    NoDeployHooks& operator=(const NoDeployHooks&) = delete;

private:
    CDeployHooks* m_previous;
};

}  // namespace

TEST_F(DeployTest, WithoutTheProgramsHooksTheBackupRestoreAndReportAreLoggedAsNotDone)
{
    engineResult(3);
    CInstallCommandExecutor& d = makeDeploy();
    QFile::remove(CInstallCommandExecutor::deployReportPath());
    logs->clear();
    {
        const NoDeployHooks none;
        EXPECT_EQ(RC_SUCCESS, run(d));
    }
    EXPECT_EQ("InstalledPendingReboot", state());
    EXPECT_EQ(1, deployRuns());
    EXPECT_EQ(1, logs->countStarting(CLogger::LOG_ERROR, "No settings export is installed"));
    EXPECT_TRUE(logs->has(CLogger::LOG_ERROR,
                          "No settings restore is installed: the settings backup was not read back"));
    EXPECT_EQ(1, logs->countStarting(CLogger::LOG_ERROR, "No report writer is installed"));
    EXPECT_FALSE(QFileInfo::exists(CInstallCommandExecutor::deployReportPath()));
    // The user is not pointed at a report that was never written.
    EXPECT_TRUE(printed.contains("For more details use oxu -status command\n")) << printed.toStdString();
    EXPECT_FALSE(printed.contains("or review")) << printed.toStdString();
}
