// The schedule executor against kelsim's clock: the time rules, the tests of
// the request and the console's settings, and its state machine, with the
// stage and deploy executors as counted steps. The processor's time is
// written as a fixed "DateTime" on kelsim; each step may move it.
#include "tests/src/namespaces/namespaces_fixture.h"
#include "tests/support/step_executor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "src/queued/schedulecommandexecutor.h"

#include <QDateTime>

using namespace oxutest;

namespace {

// Every schedule time here is an offset from this instant, and prepare() writes the same instant
// as the processor's clock, so the minutes left do not depend on the host's clock.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-12-26T12:00:00Z"), Qt::ISODate);
// Stands in both the request and the console's settings by default, so a case sees a changed
// baseline just when it sets another one itself.
const char kBaseline[] = "http://repo.example/baseline.iso";
const char kMissedLog[] =
    "Unable to honor the schedule request, it can happen if service is not running or the mode is not "
    "AutoDeploy/AutoDeployReboot at the schedule time.";

// Gives the text of kNow moved by some seconds: at(660) is 12:11:00 on the same day, and negative
// values lie in the past.
QString at(qint64 secondsAhead)
{
    return kNow.addSecs(secondsAhead).toString(Qt::ISODate);
}

// Gives the full message ID, the form found in additionalIds(). The request's "MessageID" holds
// the short name instead, for example "ScheduleMissed", so the two are compared differently.
QString fullId(RetCode code)
{
    QString id;
    CGlobal::getRedfishMessageID(code, id);
    return id;
}

// What one case puts on kelsim before the run; members left empty keep the defaults.
struct Start {
    int from = SCHEDULE_PENDING;
    QString option = QStringLiteral("StageImmediately");
    // An hour ahead, 60 minutes left, so by default the time has neither arrived nor passed.
    qint64 secondsAhead = 3600;
    QString requestStatus = QStringLiteral("Pending");
    QString mode = QStringLiteral("AutoDeploy");
    QString requestor = QStringLiteral("ZQSkyloom");
    QString consoleState = QStringLiteral("Scheduled");
    QString consoleBaseline = QLatin1String(kBaseline);
    QString selfUpdateStatus;
    bool selfUpdate = false;
    QString scheduleTime;  // overrides secondsAhead when set
};

// Fixture that puts one case on kelsim and runs the real schedule executor on it. The stage and
// deploy steps are replaced by objects that return a set answer, count their runs and add their
// name to a shared list.
class ScheduleExecutorTest : public NamespacesTest {
protected:
    // The schedule executor was given the interface and both steps, so it goes first, and the base
    // fixture is torn down last.
    void TearDown() override
    {
        executor.reset();
        stage.reset();
        deploy.reset();
        NamespacesTest::TearDown();
    }

    // May be called several times in a test. Every call builds a new interface, new steps and a
    // new executor, so the returned reference holds until the next call or TearDown().
    CScheduleCommandExecutor& prepare(const Start& s, int stageAnswer = RC_SUCCESS, int deployAnswer = 0)
    {
        // The executor of an earlier call was built on the earlier interface, so it is dropped
        // before make() is called again.
        executor.reset();
        seedRoot({{"Mode", s.mode},
                  {"OperationRequestor", s.requestor},
                  {"SelfUpdateStatus", s.selfUpdateStatus},
                  {"IsSelfUpdate", s.selfUpdate}});
        // Tested with isNull(), so an untouched member falls back to the offset while any text set
        // by a case, even an empty one, is written as it stands.
        const QString time = s.scheduleTime.isNull() ? at(s.secondsAhead) : s.scheduleTime;
        // "MessageID" starts empty, so a name found there after the run was written by the run.
        seedSettings({{"RequestStatus", s.requestStatus},
                      {"UriBaseline", kBaseline},
                      {"MessageID", ""},
                      {"Schedule", QJsonObject{{"DateTime", time}, {"ScheduleOptions", s.option}}}});
        seedConsole(consoleRequest(s.consoleState, {{"BaselineUri", s.consoleBaseline}}));
        setClock(kNow.toString(Qt::ISODate));
        CRISInterface& r = make();
        // The starting state is set through the new interface, after the documents are in place,
        // so that a case can begin in the middle of the state machine.
        r.setScheduleState(s.from);
        order.clear();
        // New step objects start with a run count of zero and without an action, so a test sets
        // stage->action after prepare(), not before it.
        stage = QSharedPointer<StepExecutor>::create(r, stageAnswer, "stage", &order);
        deploy = QSharedPointer<StepExecutor>::create(r, deployAnswer, "deploy", &order);
        executor = std::make_unique<CScheduleCommandExecutor>(true, true, r, stage, deploy, false);
        // Done last, so that checks of the log see what execute() wrote and not the messages of
        // the setup.
        logs->clear();
        return *executor;
    }
    // The text is not checked, which lets tests write an empty or unreadable clock. A failed
    // ASSERT returns from this method alone, so the calling test goes on.
    void setClock(const QString& text) { ASSERT_EQ(200, put(paths::clock, QJsonObject{{"DateTime", text}})); }
    bool info(const QString& text) const { return logs->has(CLogger::LOG_INFO, text); }
    bool error(const QString& text) const { return logs->has(CLogger::LOG_ERROR, text); }

