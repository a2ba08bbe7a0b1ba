// CRISInterface: the schedule state of a console request with a schedule,
// derived whenever the intake copies the console's request, mirrored into
// "ScheduleStatus" of the "Schedule" record of "Settings"; also the
// processor's current time and the "LastOperationTime" stamp.
#include "src/namespaces/risinterface.h"

#include "common/src/constants.h"
#include "common/src/hostsettings.h"
#include "common/src/textcompare.h"
#include "src/namespaces/risinterface_p.h"
#include "src/ris/risadapter.h"

#include <QDateTime>


namespace {

// Keeps the schedule state of the console's request and turns it into the words stored in the
// settings. setScheduleInfo collects the schedule, message ids and mode from the console record,
// decideScheduleState picks the next state from them, and setScheduleState keeps it in
// m_scheduleState and mirrors it to the stored record. The status word is derived from
// m_scheduleState, so the state has to be set before a record is filled. For an automatically
// staged request the decision also asks the processor for its time, which can block through the
// retries of getKelCurrentTime.
const QString kStageImmediately = QStringLiteral("StageImmediately");
const QString kStageAndRetry = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");
const QString kStageAlongWithDeploy = QStringLiteral("StageAlongWithDeploy");

QString fullMessageId(RetCode code)
{
    // The lookup's own result is not checked; a code for which it fills in nothing yields an empty
    // id.
    QString id;
    CGlobal::getRedfishMessageID(code, id);
    return id;
}

}  // namespace

// The detailed name, used for the log; the stored record gets the coarser word of
// getScheduleStatus. Values without a case read as "Idle".
QString CRISInterface::getScheduleStateString(int state)
{
    switch (state) {
    case SCHEDULE_PENDING: return QStringLiteral("Pending");
    case SCHEDULE_COULD_NOT_HONOR: return QStringLiteral("CouldNotHonor");
    case SCHEDULE_WAITING_FOR_STAGE_AND_DEPLOY: return QStringLiteral("WaitingForStageAndDeploy");
    case SCHEDULE_WAITING_FOR_RETRY_STAGE_AND_DEPLOY: return QStringLiteral("WaitingForRetryStageAndDeploy");
    case SCHEDULE_WAITING_FOR_DEPLOY: return QStringLiteral("WaitingForDeploy");
    case SCHEDULE_DEPLOY_IN_PROGRESS: return QStringLiteral("ScheduleDeployInProgress");
    case SCHEDULE_COMPLETED: return QStringLiteral("Completed");
    default: return QStringLiteral("Idle");
    }
}

// Folds the states into the few words written to ScheduleStatus: the four states that still wait
// for something all read "Waiting", so the exact state cannot be recovered from the record.
QString CRISInterface::getScheduleStatus() const
{
    switch (m_scheduleState) {
    case SCHEDULE_PENDING:
    case SCHEDULE_WAITING_FOR_STAGE_AND_DEPLOY:
    case SCHEDULE_WAITING_FOR_RETRY_STAGE_AND_DEPLOY:
    case SCHEDULE_WAITING_FOR_DEPLOY: return QStringLiteral("Waiting");
    case SCHEDULE_COULD_NOT_HONOR: return QStringLiteral("Missed");
    case SCHEDULE_DEPLOY_IN_PROGRESS: return QStringLiteral("In Progress");
    case SCHEDULE_COMPLETED: return QStringLiteral("Completed");
    default: return QStringLiteral("Idle");
    }
}

// True while a scheduled request is still waiting or deploying. The range test depends on the
// numeric order of the SCHEDULE_ constants: a new one placed between these bounds counts as live
// unless it is excluded like SCHEDULE_COULD_NOT_HONOR.
bool CRISInterface::isScheduleRequest() const
{
    return m_scheduleState >= SCHEDULE_PENDING && m_scheduleState <= SCHEDULE_DEPLOY_IN_PROGRESS
        && m_scheduleState != SCHEDULE_COULD_NOT_HONOR;
}

