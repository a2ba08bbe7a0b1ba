// CScheduleCommandExecutor: the time rules against the processor's clock, the
// tests of the request and the console's settings, and one run of the
// schedule's state machine.
#include "src/queued/schedulecommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"
#include "intent/hintent.h"

#include <QDateTime>

#include <limits>

namespace {

// Moves a stored schedule forward by one step per call of execute, which picks the handler from
// the schedule state. That state is kept through risInterface and not in this object, so one
// schedule can span many runs. The time rules compare the schedule time with m_kelCurrentTime,
// which execute has to set before any of them is used. A schedule is due from its time until 15
// whole minutes later and counts as missed after that. The work itself is done by the held stage
// and deploy executors, whose return codes decide the next state.
const QString kStageImmediately = QStringLiteral("StageImmediately");
const QString kStageAndRetry = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");
const QString kMissedByModeText = QStringLiteral(
    "Unable to honor the schedule request, it can happen if service is not running or the mode is not "
    "AutoDeploy/AutoDeployReboot at the schedule time.");

// A held executor's refusal that the schedule waits out.
bool refused(RetCode code)
{
    return code == RC_PUX_RUNNING_INSTANCE_FOUND || code == RC_COMMAND_NOT_ALLOWED;
}

QDateTime parsed(const QString& text)
{
    // Empty or malformed text gives an invalid QDateTime and no error, so callers have to test
    // isValid before they calculate with it.
    return QDateTime::fromString(text, Qt::ISODate);
}

}  // namespace

CScheduleCommandExecutor::CScheduleCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                                   QSharedPointer<CCommandExecutor> stageExecutor,
                                                   QSharedPointer<CCommandExecutor> deployExecutor,
                                                   bool offlineEnvironment)
    : CCommandExecutor(autoMode, silent, risInterface),
      m_stageExecutor(stageExecutor),
      m_deployExecutor(deployExecutor),
      m_offlineEnvironment(offlineEnvironment)
{
}

// Deploying makes sense while the request is still open; any other status means it has ended or is
// being handled, and the waiting handlers then give up.
bool CScheduleCommandExecutor::isCommandAllowed()
{
    // Logged as it stands in "Settings".
    const QString status = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    if (isAnyOf(parseRequestState(status), {RequestState::Pending, RequestState::Scheduled, RequestState::Staged}))
        return true;
    OXU_LOG(LOG_INFO, QStringLiteral("Command is not allowed when the request status is %1.").arg(status));
    return false;
}

// Positive before the schedule time, negative after it: a schedule for 10:00 at 10:20 is -1200
// seconds, so -20. A false return means the processor's clock was unreadable and minutesLeft is
// untouched; the callers then neither start nor expire the schedule.
bool CScheduleCommandExecutor::canWeGetMinutesLeft(int& minutesLeft)
{
    const QDateTime at = parsed(risInterface.getScheduleTime());
    const QDateTime now = parsed(m_kelCurrentTime);
    if (!now.isValid()) {
        OXU_LOG(LOG_INFO, QStringLiteral("Kel DateTime [%1] is not valid at this moment.").arg(m_kelCurrentTime));
        return false;
    }
    // An unreadable schedule time counts as due now. The pending handler therefore checks the time
    // itself before it relies on these minutes.
    if (!at.isValid()) {
        minutesLeft = 0;
        return true;
    }
    // Division truncates toward zero: 59 seconds either side is 0 minutes.
    // Dates centuries apart would not fit an int.
    const qint64 minutes = now.secsTo(at) / 60;
    minutesLeft = static_cast<int>(qBound<qint64>(std::numeric_limits<int>::min(), minutes,
                                                  std::numeric_limits<int>::max()));
    return true;
}

