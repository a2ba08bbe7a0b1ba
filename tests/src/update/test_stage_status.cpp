// The stage's request-status report: the schedule rule, the failed-dependency
// message and the pairing of extra codes with their arguments.
#include "tests/src/update/update_fixture.h"

#include "intent/hintent.h"

#include <gtest/gtest.h>

using namespace oxutest;

namespace {

struct StatusCase {
    const char* name;
    int scheduleState;     // SCHEDULE_IDLE: no schedule
    const char* option;    // "" leaves the option unset
    RequestState state;
    RetCode code;
    RetCode additional;    // RC_NO_DETAIL: none
    QStringList additionalArgs;
    QStringList failedDependencies;
    const char* written;
    const char* messageId;
    QStringList ids;
};

}  // namespace

TEST_F(StageTest, TheReportAppliesTheScheduleRuleAndNamesFailedDependencies)
{
    const StatusCase cases[] = {
        {"waiting retry-at-deploy failure", SCHEDULE_PENDING, "StageImmediatelyAndRetryAtDeployTime",
         RequestState::StageFailed, RC_FILE_COPY_ERROR, RC_NO_DETAIL, {}, {}, "Scheduled", "FileCopyError",
         {"OXU.2.5.0.RetryStageAtScheduleTime"}},
        {"unset option is retry-at-deploy", SCHEDULE_WAITING_FOR_STAGE_AND_DEPLOY, "", RequestState::StageFailed,
         RC_FILE_COPY_ERROR, RC_NO_DETAIL, {}, {}, "Scheduled", "FileCopyError",
         {"OXU.2.5.0.RetryStageAtScheduleTime"}},
        {"waiting stage-immediately failure", SCHEDULE_PENDING, "StageImmediately", RequestState::StageFailed,
         RC_FILE_COPY_ERROR, RC_NO_DETAIL, {}, {}, "Scheduled", "FileCopyError", {}},
        {"retry code before the detail", SCHEDULE_PENDING, "StageImmediatelyAndRetryAtDeployTime",
         RequestState::StageFailed, RC_INSUFFICIENT_DISK_SPACE, RC_INSUFFICIENT_DISK_SPACE_DETAIL,
         {"/stage", "3000000000"}, {}, "Scheduled", "InsufficientDiskSpace",
         {"OXU.2.5.0.RetryStageAtScheduleTime", "OXU.2.5.0.InsufficientDiskSpaceDetail(/stage|3000000000)"}},
        {"staged while waiting", SCHEDULE_WAITING_FOR_DEPLOY, "StageImmediately", RequestState::Staged, RC_SUCCESS,
         RC_NO_DETAIL, {}, {}, "Scheduled", "Success", {}},
        {"activated is never scheduled", SCHEDULE_PENDING, "StageImmediatelyAndRetryAtDeployTime",
         RequestState::Activated, RC_SUCCESS, RC_NO_DETAIL, {}, {}, "Activated", "Success", {}},
        {"running schedule keeps the state", SCHEDULE_DEPLOY_IN_PROGRESS, "StageImmediatelyAndRetryAtDeployTime",
         RequestState::StageFailed, RC_FILE_COPY_ERROR, RC_NO_DETAIL, {}, {}, "StageFailed", "FileCopyError", {}},
        {"failed dependencies joined", SCHEDULE_IDLE, "", RequestState::StageFailed, RC_FILE_COPY_ERROR,
         RC_NO_DETAIL, {}, {"a.rpm", "b.rpm", "c.rpm"}, "StageFailed", "FileCopyError",
         {"OXU.2.5.0.FailedDependencyComponent(a.rpm,b.rpm,c.rpm)"}},
        {"failed dependencies only on failure", SCHEDULE_IDLE, "", RequestState::Staged, RC_SUCCESS, RC_NO_DETAIL,
         {}, {"a.rpm"}, "Staged", "Success", {}},
        {"dependencies then detail", SCHEDULE_IDLE, "", RequestState::StageFailed, RC_INSUFFICIENT_DISK_SPACE,
         RC_INSUFFICIENT_DISK_SPACE_DETAIL, {"/stage", "10"}, {"a.rpm"}, "StageFailed", "InsufficientDiskSpace",
         {"OXU.2.5.0.FailedDependencyComponent(a.rpm)", "OXU.2.5.0.InsufficientDiskSpaceDetail(/stage|10)"}},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject schedule{{"ScheduleStatus", "Idle"}};
        if (*c.option)
            schedule.insert("ScheduleOptions", c.option);
        seedSettings({{"RequestStatus", "Staging"}, {"Schedule", schedule}});
        CStageCommandExecutor& s = makeStage();
        ris->setScheduleState(c.scheduleState);
        s.hasFailedDependencies = !c.failedDependencies.isEmpty();
        s.failedDependencyComponents.clear();
        for (const QString& name : c.failedDependencies) {
            auto record = QSharedPointer<CHIntent>::create();
            record->amm(QStringLiteral("ComponentFileName"), name);
            s.failedDependencyComponents.append(record);
        }
        int result = -1;
        ::testing::internal::CaptureStdout();
        try {
            result = s.updateRequestStatus(c.state, QStringLiteral("Outcome  text"), c.code,
                                           c.state == RequestState::Activated,
                                           c.additional, c.additionalArgs);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ("Outcome text\n", ::testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.code, result);
        const QJsonObject doc = settingsDoc();
        EXPECT_EQ(c.written, doc.value("RequestStatus").toString());
        EXPECT_EQ(c.messageId, doc.value("MessageID").toString());
        EXPECT_EQ(c.ids, additionalIds());
    }
}

TEST_F(StageTest, AFailedStatusWriteEndsTheReportWithoutPrinting)
{
    seedSettings({{"RequestStatus", "Staging"}});
    CStageCommandExecutor& s = makeStage();
    s.isCommandAllowed();  // fills the cache before the processor starts refusing
    refuse("PUT", paths::settings, 500);
    refuse("PATCH", paths::settings, 500);
    ::testing::internal::CaptureStdout();
    const int result = s.updateRequestStatus(RequestState::StageFailed, "Never shown", RC_FILE_COPY_ERROR, false);
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    EXPECT_NE(0, result);
    EXPECT_NE("StageFailed", settingsDoc().value("RequestStatus").toString());
}