void CRISInterface::setScheduleState(int state)
{
    RILOG(LOG_INFO, QStringLiteral("Setting Schedule state = %1.").arg(getScheduleStateString(state)));
    // Set before the record is fetched: getScheduleStatus reads this member, and the new state
    // holds even when there is no Schedule record or the write fails.
    m_scheduleState = state;
    const QSharedPointer<CHIntent> schedule = getHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("Schedule"));
    if (!schedule) {
        RILOG(LOG_INFO,
              QStringLiteral("Schedule is null in OXU settings unable to set status = %1.").arg(getScheduleStatus()));
        return;
    }
    schedule->amm(QStringLiteral("ScheduleStatus"), getScheduleStatus());
    const RetCode r = setHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("Schedule"), schedule);
    RILOG_VTL(LOG_INFO, 7, QStringLiteral("Schedule status set = %1. retCode=%2").arg(getScheduleStatus()).arg(r));
}

QString CRISInterface::getScheduleOption()
{
    bool ok = false;
    const QSharedPointer<CHIntent> schedule = m_zqToolsSettingsNS.gh(QStringLiteral("Schedule"), ok);
    const QString option = ok && schedule ? schedule->gs(QStringLiteral("ScheduleOptions"), ok) : QString();
    // A missing record, a missing option and an empty one all mean stage at once and retry at
    // deploy time.
    return option.isEmpty() ? kStageAndRetry : option;
}

// Returns the stored text unparsed, and an empty string when the schedule or its time is missing.
QString CRISInterface::getScheduleTime()
{
    bool ok = false;
    const QSharedPointer<CHIntent> schedule = m_zqToolsSettingsNS.gh(QStringLiteral("Schedule"), ok);
    if (!ok || !schedule)
        return QString();
    const QString time = schedule->gs(QStringLiteral("DateTime"), ok);
    return ok ? time : QString();
}

// Null records, unreadable ids and empty ids are skipped. The ten records SetAdditionalMessageID
// writes, one id and nine empty fillers, thus give a list of one.
QStringList CRISInterface::getAddMsgIDStrList(QList<QSharedPointer<CHIntent> > records)
{
    QStringList ids;
    for (const QSharedPointer<CHIntent>& r : records) {
        bool ok = false;
        // A null record leaves ok false, which is what drops it below.
        const QString id = r ? r->gs(QStringLiteral("MessageID"), ok) : QString();
        if (ok && !id.isEmpty())
            ids.append(id);
    }
    return ids;
}

// Updates m_scheduleState and fills the caller's record, which the caller has to store. The state
// is settled first because ScheduleStatus is taken from it at the end.
void CRISInterface::setScheduleInfo(ConsoleState consoleState, COperatingSystemSettingsNS& console,
                                    QSharedPointer<CHIntent>& schedule)
{
    bool ok = false;
    QStringList messageIds;
    QString viaMode;
    QString stateText;
    const QSharedPointer<CHIntent> installState = console.gh(QStringLiteral("InstallState"), ok);
    if (ok && installState) {
        messageIds = getAddMsgIDStrList(installState->ghl(QStringLiteral("AdditionalMessageIDs"), ok));
        viaMode = installState->gs(QStringLiteral("InstallOrStageOccurredViaMode"), ok);
        // Read for a word outside the console's set only.
        if (consoleState == ConsoleState::Unknown)
            stateText = installState->gs(QStringLiteral("State"), ok);
    }

    QString dateTime;
    QString option;
    const QSharedPointer<CHIntent> requested = console.gh(QStringLiteral("InstallSchedule"), ok);
    // Presence of DateTime alone makes a request scheduled; an empty or malformed time still goes
    // on to the decision.
    if (!ok || !requested || !requested->hasMember(QStringLiteral("DateTime"))) {
        // Assigned directly, not through setScheduleState, so the stored record is not written
        // here. The idle status reaches it with the record the caller stores.
        m_scheduleState = SCHEDULE_IDLE;
        RILOG(LOG_INFO, QStringLiteral("Schedule State reset to  Idle"));
    } else {
        dateTime = requested->gs(QStringLiteral("DateTime"), ok);
        option = requested->gs(QStringLiteral("ScheduleOptions"), ok);
        RILOG(LOG_INFO, QStringLiteral("Schedule info available with Datetime=%1 and ScheduleOption=%2.")
                            .arg(dateTime, option));
        const int next = decideScheduleState(consoleState, stateText, option, dateTime, messageIds, viaMode);
        // After 0 the earlier state stays, and its word is what goes into ScheduleStatus below.
        if (next != 0)
            setScheduleState(next);
    }

    schedule->amm(QStringLiteral("DateTime"), dateTime);
    schedule->amm(QStringLiteral("ScheduleOptions"), option);
    schedule->amm(QStringLiteral("ScheduleType"), QString());
    schedule->amm(QStringLiteral("Recurrence"), 1);
    schedule->amm(QStringLiteral("ScheduledDelayedDateTime"), QString());
    schedule->amm(QStringLiteral("ScheduleStatus"), getScheduleStatus());
}