// Begins exactly where isScheduleTimeArrived ends. Because seconds are cut off, 15 minutes 59
// seconds late is still -15 and due, and 16 minutes late is -16 and passed. The two limits must be
// changed together, or a gap or an overlap appears.
bool CScheduleCommandExecutor::isScheduleTimePassed()
{
    int minutes = 0;
    if (!canWeGetMinutesLeft(minutes) || minutes > -16)
        return false;
    // Widened before the sign is changed, since the smallest int has no positive counterpart.
    OXU_LOG(LOG_INFO, QStringLiteral("Scheduled time passed by %1 minutes.").arg(-static_cast<qint64>(minutes)));
    return true;
}

// True for -15 to 0 minutes. Up to 59 seconds early already reads as 0, so a run just before the
// time starts the work. False can mean early, late or no clock, which checkWhileWaiting sorts out.
bool CScheduleCommandExecutor::isScheduleTimeArrived()
{
    int minutes = 0;
    if (!canWeGetMinutesLeft(minutes))
        return false;
    if (minutes > 0) {
        OXU_LOG(LOG_INFO, QStringLiteral("Waiting .... %1 minutes left for schedule time.").arg(minutes));
        return false;
    }
    if (minutes < -15)
        return false;
    OXU_LOG(LOG_INFO,
            QStringLiteral("Schedule time arrived with %1 minutes difference in scheduled time.").arg(minutes));
    return true;
}

bool CScheduleCommandExecutor::ifCurrentModeSupportsSchedule()
{
    const QString mode = risInterface.getString(ZQTOOLS_NS, QStringLiteral("Mode"));
    return sameText(mode, QStringLiteral("autodeploy")) || sameText(mode, QStringLiteral("autodeployreboot"));
}

// Compares the baseline in the tool's own settings with the one in the console's settings; a
// difference is taken as the trace of an on-demand command.
bool CScheduleCommandExecutor::isBaselineChangedByOnDemandCommand()
{
    QString own = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"));
    bool ok = false;
    QString console = risInterface.getOperatingSystemSettingsNS().gs(QStringLiteral("BaselineUri"), ok);
    if (sameText(own, console))
        return false;
    // Masked after the comparison, so that addresses differing just in their credentials still
    // count as different. These are local copies; the stored settings keep their values.
    CGlobal::maskUsernameAndPassword(console);
    CGlobal::maskUsernameAndPassword(own);
    OXU_LOG(LOG_INFO, QStringLiteral("Baseline URI has been changed from %1 to %2 in onDemand command/mode.")
                          .arg(console, own));
    return true;
}

// True means the schedule has been overtaken and should be dropped. A missing "InstallState"
// counts as overtaken, and "Pending" does not, whatever the baseline. With the same baseline, the
// scheduled and staging states leave the schedule alive and other states end it.
bool CScheduleCommandExecutor::isOnDemandStageDeployExecuted()
{
    const COperatingSystemSettingsNS console = risInterface.getOperatingSystemSettingsNS();
    bool ok = false;
    const QSharedPointer<CHIntent> installState = console.gh(QStringLiteral("InstallState"), ok);
    if (!ok || !installState)
        return true;
    // Read as written: a word in another case is none of these.
    const ConsoleState state = parseConsoleState(installState->gs(QStringLiteral("State"), ok), Qt::CaseSensitive);
    if (state == ConsoleState::Pending)
        return false;
    if (isBaselineChangedByOnDemandCommand())
        return true;
    return !isAnyOf(state, {ConsoleState::Scheduled, ConsoleState::Staged, ConsoleState::Staging,
                            ConsoleState::StageFailed});
}

// Sets the schedule state together with the request status, so that the two records tell the same
// story after a failure.
int CScheduleCommandExecutor::setStatusAndMessageIDAndAdditionalMessageIds(RequestState status, ScheduleState state,
                                                                         RetCode code, QList<RetCode> codes,
                                                                         QList<QStringList> args)
{
    risInterface.setScheduleState(state);
    return setStatusAndMessageID(status, code, codes, false, QStringList(), args, QString());
}

