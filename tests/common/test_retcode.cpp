/*
 * Checks that result codes turn into the registry's message names and that a full message id puts
 * the right prefix before the name. The table of names is the reference, and it is compared code
 * by code over a range wider than itself, so a code without a name must give an empty string. The
 * id tests depend on one process-wide generation flag that picks the prefix, which is why the
 * fixture sets it back and why one test does its checks solely in a fresh process.
 */
#include "common/src/global.h"
#include "common/src/retcode.h"
#include "tests/common/fresh_process.h"

#include <QMap>
#include <gtest/gtest.h>

namespace {

// The registry's message names, exactly as the registry document spells them.
const QMap<int, QString>& expectedNames()
{
    static const QMap<int, QString> names = {
        {7, "ComponentFailedToDeploy"},
        {16, "StateChangedInServerSettings"},
        {33, "Success"},
        {34, "ClearStagingFailed"},
        {35, "InvalidBaselineUri"},
        {36, "InvalidBaselineUriDetail"},
        {37, "InsufficientDiskSpace"},
        {38, "InsufficientDiskSpaceDetail"},
        {39, "VirtualMediaMountingFailed"},
        {40, "VirtualMediaBusy"},
        {42, "BaselineUriIsNotAnQPK"},
        {43, "BaselineUriIsNotAnQPKDetail"},
        {44, "FileCopyError"},
        {45, "ZQPUXExecutionError"},
        {46, "ZQPUXInventoryFailed"},
        {47, "ZQPUXDeploymentFailed"},
        {48, "ZQPUXVersionMismatch"},
        {49, "PuxRunningInstanceFound"},
        {50, "StagingDirectoryValidationFailed"},
        {51, "StagingDirectoryValidationFailedDetail"},
        {52, "StagingDirectoryCreationFailed"},
        {53, "StagingDirectoryCreationFailedDetail"},
        {54, "StagingTimeOutOccurred"},
        {55, "RebootError"},
        {56, "RecoveryStageFailed"},
        {57, "RecoveryDeployFailed"},
        {58, "UnknownDataInZQServerSettings"},
        {63, "ScheduleMissed"},
        {64, "UnsupportedModeForSchedule"},
        {65, "InvalidScheduleTime"},
        {66, "StagedInOnDemandMode"},
        {67, "StagedInAutoMode"},
        {68, "DeployedInOnDemandMode"},
        {69, "DeployedInAutoMode"},
        {70, "RetryStageAtScheduleTime"},
        {72, "PUXSecurityVerficationFailed"},
        {73, "ActivationFailed"},
        {74, "ActivationFailedDetail"},
        {75, "ActivationFailedDueToMissingFiles"},
        {76, "PUXDebrandedVersion"},
        {77, "PUXPreviousVersion"},
        {78, "InstallFailedDueToMissingFiles"},
        {79, "CompSecurityVerficationFailed"},
        {80, "RebootDetectionFailed"},
        {83, "KelQueuedUpdatePending"},
        {84, "KelQueuedUpdateRebootRequired"},
        {85, "KelQueuedUpdateInProgress"},
        {86, "KelQueuedUpdateCompleted"},
        {87, "LegacyAndKelQueuedUpdatesRequested"},
        {88, "KelQueuedUpdateDisabled"},
        {98, "PUXExecutionError"},
        {99, "PUXInventoryFailed"},
        {100, "PUXDeploymentFailed"},
        {101, "StagedInOnDemandKelQueuedMode"},
        {102, "StagedInAutoKelQueuedMode"},
        {103, "DeployedInOnDemandKelQueuedMode"},
        {104, "DeployedInAutoKelQueuedMode"},
        {105, "PUXVersionMismatchInHighSecurityMode"},
        {106, "SystemNotInMaintenanceMode"},
        {108, "FailedDependencyComponent"},
        {110, "RebootCouldNotBeHonored"},
        {111, "PendingRequestAccepted"},
        {112, "VirtualMediaMountSuccesfull"},
        {113, "VirtualMediaMountRetry"},
        {114, "CopyingRequiredFiles"},
        {115, "LaunchPUXStaging"},
        {116, "LaunchPUXInstall"},
        {117, "LaunchPUXVerify"},
        {118, "StageComponent"},
        {119, "VerifyStagedFiles"},
        {120, "RebootingSystem"},
        {123, "ComponentUptoDate"}};
    return names;
}

class MessageIdTest : public ::testing::Test {
protected:
    // The flag outlives a test, so a false left behind would change the prefix of ids built by
    // later tests in the same process.
    void TearDown() override { CGlobal::g_isMk10orHigher = true; }
};

}  // namespace

TEST(RetCodeTest, ExactlyTheRegistryCodesHaveNames)
{
    // A QMap keeps one value per key, so a number typed twice would shrink the table without an
    // error; the count catches that as well as a lost row.
    EXPECT_EQ(expectedNames().size(), 72);
    // The table runs from 7 to 123 and the loop from -5 to 130, so both ends and the gaps are
    // covered. For 41, which has no row, value() gives an empty string and the function must give
    // the same.
    for (int code = -5; code <= 130; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(convertRetCodeToMessageID(static_cast<RetCode>(code)), expectedNames().value(code));
    }
    EXPECT_TRUE(convertRetCodeToMessageID(static_cast<RetCode>(100000)).isEmpty());
}

TEST(RetCodeTest, DetailCodesHaveTheirOwnNames)
{
    // Each of these numbers has its detail code right after it: 35 gives InvalidBaselineUri, so 36
    // must give InvalidBaselineUriDetail.
    for (int base : {35, 37, 42, 50, 52, 73}) {
        SCOPED_TRACE(base);
        const QString plain = convertRetCodeToMessageID(static_cast<RetCode>(base));
        const QString detail = convertRetCodeToMessageID(static_cast<RetCode>(base + 1));
        EXPECT_EQ(detail, plain + QStringLiteral("Detail"));
    }
}

TEST_F(MessageIdTest, PrefixFollowsTheGeneration)
{
    struct Case {
        bool mk10;
        RetCode code;
        const char* expected;
    };
    // A code without a registry name still gets the prefix with its last dot, and the call still
    // returns 0.
    const Case cases[] = {
        {true, RC_SUCCESS, "OXU.2.5.0.Success"},
        {true, RC_OK, "OXU.2.5.0."},
        {true, RC_HTTP_404, "OXU.2.5.0."},
        {false, RC_PENDING_REQUEST_ACCEPTED, "ZQOXU.2.5.0.PendingRequestAccepted"},
        {false, RC_FAILURE, "ZQOXU.2.5.0."},
        {true, RC_COMPONENT_UPTO_DATE, "OXU.2.5.0.ComponentUptoDate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        CGlobal::g_isMk10orHigher = c.mk10;
        // Text put in beforehand shows that the call replaces the string and does not append to
        // it.
        QString id = QStringLiteral("previous content");
        EXPECT_EQ(CGlobal::getRedfishMessageID(c.code, id), 0);
        EXPECT_EQ(id, QString::fromLatin1(c.expected));
    }
}

TEST_F(MessageIdTest, AnIdBuiltBeforeTheGenerationTestCarriesTheNewerPrefix)
{
    // The table test above changes the flag, so its starting value can be seen only where no other
    // test has run; elsewhere this test ends here without a check.
    if (!oxutest::inFreshProcess())
        return;
    QString id;
    EXPECT_EQ(CGlobal::getRedfishMessageID(RC_SUCCESS, id), 0);
    EXPECT_EQ(id, QStringLiteral("OXU.2.5.0.Success"));
}