// The state a console request with a schedule moves to; 0 leaves it as it is.
// The console's state may be the program's word written back; of those only
// "ActivateFailed" is outside the console's set, and it counts with the ended
// states (unknownText is read for Unknown only).
int CRISInterface::decideScheduleState(ConsoleState consoleState, const QString& unknownText, const QString& option,
                                       const QString& dateTime, const QStringList& messageIds, const QString& viaMode)
{
    // viaMode holds the id of the mode that last staged or deployed, so at most the matching one
    // of these two is expected to be true for a request.
    const bool autoStaged = sameText(viaMode, convertRetCodeToMessageID(RC_STAGED_IN_AUTO_MODE));
    const bool autoDeployed = sameText(viaMode, convertRetCodeToMessageID(RC_DEPLOYED_IN_AUTO_MODE));
    const bool missed = containsText(messageIds, fullMessageId(RC_SCHEDULE_MISSED));
    const bool retry = containsText(messageIds, fullMessageId(RC_RETRY_STAGE_AT_SCHEDULE_TIME));
    const bool alongWithDeploy = sameText(option, kStageAlongWithDeploy);
    // A lambda, so that IsSelfUpdate is read only in the branches that need it, and not at all
    // when the deploy was automatic.
    auto deployedOrSelfUpdate = [&] {
        return autoDeployed || getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    };

    if (consoleState == ConsoleState::Pending)
        return alongWithDeploy ? SCHEDULE_WAITING_FOR_STAGE_AND_DEPLOY : SCHEDULE_PENDING;
    if (isAnyOf(consoleState, {ConsoleState::Staging, ConsoleState::Staged})) {
        // Staging not done by auto mode leaves the deploy time ahead, so no clock is needed and
        // the state is a waiting one.
        if (!autoStaged)
            return alongWithDeploy ? SCHEDULE_WAITING_FOR_STAGE_AND_DEPLOY : SCHEDULE_WAITING_FOR_DEPLOY;
        // The processor's clock counts, whatever the option.
        const QDateTime now = QDateTime::fromString(getKelCurrentTime(), Qt::ISODate);
        const QDateTime at = QDateTime::fromString(dateTime, Qt::ISODate);
        // Whole minutes, with the fraction cut toward zero: 30 seconds past the time gives 0 and
        // still waits, 90 seconds past gives -1 and counts as due. An unreadable time on either
        // side gives 0 and so is not due.
        const qint64 minutesLeft = now.isValid() && at.isValid() ? now.secsTo(at) / 60 : 0;
        if (alongWithDeploy || (sameText(option, kStageAndRetry) && minutesLeft < 0))
            return SCHEDULE_DEPLOY_IN_PROGRESS;
        return SCHEDULE_WAITING_FOR_DEPLOY;
    }
    if (consoleState == ConsoleState::StageFailed) {
        // A stage failure outside auto mode says nothing about the schedule, so the state is kept.
        if (!autoStaged)
            return 0;
        // With StageImmediately a failed automatic stage means the schedule could not be honoured;
        // with any other option it ends as completed.
        return sameText(option, kStageImmediately) ? SCHEDULE_COULD_NOT_HONOR : SCHEDULE_COMPLETED;
    }
    if (consoleState == ConsoleState::Scheduled) {
        // Missed is tested before retry, so a request carrying both ids ends as could-not-honor.
        if (missed)
            return SCHEDULE_COULD_NOT_HONOR;
        return retry ? SCHEDULE_WAITING_FOR_RETRY_STAGE_AND_DEPLOY : SCHEDULE_WAITING_FOR_DEPLOY;
    }
    if (consoleState == ConsoleState::Installing)
        return deployedOrSelfUpdate() ? SCHEDULE_DEPLOY_IN_PROGRESS : 0;
    const bool activateFailed =
        consoleState == ConsoleState::Unknown && parseRequestState(unknownText) == RequestState::ActivateFailed;
    if (activateFailed || isAnyOf(consoleState, {ConsoleState::InstallFailed, ConsoleState::InstalledPendingReboot,
                                                 ConsoleState::Activating, ConsoleState::Activated})) {
        // The order matters: a deploy that did happen outranks a missed or retry id still in the
        // list. Without any of the three, the end state belongs to an earlier run and the schedule
        // goes on waiting.
        if (deployedOrSelfUpdate())
            return SCHEDULE_COMPLETED;
        if (missed)
            return SCHEDULE_COULD_NOT_HONOR;
        if (retry)
            return SCHEDULE_WAITING_FOR_RETRY_STAGE_AND_DEPLOY;
        return alongWithDeploy ? SCHEDULE_WAITING_FOR_STAGE_AND_DEPLOY : SCHEDULE_WAITING_FOR_DEPLOY;
    }
    if (consoleState == ConsoleState::ScheduleFailed)
        return SCHEDULE_COULD_NOT_HONOR;
    // Reached by the states without a rule above, such as an unrecognised word other than the
    // failed activation.
    return SCHEDULE_IDLE;
}