// Ends the schedule as a failed request. The code serves both as the result and as the single
// additional message; args fill in that message, for example the schedule time that couldn't be
// read.
void CScheduleCommandExecutor::reportFailure(RetCode code, QList<QStringList> args)
{
    setStatusAndMessageIDAndAdditionalMessageIds(RequestState::ScheduleFailed, SCHEDULE_COULD_NOT_HONOR, code,
                                                 {code}, args);
}

// Ends the schedule without setting a request status here, unlike reportFailure. It is used where
// an on-demand command or the present status already accounts for the request.
void CScheduleCommandExecutor::giveUp()
{
    risInterface.setScheduleState(SCHEDULE_COULD_NOT_HONOR);
    setAdditionalMessageID({RC_SCHEDULE_MISSED});
}

RetCode CScheduleCommandExecutor::stage()
{
    OXU_LOG(LOG_INFO, QStringLiteral("Performing schedule stage."));
    const RetCode result = static_cast<RetCode>(m_stageExecutor->execute());
    OXU_LOG(LOG_INFO,
            QStringLiteral("Schedule stage completed with return code : %1.").arg(convertRetCodeToMessageID(result)));
    return result;
}

RetCode CScheduleCommandExecutor::deploy()
{
    OXU_LOG(LOG_INFO, QStringLiteral("Performing schedule deploy."));
    const RetCode result = static_cast<RetCode>(m_deployExecutor->execute());
    OXU_LOG(LOG_INFO,
            QStringLiteral("Schedule deploy completed with return code %1.").arg(convertRetCodeToMessageID(result)));
    return result;
}

// During a self update the state stays at the deploy-in-progress value the caller set before
// deploying. A later execute finds that state and finishes the deploy once the self update has
// completed.
void CScheduleCommandExecutor::afterScheduledDeploy()
{
    if (risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"))) {
        OXU_LOG(LOG_INFO, QStringLiteral("This is self update case, deploy is in progress."));
        return;
    }
    risInterface.setScheduleState(SCHEDULE_COMPLETED);
}

// Called when the time has not arrived, which includes being too late. An overtaken schedule is
// dropped first, then a missed one is reported; if neither holds, no state changes and the next
// run asks again.
void CScheduleCommandExecutor::checkWhileWaiting()
{
    if (isOnDemandStageDeployExecuted()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to honor the schedule request as onDemand stage/deploy was executed."));
        giveUp();
    } else if (isScheduleTimePassed()) {
        OXU_LOG(LOG_ERROR, kMissedByModeText);
        reportFailure(RC_SCHEDULE_MISSED);
    }
}

