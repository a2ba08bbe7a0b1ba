// The schedule state of a console request against kelsim: the decision
// table of the console's state, option, message ids and the processor's
// clock, the "Schedule" record the intake writes, and the texts.
#include "tests/src/namespaces/namespaces_fixture.h"

#include "common/src/constants.h"
#include "common/src/global.h"

#include <QDateTime>

using namespace oxutest;

namespace {

// Gives each test a root record, a Schedule record whose time and option are blank, and a
// processor clock set to a known moment. Tests place schedule times relative to that moment, so
// the outcome does not hang on how long the test runs before it asks for the clock.
class ScheduleTest : public NamespacesTest {
protected:
    void SetUp() override
    {
        NamespacesTest::SetUp();
        seedRoot();
        seedSettings({{"Schedule", QJsonObject{{"DateTime", ""}, {"ScheduleOptions", ""}}}});
        now = QDateTime::currentDateTimeUtc();
        // Qt::ISODate text carries no milliseconds, so they are dropped here to keep this value
        // equal to what the clock resource reports: 12:00:00.437 becomes 12:00:00. The offsets in
        // the decision table are then exact whole seconds.
        now = now.addMSecs(-now.time().msec());
        put(paths::clock, QJsonObject{{"DateTime", now.toString(Qt::ISODate)}});
    }
    COperatingSystemSettingsNS console(const QJsonObject& doc)
    {
        // The document goes through JSON text and the CHIntent parser before it is copied in, so
        // the namespace holds values as a parse produces them rather than as the test built them.
        COperatingSystemSettingsNS out;
        out.copyHIntent(*CHIntent::toHIntentFromJson(QString::fromUtf8(QJsonDocument(doc).toJson())));
        return out;
    }
    QDateTime now;
};

TEST_F(ScheduleTest, TheStateFollowsTheConsolesRequest)
{
    QString missed;
    QString retry;
    CGlobal::getRedfishMessageID(RC_SCHEDULE_MISSED, missed);
    CGlobal::getRedfishMessageID(RC_RETRY_STAGE_AT_SCHEDULE_TIME, retry);
    // Rows that start at 1 show the state being chosen. Rows that start at 6 tell a kept state
    // from a reset one: StageFailed with StageImmediately and no mode stays at 6, while Bogus
    // falls from 6 to 1.
    struct Case {
        const char* state;
        // The same console state splits on this text: Pending leads to 4 with StageAlongWithDeploy
        // but to 2 with StageImmediately.
        const char* option;
        const char* via;
        // The missed id outranks the retry id. Scheduled gives 3 with both ids, 5 with the retry
        // id alone and 6 with none.
        QStringList ids;
        // Offset of the schedule from the seeded processor clock, negative once the time has
        // passed. A Staged request 30 seconds late still waits (6), but one 61 seconds late counts
        // as in progress (7), so the tolerance ends between the two.
        int secondsAhead;
        // Matters for Installing in DeployedInOnDemandMode: a self update moves from 1 to 7, while
        // without it the earlier state 6 is kept.
        bool selfUpdate;
        int before;
        int after;
    } cases[] = {
        {"pending", "StageAlongWithDeploy", "", {}, 600, false, 1, 4},
        {"Pending", "StageImmediately", "", {}, 600, false, 1, 2},
        {"Staged", "StageAlongWithDeploy", "StagedInAutoMode", {}, 600, false, 1, 7},
        {"Staged", "StageImmediatelyAndRetryAtDeployTime", "StagedInAutoMode", {}, -30, false, 1, 6},
        {"Staged", "StageImmediatelyAndRetryAtDeployTime", "StagedInAutoMode", {}, -61, false, 1, 7},
        {"Staging", "StageAlongWithDeploy", "", {}, 600, false, 1, 4},
        {"Staging", "StageImmediately", "StagedInOnDemandMode", {}, 600, false, 1, 6},
        {"StageFailed", "StageImmediately", "StagedInAutoMode", {}, 600, false, 1, 3},
        {"StageFailed", "StageAlongWithDeploy", "StagedInAutoMode", {}, 600, false, 1, 8},
        {"StageFailed", "StageImmediately", "", {}, 600, false, 6, 6},
        {"Scheduled", "StageImmediately", "", {missed, retry}, 600, false, 1, 3},
        {"Scheduled", "StageImmediately", "", {retry}, 600, false, 1, 5},
        {"Scheduled", "StageImmediately", "", {}, 600, false, 1, 6},
        {"Installing", "StageImmediately", "DeployedInAutoMode", {}, 600, false, 1, 7},
        {"Installing", "StageImmediately", "DeployedInOnDemandMode", {}, 600, true, 1, 7},
        {"Installing", "StageImmediately", "DeployedInOnDemandMode", {}, 600, false, 6, 6},
        {"Activated", "StageImmediately", "DeployedInAutoMode", {}, 600, false, 1, 8},
        {"InstallFailed", "StageImmediately", "", {missed}, 600, false, 1, 3},
        {"InstalledPendingReboot", "StageImmediately", "", {retry}, 600, false, 1, 5},
        {"ActivateFailed", "StageAlongWithDeploy", "", {}, 600, false, 1, 4},
        // The program's word written back, outside the console's set, in any case.
        {"activatefailed", "StageImmediately", "DeployedInAutoMode", {}, 600, false, 1, 8},
        {"ActivationFailed", "StageImmediately", "DeployedInAutoMode", {}, 600, false, 6, 1},
        {"Bogus", "StageImmediately", "DeployedInAutoMode", {}, 600, false, 6, 1},
        {"Activating", "StageImmediately", "", {}, 600, false, 1, 6},
        {"ScheduleFailed", "StageImmediately", "", {}, 600, false, 1, 3},
        {"Uninitialized", "StageImmediately", "", {}, 600, false, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.option + " " + c.via);
        // The flag is seeded before make() so that the interface under test can only read this
        // row's value.
        seedRoot({{"IsSelfUpdate", c.selfUpdate}});
        CRISInterface& r = make();
        // This has to come before setScheduleInfo(), because some rows expect the earlier state to
        // survive the call.
        r.setScheduleState(c.before);
        QJsonArray ids;
        for (const QString& id : c.ids)
            ids.append(QJsonObject{{"MessageID", id}});
        const QString at = now.addSecs(c.secondsAhead).toString(Qt::ISODate);
        COperatingSystemSettingsNS doc = console(
            {{"InstallState", QJsonObject{{"State", c.state}, {"InstallOrStageOccurredViaMode", c.via},
                                          {"AdditionalMessageIDs", ids}}},
             {"InstallSchedule", QJsonObject{{"DateTime", at}, {"ScheduleOptions", c.option}}}});
        // Starts empty, so whatever the checks below find in it was put there by
        // setScheduleInfo().
        QSharedPointer<CHIntent> schedule(new CHIntent());
        r.setScheduleInfo(parseConsoleState(c.state), doc, schedule);
        EXPECT_EQ(c.after, r.getScheduleState());
        bool ok = false;
        // The time and option must come through unchanged, even in rows where the state is kept or
        // reset. The ok flag is not checked; the comparison with the expected text does that work.
        EXPECT_EQ(at, schedule->gs("DateTime", ok));
        EXPECT_EQ(c.option, schedule->gs("ScheduleOptions", ok));
        // The status is compared with the interface's own text, which ties the record to the state
        // just decided. The texts themselves are pinned in StateTextsAndThePendingTest.
        EXPECT_EQ(r.getScheduleStatus(), schedule->gs("ScheduleStatus", ok));
    }
}

// The request names an option but no DateTime, and that alone makes it count as having no
// schedule, although its state is Pending.
TEST_F(ScheduleTest, WithoutAScheduleTheStateIsIdleAndNothingIsWritten)
{
    CRISInterface& r = make();
    r.setScheduleState(6);
    // The log is cleared and the mark taken after the state was set to 6, since that change is
    // itself logged and written. What follows belongs to setScheduleInfo() alone.
    logs->clear();
    const int from = mark();
    COperatingSystemSettingsNS doc = console({{"InstallState", QJsonObject{{"State", "Pending"}}},
                                              {"InstallSchedule", QJsonObject{{"ScheduleOptions", "x"}}}});
    QSharedPointer<CHIntent> schedule(new CHIntent());
    r.setScheduleInfo(ConsoleState::Pending, doc, schedule);
    EXPECT_EQ(SCHEDULE_IDLE, r.getScheduleState());
    EXPECT_FALSE(logged("Setting Schedule state ="));
    EXPECT_TRUE(logged("Schedule State reset to  Idle"));
    EXPECT_TRUE(calls(from).isEmpty());
    // The whole object is compared, so an extra member would fail too. The option "x" from the
    // request is not carried over, and Recurrence is 1 rather than 0.
    const QJsonObject expected{{"DateTime", ""}, {"ScheduleOptions", ""}, {"ScheduleType", ""}, {"Recurrence", 1},
                               {"ScheduledDelayedDateTime", ""}, {"ScheduleStatus", "Idle"}};
    EXPECT_EQ(expected, QJsonDocument::fromJson(schedule->toJsonFromHIntent().toUtf8()).object());
}

TEST_F(ScheduleTest, AStateChangeIsWrittenIntoTheScheduleRecord)
{
    CRISInterface& r = make();
    // Setting the state also updates the stored record: 7 is written as its status text "In
    // Progress", not as a number.
    r.setScheduleState(7);
    EXPECT_EQ("In Progress", settingsDoc().value("Schedule").toObject().value("ScheduleStatus").toString());
    EXPECT_TRUE(r.isScheduleRequest());
    // SetUp stored a blank option, for which the getter answers with a default. The schedule time
    // has no such default and stays empty.
    EXPECT_EQ("StageImmediatelyAndRetryAtDeployTime", r.getScheduleOption()) << "no option stored";
    EXPECT_EQ("", r.getScheduleTime());

    seedSettings();
    QJsonObject settings = defaults("OXUSettings_Mk10.json");
    // Without a Schedule member there is nowhere to write the status. The state must still change
    // in memory, with only a log line to tell that "Missed" was not stored.
    settings.remove("Schedule");
    put(paths::settings, settings);
    CRISInterface& bare = make();
    bare.setScheduleState(3);
    EXPECT_EQ(SCHEDULE_COULD_NOT_HONOR, bare.getScheduleState()) << "changes without a record";
    EXPECT_TRUE(logged("Schedule is null in OXU settings unable to set status = Missed."));
}

TEST_F(ScheduleTest, StateTextsAndThePendingTest)
{
    // Three views of one number. The status is coarser than the state text: 2, 4, 5 and 6 all read
    // "Waiting". States 2 and 4 to 7 count as a pending request, and 9, past the last named state,
    // falls back to Idle.
    struct Case {
        int state;
        const char* text;
        const char* status;
        bool pending;
    } cases[] = {
        {0, "Idle", "Idle", false},
        {1, "Idle", "Idle", false},
        {2, "Pending", "Waiting", true},
        {3, "CouldNotHonor", "Missed", false},
        {4, "WaitingForStageAndDeploy", "Waiting", true},
        {5, "WaitingForRetryStageAndDeploy", "Waiting", true},
        {6, "WaitingForDeploy", "Waiting", true},
        {7, "ScheduleDeployInProgress", "In Progress", true},
        {8, "Completed", "Completed", false},
        {9, "Idle", "Idle", false},
    };
    CRISInterface& r = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // One interface serves all rows, so the status and the pending test must follow the latest
        // state and keep nothing of the row before.
        r.setScheduleState(c.state);
        EXPECT_EQ(c.text, CRISInterface::getScheduleStateString(c.state));
        EXPECT_EQ(c.status, r.getScheduleStatus());
        EXPECT_EQ(c.pending, r.isScheduleRequest());
    }
}