// Makes up to three attempts with a pause after the first two, blocking the calling thread
// meanwhile. It returns an empty string if all fail, which decideScheduleState treats as time not
// yet due.
QString CRISInterface::getKelCurrentTime()
{
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const QString now = m_risAdapter->getKelTime();
        if (!now.isEmpty()) {
            RILOG(LOG_INFO,
                  QStringLiteral("Successfully retrieved the Kel DateTime, Current Kel DateTime = %1.").arg(now));
            return now;
        }
        // No pause after the last attempt, since nothing follows it.
        if (attempt == 3)
            break;
        const qint64 pause = CHostSettings::number(HostKey::NsKelTimeRetryPause);
        RILOG(LOG_INFO, QStringLiteral("Try # %1 was unsuccessful to get the current Kel DateTime, will retry after "
                                       "%2 seconds again.")
                            .arg(attempt)
                            .arg(pause / 1000));
        CGlobal::sleep(static_cast<int>(pause));
    }
    RILOG(LOG_ERROR, QStringLiteral("Try # %1 was unsuccessful to get the current Kel DateTime, unable get the "
                                    "current Kel DateTime after 3 attempts.")
                         .arg(3));
    return QString();
}

void CRISInterface::setLastOperationTime()
{
    RILOG(LOG_INFO, QStringLiteral("Setting Last Operation Time"));
    // The stamp comes from the host's clock in UTC, unlike the schedule decision, which uses the
    // processor's time. A failed write is only logged.
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    if (setString(ZQTOOLS_NS, QStringLiteral("LastOperationTime"), now) == RC_OK)
        RILOG(LOG_INFO, QStringLiteral("Last Operation Time is set to %1").arg(now));
    else
        RILOG(LOG_WARN, QStringLiteral("Setting Last Operation Time is failed"));
}