// First handling of a new schedule: refuses an unreadable or missed time, then either waits to do
// everything at the schedule time or stages at once, depending on the option.
RetCode CScheduleCommandExecutor::checkAndExecSchedulePending()
{
    // Stays the return value when neither stage nor deploy runs, so RC_FAILURE here also covers a
    // schedule that is merely waiting.
    RetCode result = RC_FAILURE;
    const QString time = risInterface.getScheduleTime();
    if (!parsed(time).isValid()) {
        OXU_LOG(LOG_INFO, QStringLiteral("Schedule time is not valid, can not accept the request."));
        risInterface.setScheduleState(SCHEDULE_IDLE);
        reportFailure(RC_INVALID_SCHEDULE_TIME, {QStringList{time}});
        return result;
    }
    const QString option = risInterface.getScheduleOption();
    if (isScheduleTimePassed()) {
        reportFailure(RC_SCHEDULE_MISSED);
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to honor the schedule request, it can happen if schedule time "
                                          "selected is already passed."));
        return result;
    }

    // Any option other than the two staging ones leaves all work to the schedule time. The waiting
    // state is stored first, so if the time hasn't come, the next run goes to
    // checkAndExecStageDeployPending.
    if (!sameText(option, kStageImmediately) && !sameText(option, kStageAndRetry)) {
        risInterface.setScheduleState(SCHEDULE_WAITING_FOR_STAGE_AND_DEPLOY);
        if (isScheduleTimeArrived()) {
            risInterface.setScheduleState(SCHEDULE_DEPLOY_IN_PROGRESS);
            result = deploy();
            afterScheduledDeploy();
        }
        return result;
    }

    result = stage();
    // A refusal is not a failed stage: this branch sets no schedule state and reports nothing, so
    // a schedule still pending comes back here on the next run.
    if (refused(result)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Deploy not permitted at this moment."));
    } else if (result == RC_SUCCESS) {
        // The stage already brought the request to its end, so there is nothing to deploy and the
        // schedule is closed.
        if (risInterface.requestState() == RequestState::Activated) {
            risInterface.setScheduleState(SCHEDULE_COMPLETED);
            return result;
        }
        // The stage may have taken hours: the time is judged anew.
        m_kelCurrentTime = risInterface.getKelCurrentTime();
        int minutes = 0;
        // No lower limit applies here, unlike in isScheduleTimeArrived. If a stage for a 10:00
        // schedule ends at 10:40, the minutes are -40 and the deploy still runs, as the delay came
        // from the stage. With time left, or without a readable clock, the schedule waits.
        if (canWeGetMinutesLeft(minutes) && minutes <= 0) {
            risInterface.setScheduleState(SCHEDULE_DEPLOY_IN_PROGRESS);
            result = deploy();
            afterScheduledDeploy();
        } else {
            risInterface.setScheduleState(SCHEDULE_WAITING_FOR_DEPLOY);
        }
    } else if (sameText(option, kStageImmediately)) {
        // This option has one attempt at staging, so its failure ends the schedule with the
        // stage's own code.
        reportFailure(result);
        OXU_LOG(LOG_INFO, QStringLiteral("Could not honor the schedule as schedule stage failed."));
    } else {
        // The second chance comes at the deploy time, when checkAndExecStageDeployPending runs the
        // deploy executor; the stage executor is not called again.
        risInterface.setScheduleState(SCHEDULE_WAITING_FOR_RETRY_STAGE_AND_DEPLOY);
    }
    return result;
}