TEST_F(ScheduleTest, TheProcessorClockIsTriedThreeTimes)
{
    CRISInterface& r = make();
    EXPECT_EQ(now.toString(Qt::ISODate), r.getKelCurrentTime());
    // With the clock resource gone each read fails, which drives the call through its retries to
    // the empty result.
    kelsim->request("DELETE", paths::clock);
    logs->clear();
    EXPECT_EQ("", r.getKelCurrentTime());
    EXPECT_TRUE(logged("Try # 2 was unsuccessful to get the current Kel DateTime, will retry after 0 seconds"));
    // The third failure ends the loop, so its message announces no further retry, unlike the one
    // for try 2.
    EXPECT_TRUE(logged("Try # 3 was unsuccessful to get the current Kel DateTime, unable get the current"));

    // The clock resource is still deleted here, so the operation time must be valid even when the
    // processor's clock cannot be read.
    r.setLastOperationTime();
    const QDateTime stamp =
        QDateTime::fromString(resource(paths::root).value("LastOperationTime").toString(), Qt::ISODate);
    EXPECT_TRUE(stamp.isValid());
    // Qt reads ISO text without a zone mark as local time, so this holds only if the stored text
    // itself says that it is UTC.
    EXPECT_EQ(Qt::UTC, stamp.timeSpec());
}

}  // namespace