    QStringList order;
    QSharedPointer<StepExecutor> stage;
    QSharedPointer<StepExecutor> deploy;
    std::unique_ptr<CScheduleCommandExecutor> executor;
};

// The minutes left decide arrival and passing: 59 seconds either side is 0,
// the time counts as arrived until 15:59 late and as passed from 16 minutes.
TEST_F(ScheduleExecutorTest, TheScheduleTimeArrivesAndPassesByWholeMinutesOnTheProcessorsClock)
{
    // The seconds are cut to whole minutes toward zero: -119 gives -1 and -959 gives -15, both
    // still arrived, while -960 gives -16 and has passed.
    struct Case {
        qint64 secondsAhead;
        bool deployed;
        int to;
        const char* log;
    } cases[] = {
        {86400, false, 4, "Waiting .... 1440 minutes left for schedule time."},
        {60, false, 4, "Waiting .... 1 minutes left for schedule time."},
        {59, true, 8, "Schedule time arrived with 0 minutes difference in scheduled time."},
        {-59, true, 8, "Schedule time arrived with 0 minutes difference in scheduled time."},
        {-119, true, 8, "Schedule time arrived with -1 minutes difference in scheduled time."},
        {-959, true, 8, "Schedule time arrived with -15 minutes difference in scheduled time."},
        {-960, false, 3, "Scheduled time passed by 16 minutes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondsAhead);
        Start s;
        // In this state with the option "StageAlongWithDeploy" the deploy step alone is run, so
        // its count shows directly whether the time was taken as arrived.
        s.from = SCHEDULE_WAITING_FOR_STAGE_AND_DEPLOY;
        s.option = "StageAlongWithDeploy";
        s.secondsAhead = c.secondsAhead;
        s.requestStatus = "Scheduled";
        prepare(s).execute();
        EXPECT_EQ(c.deployed ? 1 : 0, deploy->runs);
        EXPECT_EQ(0, stage->runs);
        EXPECT_EQ(c.to, ris->getScheduleState());
        EXPECT_TRUE(info(c.log)) << qPrintable(logs->text());
    }
}

// One run of the state machine: the row's start and the held executors'
// answers, and where the schedule, the request and the result end.
TEST_F(ScheduleExecutorTest, OneRunMovesTheScheduleAsItsStateTimeAndHeldExecutorsSay)
{
    struct Case {
        const char* name;
        Start setup;
        int stageAnswer;
        int deployAnswer;
        // The tests below tie some numbers to names: 2 is SCHEDULE_PENDING, 3
        // SCHEDULE_COULD_NOT_HONOR, 4 SCHEDULE_WAITING_FOR_STAGE_AND_DEPLOY, 6
        // SCHEDULE_WAITING_FOR_DEPLOY and 8 SCHEDULE_COMPLETED. Case names begin with the starting
        // state.
        int to;
        int result;
        QStringList ran;
        const char* requestStatus;  // afterwards; nullptr: as the console exchange leaves it
    };
    // Starts from the defaults and lets the row change what matters to it, so a row shows just its
    // difference from a pending schedule an hour ahead.
    auto with = [](std::function<void(Start&)> f) {
        Start s;
        f(s);
        return s;
    };
    // In the first row the stage succeeds 60 minutes early: 2 becomes 6 and the deploy does not
    // run. Refusals 49 and 14 leave the state at 2 for another try; the other stage failures end
    // in 3, or in 5 when the option allows a retry at deploy time.
    const Case cases[] = {
        {"2 stage now, an hour ahead", with([](Start&) {}), RC_SUCCESS, 0, 6, RC_SUCCESS, {"stage"}, "Pending"},
        {"2 lower-case option stages too", with([](Start& s) { s.option = "stageimmediately"; }), RC_SUCCESS, 0, 6,
         RC_SUCCESS, {"stage"}, "Pending"},
        {"2 absent option is stage and retry", with([](Start& s) { s.option = ""; }), 1, 0, 5, 1, {"stage"},
         "Pending"},
        {"2 stage and retry, stage fails", with([](Start& s) { s.option = "StageImmediatelyAndRetryAtDeployTime"; }),
         1, 0, 5, 1, {"stage"}, "Pending"},
        {"2 stage refused 49", with([](Start&) {}), RC_PUX_RUNNING_INSTANCE_FOUND, 0, 2,
         RC_PUX_RUNNING_INSTANCE_FOUND, {"stage"}, "Pending"},
        {"2 stage refused 14", with([](Start&) {}), RC_COMMAND_NOT_ALLOWED, 0, 2, RC_COMMAND_NOT_ALLOWED, {"stage"},
         "Pending"},
        // A code without a message name leaves the request as the stage wrote it.
        {"2 stage fails, schedule ends", with([](Start&) {}), 1, 0, 3, 1, {"stage"}, "Pending"},
        {"2 stage fails with a named code", with([](Start&) {}), RC_SCHEDULE_MISSED, 0, 3, RC_SCHEDULE_MISSED,
         {"stage"}, "ScheduleFailed"},
        {"2 stage succeeds at the schedule time", with([](Start& s) { s.secondsAhead = 30; }), RC_SUCCESS, 0, 8, 0,
         {"stage", "deploy"}, "Pending"},
        {"2 along with deploy, a day ahead",
         with([](Start& s) {
             // 86400 seconds are 1440 minutes. Nothing is staged ahead with this option; the
             // schedule moves to 4 and the run returns 1, the result of waiting.
             s.option = "StageAlongWithDeploy";
             s.secondsAhead = 86400;
         }),
         RC_SUCCESS, 0, 4, 1, {}, "Pending"},
        {"2 along with deploy, arrived, refusal not set apart",
         with([](Start& s) {
             // One minute late counts as arrived. When the deploy is reached straight from 2, its
             // refusal completes the schedule, whereas from 5 or 6 it keeps the schedule waiting.
             s.option = "StageAlongWithDeploy";
             s.secondsAhead = -60;
         }),
         RC_SUCCESS, RC_PUX_RUNNING_INSTANCE_FOUND, 8, RC_PUX_RUNNING_INSTANCE_FOUND, {"deploy"}, "Pending"},
        {"2 along with deploy, arrived, self-update",
         with([](Start& s) {
             s.option = "StageAlongWithDeploy";
             s.secondsAhead = 0;
             // With a self-update a successful deploy ends in 7 instead of 8, and a later run
             // deploys once more when the self-update is completed.
             s.selfUpdate = true;
         }),
         RC_SUCCESS, 0, 7, 0, {"deploy"}, "Pending"},
        {"2 passed", with([](Start& s) { s.secondsAhead = -16 * 60; }), RC_SUCCESS, 0, 3, 1, {}, "ScheduleFailed"},
        {"5 arrived, deploy refused 14 waits in 4",
         with([](Start& s) {
             // The refused deploy moves the schedule from 5 to 4, and the request keeps its
             // status, so a later run can try again.
             s.from = 5;
             s.secondsAhead = 0;
             s.requestStatus = "Scheduled";
         }),
         RC_SUCCESS, RC_COMMAND_NOT_ALLOWED, 4, RC_COMMAND_NOT_ALLOWED, {"deploy"}, "Scheduled"},
        {"4 arrived, deploy done",
         with([](Start& s) {
             // Five minutes late is still inside the window, and the request status "staged" is
             // admitted in lower case.
             s.from = 4;
             s.secondsAhead = -300;
             s.requestStatus = "staged";
         }),
         RC_SUCCESS, 0, 8, 0, {"deploy"}, "staged"},
        {"4 arrived, request no longer admitted",
         with([](Start& s) {
             // The time has arrived, yet a request that is already "Installing" must not be
             // deployed again, so the schedule ends without a step being run.
             s.from = 4;
             s.secondsAhead = 0;
             s.requestStatus = "Installing";
         }),
         RC_SUCCESS, 0, 3, 1, {}, nullptr},
        {"4 waiting, on-demand run seen",
         with([](Start& s) {
             // The time is still an hour away. The console's "Installing" alone ends the schedule,
             // and the request's own status stays untouched.
             s.from = 4;
             s.consoleState = "Installing";
         }),
         RC_SUCCESS, 0, 3, 1, {}, "Pending"},
        {"5 waiting, passed", with([](Start& s) {
             // Sixty minutes late is past the 16 minute limit, so the missed schedule also fails
             // the request.
             s.from = 5;
             s.secondsAhead = -3600;
         }),
         RC_SUCCESS, 0, 3, 1, {}, "ScheduleFailed"},
        {"6 waiting", with([](Start& s) { s.from = 6; }), RC_SUCCESS, 0, 6, 1, {}, "Pending"},
        {"6 arrived, deploy done",
         with([](Start& s) {
             s.from = 6;
             s.secondsAhead = 0;
             s.requestStatus = "Staged";
         }),
         RC_SUCCESS, 0, 8, 0, {"deploy"}, "Staged"},
        {"6 arrived, deploy refused 49 waits in 6",
         with([](Start& s) {
             // Here a refusal leaves the state at 6, since the stage is already done and just the
             // deploy has to be tried again.
             s.from = 6;
             s.secondsAhead = 0;
             s.requestStatus = "Staged";
         }),
         RC_SUCCESS, RC_PUX_RUNNING_INSTANCE_FOUND, 6, RC_PUX_RUNNING_INSTANCE_FOUND, {"deploy"}, "Staged"},
        {"6 arrived, request no longer admitted",
         with([](Start& s) {
             s.from = 6;
             s.secondsAhead = 0;
             s.requestStatus = "Activated";
         }),
         RC_SUCCESS, 0, 3, 1, {}, nullptr},
        {"6 arrived, console requestor in lower case ignores a changed baseline",
         with([](Start& s) {
             // The requestor is recognised in any letter case, and for this one the console's
             // other baseline does not stop the deploy.
             s.from = 6;
             s.secondsAhead = 0;
             s.requestStatus = "Staged";
             s.requestor = "zqskyloom";
             s.consoleBaseline = "http://other.example/b.iso";
         }),
         RC_SUCCESS, 0, 8, 0, {"deploy"}, "Staged"},
        {"6 arrived, other requestor and changed baseline",
         with([](Start& s) {
             // The same data with another requestor: now the changed baseline ends the schedule
             // and fails the request.
             s.from = 6;
             s.secondsAhead = 0;
             s.requestStatus = "Staged";
             s.requestor = "OS Administrator";
             s.consoleBaseline = "http://other.example/b.iso";
         }),
         RC_SUCCESS, 0, 3, 1, {}, "ScheduleFailed"},
        {"6 arrived, other requestor, baseline differs only in case",
         with([](Start& s) {
             // The whole address is put in upper case, so the deploy shows that baselines are
             // compared without regard to case.
             s.from = 6;
             s.secondsAhead = 0;
             s.requestStatus = "Staged";
             s.requestor = "OS Administrator";
             s.consoleBaseline = QString::fromLatin1(kBaseline).toUpper();
         }),
         RC_SUCCESS, 0, 8, 0, {"deploy"}, "Staged"},
        {"7 self-update completed, both in lower case",
         with([](Start& s) {
             // The deploy runs although the schedule time is an hour ahead: in state 7 the
             // completed self-update starts it, not the clock. Its answer 3 becomes the result,
             // and the schedule is completed all the same.
             s.from = 7;
             s.requestStatus = "staged";
             s.selfUpdateStatus = "completed";
             s.selfUpdate = true;
         }),
         RC_SUCCESS, 3, 8, 3, {"deploy"}, "staged"},
        {"7 self-update still running",
         with([](Start& s) {
             // Until the self-update is completed the run does nothing, returns 0 and stays in 7.
             s.from = 7;
             s.requestStatus = "Staged";
             s.selfUpdateStatus = "InProgress";
         }),
         RC_SUCCESS, 0, 7, 0, {}, "Staged"},
        {"8 nothing to do", with([](Start& s) { s.from = 8; }), RC_SUCCESS, 0, 8, 0, {}, "Pending"},
        {"3 nothing to do", with([](Start& s) { s.from = 3; }), RC_SUCCESS, 0, 3, 0, {}, "Pending"},
        {"1 nothing to do", with([](Start& s) { s.from = 1; }), RC_SUCCESS, 0, 1, 0, {}, "Pending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScheduleCommandExecutor& e = prepare(c.setup, c.stageAnswer, c.deployAnswer);
        EXPECT_EQ(c.result, e.execute());
        EXPECT_EQ(c.to, ris->getScheduleState());
        // Compares names and order together, so a step that ran twice or in the wrong place fails
        // the case as well.
        EXPECT_EQ(c.ran, order);
        if (c.requestStatus) {
            EXPECT_EQ(QString::fromLatin1(c.requestStatus), settingsDoc().value("RequestStatus").toString());
        }
        // The status word reaches the processor with every move.
        EXPECT_EQ(ris->getScheduleStatus(), settingsDoc().value("Schedule").toObject().value("ScheduleStatus").toString());
    }
}

TEST_F(ScheduleExecutorTest, AGivenUpScheduleNamesScheduleMissedAndOnlyAMissOrAChangedBaselineFailsTheRequest)
{
    struct Case {
        const char* name;
        Start setup;
        const char* requestStatus;
        const char* messageId;
        const char* log;
    };
    Start passed;
    // 7200 seconds late is 120 minutes, well past the limit, so the schedule is missed before the
    // deploy is considered.
    passed.from = 6;
    passed.secondsAhead = -7200;
    Start changed;
    changed.from = 6;
    changed.secondsAhead = 0;
    changed.requestStatus = "Staged";
    changed.requestor = "OS Administrator";
    // Differs from kBaseline and carries a user name and password, which the last check of this
    // test looks for in masked form.
    changed.consoleBaseline = "https://user:pw@other.example/b.iso";
    Start onDemand;
    onDemand.from = 5;
    onDemand.consoleState = "Installing";
    Start notAllowed;
    // State 4 with the time arrived, so the request status "InstallFailed" is what stops the
    // deploy.
    notAllowed.from = 4;
    notAllowed.secondsAhead = 0;
    notAllowed.requestStatus = "InstallFailed";
    const Case cases[] = {
        {"passed", passed, "ScheduleFailed", "ScheduleMissed", kMissedLog},
        {"baseline changed", changed, "ScheduleFailed", "ScheduleMissed",
         "Unable to honor the schedule request, baseline URI has been changed."},
        {"on-demand run", onDemand, "Pending", "", "Unable to honor the schedule request as onDemand stage/deploy was "
                                                 "executed."},
        {"request not admitted", notAllowed, "InstallFailed", "",
         "Unable to honor the schedule request as deploy not allowed in the state InstallFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c.setup).execute();
        // All four reasons end in the same state and add the same message. They differ in the log
        // line and in whether the request is failed: a miss or a changed baseline writes
        // "ScheduleFailed", the other two leave status and "MessageID" alone.
        EXPECT_EQ(SCHEDULE_COULD_NOT_HONOR, ris->getScheduleState());
        const QJsonObject doc = settingsDoc();
        EXPECT_EQ(QString::fromLatin1(c.requestStatus), doc.value("RequestStatus").toString());
        EXPECT_EQ(QString::fromLatin1(c.messageId), doc.value("MessageID").toString());
        EXPECT_TRUE(additionalIds().contains(fullId(RC_SCHEDULE_MISSED))) << qPrintable(additionalIds().join(", "));
        EXPECT_TRUE(error(c.log)) << qPrintable(logs->text());
    }
    // The changed baseline is logged with its credentials masked.
    prepare(changed).execute();
    // The case is run once more because prepare() cleared its log in the loop. The user name and
    // password give way to the mask, while host and path stay readable.
    EXPECT_TRUE(logs->anyContains("Baseline URI has been changed from https://<********>other.example/b.iso to"));
}

TEST_F(ScheduleExecutorTest, AnUnparsableScheduleTimeEndsAPendingScheduleWithTheTimeAsArgument)
{
    Start s;
    s.scheduleTime = "next tuesday";
    // The default option would stage at once, but the time is tested first in the pending state,
    // so the stage never runs and the request is failed.
    EXPECT_EQ(RC_FAILURE, prepare(s).execute());
    EXPECT_EQ(0, stage->runs);
    EXPECT_EQ(SCHEDULE_COULD_NOT_HONOR, ris->getScheduleState());
    EXPECT_TRUE(info("Schedule time is not valid, can not accept the request."));
    EXPECT_TRUE(info("Setting Schedule state = Idle."));
    const QJsonObject doc = settingsDoc();
    EXPECT_EQ("ScheduleFailed", doc.value("RequestStatus").toString());
    EXPECT_EQ("InvalidScheduleTime", doc.value("MessageID").toString());
    EXPECT_TRUE(additionalIds().contains(fullId(RC_INVALID_SCHEDULE_TIME) + "(next tuesday)"))
        << qPrintable(additionalIds().join(", "));

    // Later states do not test it again: 0 minutes, so it has arrived.
    s.from = 6;
    // The bad time text is still set. From state 6 it counts as 0 minutes left, and with an
    // admitted request status the deploy goes ahead.
    s.requestStatus = "Staged";
    prepare(s).execute();
    EXPECT_EQ(1, deploy->runs);
    EXPECT_EQ(SCHEDULE_COMPLETED, ris->getScheduleState());
}

TEST_F(ScheduleExecutorTest, AModeWithoutSchedulesLeavesTheStateUntilTheTimeIsMissed)
{
    // The states cover a pending schedule, both kinds of waiting and a running self-update; the
    // mode is tested ahead of what these states would otherwise do.
    for (int from : {2, 4, 6, 7}) {
        SCOPED_TRACE(from);
        Start s;
        s.from = from;
        s.mode = "AutoStage";
        // Fifteen minutes late is the last value that does not count as passed, so the state has
        // to survive in case the mode is changed in time.
        s.secondsAhead = -15 * 60;
        EXPECT_EQ(0, prepare(s).execute());
        EXPECT_EQ(from, ris->getScheduleState());
        EXPECT_TRUE(order.isEmpty());
        EXPECT_TRUE(additionalIds().contains(fullId(RC_UNSUPPORTED_MODE_FOR_SCHEDULE)));
        EXPECT_TRUE(info("Cannot process schedule request at this moment as the current mode is not supported for "
                         "schedule."));

        // One minute later the schedule is given up, although the mode still admits none, and the
        // request gets the same status and message as any missed one.
        s.secondsAhead = -16 * 60;
        EXPECT_EQ(0, prepare(s).execute());
        EXPECT_EQ(SCHEDULE_COULD_NOT_HONOR, ris->getScheduleState());
        EXPECT_EQ("ScheduleFailed", settingsDoc().value("RequestStatus").toString());
        EXPECT_EQ("ScheduleMissed", settingsDoc().value("MessageID").toString());
        EXPECT_TRUE(error(kMissedLog));
    }
    // Both automatic deploy modes admit schedules, in any case.
    Start s;
    s.from = 6;
    // Shows that the mode is accepted in mixed case: the run gets as far as waiting for the time,
    // 60 minutes ahead by default.
    s.mode = "autodeployREBOOT";
    EXPECT_EQ(RC_FAILURE, prepare(s).execute());
    EXPECT_TRUE(info("Waiting .... 60 minutes left for schedule time."));
}

TEST_F(ScheduleExecutorTest, AStageThatSucceedsIsFollowedByTheDeployOnlyOnceTheClockHasCaughtUp)
{
    // The stage runs into the schedule time: the clock is read again after it.
    Start s;
    // Ten minutes ahead, so the time has not arrived when the stage starts.
    s.secondsAhead = 600;
    CScheduleCommandExecutor& e = prepare(s, RC_SUCCESS, RC_PUX_RUNNING_INSTANCE_FOUND);
    // The stage moves the clock to 12:11, one minute past the schedule time of 12:10. Without a
    // second reading of the clock after the stage, the deploy would not follow in the same run.
    stage->action = [this] { setClock(at(660)); };
    EXPECT_EQ(RC_PUX_RUNNING_INSTANCE_FOUND, e.execute());
    EXPECT_EQ((QStringList{"stage", "deploy"}), order);
    // The deploy was refused, yet the schedule is completed rather than set back to waiting,
    // unlike a refusal met when a run starts in state 6.
    EXPECT_EQ(SCHEDULE_COMPLETED, ris->getScheduleState());

    // Nothing applied: the request is activated and the schedule done.
    CScheduleCommandExecutor& e2 = prepare(s);
    // The stage succeeds but leaves the request "Activated", so there is nothing left to deploy:
    // the schedule is completed without the deploy step and without waiting for the time.
    stage->action = [this] { ris->setString(ZQTOOLS_SETTINGS_NS, "RequestStatus", "Activated"); };
    EXPECT_EQ(RC_SUCCESS, e2.execute());
    EXPECT_EQ(QStringList{"stage"}, order);
    EXPECT_EQ(SCHEDULE_COMPLETED, ris->getScheduleState());

    // A clock that cannot be read after the stage leaves the deploy waiting.
    CScheduleCommandExecutor& e3 = prepare(s);
    // The clock was readable when the run began and is spoiled by the stage. The run still returns
    // the stage's success, and a later run can deploy from the waiting state.
    stage->action = [this] { setClock("not a time"); };
    EXPECT_EQ(RC_SUCCESS, e3.execute());
    EXPECT_EQ(SCHEDULE_WAITING_FOR_DEPLOY, ris->getScheduleState());
    EXPECT_TRUE(info("Kel DateTime [not a time] is not valid at this moment."));
}

TEST_F(ScheduleExecutorTest, WithoutTheProcessorsTimeNothingArrivesOrPasses)
{
    for (int from : {4, 5, 6}) {
        SCOPED_TRACE(from);
        Start s;
        s.from = from;
        // Two hours late would be a missed schedule if the clock could be read, so an unchanged
        // state shows that no time was assumed in its place.
        s.secondsAhead = -7200;
        s.requestStatus = "Staged";
        CScheduleCommandExecutor& e = prepare(s);
        // Must follow prepare(), which writes a valid clock itself.
        setClock("");
        EXPECT_EQ(RC_FAILURE, e.execute());
        EXPECT_EQ(from, ris->getScheduleState());
        EXPECT_TRUE(order.isEmpty());
        EXPECT_TRUE(info("Kel DateTime [] is not valid at this moment."));
    }
}

TEST_F(ScheduleExecutorTest, TheOnDemandTestReadsTheConsolesInstallStateAndBaseline)
{
    // "staged" counts as an on-demand run while "Staged" does not, so the state is matched by
    // exact case. Another baseline counts together with "Staged" but not with "Pending". An empty
    // or absent state counts as well.
    struct Case {
        const char* state;  // nullptr: no "InstallState" record
        const char* baseline;
        bool executed;
    } cases[] = {
        {"Installing", kBaseline, true},
        {"staged", kBaseline, true},
        {"Staged", kBaseline, false},
        {"Scheduled", kBaseline, false},
        {"Staging", kBaseline, false},
        {"StageFailed", kBaseline, false},
        {"Staged", "http://other.example/b.iso", true},
        {"Pending", "http://other.example/b.iso", false},
        {"", kBaseline, true},
        {nullptr, kBaseline, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state ? c.state : "(no record)");
        Start s;
        s.consoleBaseline = c.baseline;
        CScheduleCommandExecutor& e = prepare(s);
        // The missing record is made in two steps: the request is built with an empty state, and
        // the member is then taken out.
        QJsonObject console = consoleRequest(c.state ? c.state : "", {{"BaselineUri", c.baseline}});
        if (!c.state)
            console.remove("InstallState");
        seedConsole(console);
        // Drops what the interface may already have read of these settings, so the test sees the
        // document just written and not the one prepare() put there.
        ris->unInitialize(OS_SETTINGS_NS);
        EXPECT_EQ(c.executed, e.isOnDemandStageDeployExecuted());
    }
}

}  // namespace