// Serves the schedules that have nothing staged yet, whether by option or after a failed stage,
// and hands the whole job to the deploy executor once the time has come.
RetCode CScheduleCommandExecutor::checkAndExecStageDeployPending()
{
    if (!isScheduleTimeArrived()) {
        checkWhileWaiting();
        return RC_FAILURE;
    }
    if (!isCommandAllowed()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to honor the schedule request as deploy not allowed in the state %1")
                               .arg(risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"))));
        giveUp();
        return RC_FAILURE;
    }
    // Stored before the deploy starts, so a run that begins after an interruption sees a deploy in
    // progress and does not treat the schedule as waiting.
    risInterface.setScheduleState(SCHEDULE_DEPLOY_IN_PROGRESS);
    const RetCode result = deploy();
    if (refused(result)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Stage/Deploy not permitted at this moment."));
        // Back to waiting, so the next run tries again while the schedule is due. If refusals last
        // until 16 minutes after the time, checkWhileWaiting reports the schedule as missed.
        risInterface.setScheduleState(SCHEDULE_WAITING_FOR_STAGE_AND_DEPLOY);
    } else {
        afterScheduledDeploy();
    }
    return result;
}

// Serves schedules whose stage succeeded. It differs from checkAndExecStageDeployPending in also
// testing the baseline before deploying, because what was staged belongs to the baseline of that
// moment.
RetCode CScheduleCommandExecutor::checkAndExecDeployPending()
{
    if (!isScheduleTimeArrived()) {
        checkWhileWaiting();
        return RC_FAILURE;
    }
    if (!isCommandAllowed()) {
        giveUp();
        return RC_FAILURE;
    }
    // A request from the console skips the baseline test, so a differing address doesn't stop it.
    const bool fromConsole =
        sameText(risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor")), QStringLiteral("ZQSkyloom"));
    if (!fromConsole && isBaselineChangedByOnDemandCommand()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to honor the schedule request, baseline URI has been changed."));
        risInterface.setScheduleState(SCHEDULE_COULD_NOT_HONOR);
        reportFailure(RC_SCHEDULE_MISSED);
        return RC_FAILURE;
    }
    risInterface.setScheduleState(SCHEDULE_DEPLOY_IN_PROGRESS);
    const RetCode result = deploy();
    if (refused(result)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Deploy not permitted at this moment."));
        // Returns to the state this handler is called for, so the staged content is kept for the
        // next try and isn't staged again.
        risInterface.setScheduleState(SCHEDULE_WAITING_FOR_DEPLOY);
    } else {
        afterScheduledDeploy();
    }
    return result;
}

int CScheduleCommandExecutor::execute()
{
    // Read once so that all time rules in this run judge the same moment; the pending handler
    // refreshes it after a stage.
    m_kelCurrentTime = risInterface.getKelCurrentTime();
    const int state = risInterface.getScheduleState();
    OXU_LOG(LOG_INFO, QStringLiteral("Schedule current State = %1.").arg(CRISInterface::getScheduleStateString(state)));
    // The schedule record is read from the settings' cache: load it first.
    risInterface.initialize(ZQTOOLS_SETTINGS_NS);
    OXU_LOG(LOG_INFO, QStringLiteral("Schedule Option = %1.").arg(risInterface.getScheduleOption()));
    const RequestState requestStatus = risInterface.requestState();
    const QString selfUpdateStatus = risInterface.getString(ZQTOOLS_NS, QStringLiteral("SelfUpdateStatus"));

    // Comes before the state is looked at, so no handler runs in another mode. Until the time has
    // passed, only a message is set and the schedule state is left alone, so switching back to a
    // supported mode in time still lets it run.
    if (!ifCurrentModeSupportsSchedule()) {
        if (isScheduleTimePassed()) {
            reportFailure(RC_SCHEDULE_MISSED);
            OXU_LOG(LOG_ERROR, kMissedByModeText);
        } else {
            setAdditionalMessageID({RC_UNSUPPORTED_MODE_FOR_SCHEDULE});
            OXU_LOG(LOG_INFO, QStringLiteral("Cannot process schedule request at this moment as the current mode is "
                                             "not supported for schedule."));
        }
        return 0;
    }

    switch (state) {
    case SCHEDULE_PENDING:
        return checkAndExecSchedulePending();
    case SCHEDULE_WAITING_FOR_STAGE_AND_DEPLOY:
    // Both waiting states share a handler, which is why a refused retry can be stored under the
    // plain waiting state without changing what happens next.
    case SCHEDULE_WAITING_FOR_RETRY_STAGE_AND_DEPLOY:
        return checkAndExecStageDeployPending();
    case SCHEDULE_WAITING_FOR_DEPLOY:
        return checkAndExecDeployPending();
    case SCHEDULE_DEPLOY_IN_PROGRESS:
        // Both conditions are needed: the self update must be over and the request still staged,
        // which means the real deploy is outstanding. Otherwise the running deploy is left alone.
        if (sameText(selfUpdateStatus, QStringLiteral("Completed")) && requestStatus == RequestState::Staged) {
            OXU_LOG(LOG_INFO, QStringLiteral("Self update completed."));
            const RetCode result = deploy();
            // Set directly and not through afterScheduledDeploy, which would leave the state in
            // progress if "IsSelfUpdate" were still true.
            risInterface.setScheduleState(SCHEDULE_COMPLETED);
            return result;
        }
        OXU_LOG(LOG_INFO, QStringLiteral("Scheduled deploy in progress."));
        return 0;
    // Completed, idle and given-up schedules end here, so calling execute again for them changes
    // no schedule state.
    default:
        OXU_LOG(LOG_INFO, QStringLiteral("Nothing to do... Schedule request completed or discarded."));
        return 0;
    }
}
