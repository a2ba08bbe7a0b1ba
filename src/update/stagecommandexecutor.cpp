// CStageCommandExecutor: construction, the admission test and the frame of
// execute().
#include "src/update/stagecommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/queuewalklock.h"
#include "common/src/stagingfolder.h"
#include "common/src/textcompare.h"
#include "intent/hintent.h"
#include "src/engine/enginechecks.h"
#include "src/engine/enginerecord.h"
#include "src/engine/gatherlogs.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"
#include "src/update/stagecommandexecutor_p.h"
#include "src/verify/securityutility.h"

#include <QFileInfo>

// Runs one stage request from the admission test to its reported end. execute() takes the queue
// hold and passes a single Run through prelude(), mountBundle(), prepareEngine() and
// selectAndAnalyse(); the first step that returns anything but 0 ends the chain and gives the run
// its result. The bundle is released whenever the mount succeeded, and endOfRun() gathers logs
// whichever step ended the chain. Failures go through fail(), which writes "StageFailed" and hands
// back the value the phase returns.
CStageCommandExecutor::CStageCommandExecutor(bool autoMode, bool silent, CRISAdapter& risAdapter,
                                             CRISInterface& risInterface,
                                             QSharedPointer<CCommandExecutor> clearStagingExecutor,
                                             QSharedPointer<CSecurityUtility> securityUtility,
                                             bool offlineEnvironment, bool kelQueuedMode)
    : CCommandExecutor(autoMode, silent, risInterface),
      risAdapter(risAdapter),
      offlineEnvironment(offlineEnvironment),
      kelQueuedMode(kelQueuedMode),
      clearStagingExecutor(clearStagingExecutor),
      securityUtility(securityUtility)
{
}

CStageCommandExecutor::~CStageCommandExecutor() = default;

// Tests the mode against the environment, then the request's state, then a running engine, and
// prints a message for the first test that refuses. The bool does not carry the reason, so
// execute() asks about the engine again to pick its return code.
bool CStageCommandExecutor::isCommandAllowed()
{
    // The raw word for the refusal message, the value for the decision.
    QString stateText;
    const RequestState state = risInterface.requestState(stateText);
    const QString mode = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("OperationMode"));
    // Both sides have to agree. An offline environment needs the mode "Offline"; an online one
    // refuses that word and accepts whatever else the setting holds, an empty value included.
    if (offlineEnvironment) {
        if (!sameText(mode, "Offline")) {
            printUserMessage(
                QStringLiteral("Mode is recognised as Online but Environment is Offline. Command will not proceed"),
                true, true, MSG_ERROR, 0);
            return false;
        }
        OXU_LOG(LOG_INFO, QStringLiteral("Stage Command, Mode is recognised as Offline"));
    } else if (sameText(mode, "Offline")) {
        printUserMessage(
            QStringLiteral("Mode is recognised as Offline, but the Environment is Online. Command will not proceed"),
            true, true, MSG_ERROR, 0);
        return false;
    }
    // "Staged" is accepted, so a staged request can be staged again. "Staging" is not, so a
    // request left there by an interrupted run is refused until its state has been changed.
    if (!isAnyOf(state, {RequestState::Pending, RequestState::Staged, RequestState::Scheduled})) {
        printUserMessage(QStringLiteral("Current deploy status is %1. Staging not allowed").arg(stateText), true, true,
                         MSG_INFO, 0);
        return false;
    }
    if (isOurEngineRunning(risInterface)) {
        printUserMessage(QStringLiteral("An instance of PUX is already running. Staging not allowed"), true, true,
                         MSG_INFO, 0);
        return false;
    }
    return true;
}

// Kel queued mode is settled first, before the admission test. In the ordinary road the test comes
// before the hold and the run record, so a refused request leaves the staging folder as it was.
int CStageCommandExecutor::execute()
{
    // The stage clears the staging folder and fills it: under the queue hold,
    // taken before anything is written, so a stage beside a walk changes
    // nothing. A stage run inside a deploy runs under the deploy's hold.
    CQueueWalkLock stagingHold;
    // This mode clears the folder and stops. prelude() is not entered, so "Staging" is not written
    // on this road, and the caller gets RC_FAILURE whether or not the clearing worked.
    if (kelQueuedMode) {
        if (!stagingaccess::holdForChange(stagingHold))
            return RC_FAILURE;
        if (clearStaging() != 0)
            printUserMessage(QStringLiteral("Failed to clear staging directory"), true, true, MSG_INFO, 0);
        printUserMessage(QStringLiteral("Kel queued updates mode is enabled, staging operation is not required"),
                         true, true, MSG_INFO, 0);
        return RC_FAILURE;
    }
    if (!isCommandAllowed()) {
        int refused = RC_COMMAND_NOT_ALLOWED;
        // A running engine gets its own return code, provided that the additional message ID could
        // be stored; if not, the result falls back to RC_FAILURE. A refusal for mode or state
        // alone keeps RC_COMMAND_NOT_ALLOWED.
        if (isOurEngineRunning(risInterface))
            refused = setAdditionalMessageID(QList<RetCode>{RC_PUX_RUNNING_INSTANCE_FOUND}) == 0
                          ? RC_PUX_RUNNING_INSTANCE_FOUND
                          : RC_FAILURE;
        if (CGlobal::gp_logger)
            CGlobal::gp_logger->postLogsToVTL();
        return refused;
    }
    // stagingHold is declared before the run record and the Run, so it is destroyed after them:
    // the hold still covers releaseBundle() and endOfRun() below.
    if (!stagingaccess::holdForChange(stagingHold))
        return RC_FAILURE;

    // From before "Staging" and the medium: a cut-off stage is known as ours at every step.
    const enginerecord::StageRun recorded;
    Run run;
    int result = prelude(run);
    if (result == 0) {
        result = mountBundle(run);
        if (result == 0) {
            result = prepareEngine(run);
            if (result == 0)
                result = selectAndAnalyse(run);
            // Called after a successful mount whatever the two later phases returned, and told
            // their result. A failed mount skips it.
            releaseBundle(run, result);
        }
    }
    // Reached after a failed prelude() too, so early failures also get their logs gathered and
    // posted. It returns nothing and cannot change the result.
    endOfRun(run);
    return result;
}

// Brings settings and folders to a known start, writes "Staging", then checks the bundle address.
// A failure before that write takes the request straight from its entry state to "StageFailed"; a
// bad address fails it from "Staging".
int CStageCommandExecutor::prelude(Run& run)
{
    // Only a notice: nothing is cancelled here and the stage goes on.
    if (!autoMode && risInterface.isScheduleRequest())
        printUserMessage(QStringLiteral("There is a schedule deploy pending. Schedule deploy will be ignored and "
                                        "OnDemand stage will start"),
                         true, true, MSG_INFO, 0);
    OXU_LOG(LOG_INFO, QStringLiteral("Clearing existing system inventory and deploy results in OXU namespace\n"));
    // The old inventory and message IDs go before the first step that can fail, so a run that
    // fails further down does not leave the previous run's results beside its own status.
    risInterface.clearZQToolsSystemInventoryNS();
    OXU_LOG(LOG_INFO, QStringLiteral("Clearing previous Additional Message ID's from OXU Settings \n"));
    risInterface.clearAdditionalMessageIDNS(false);

    const QSharedPointer<CHIntent> reboot = risInterface.getHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"));
    if (reboot) {
        bool ok = false;
        const QString action = reboot->gs(QStringLiteral("Action"), ok);
        // Case matters here: anything but the two exact words is normalised.
        if (action != QLatin1String("IfNeeded") && action != QLatin1String("No")) {
            // The three values are replaced together. An Action of "ifneeded" becomes "IfNeeded"
            // and the delay and message set with it are overwritten by 60 seconds and the standard
            // text, while "No" keeps its own delay and message.
            reboot->addModifyMember(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
            reboot->addModifyMember(QStringLiteral("DelaySeconds"), 60);
            reboot->addModifyMember(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
            risInterface.setHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"), reboot);
        }
    }

    // The namespace is validated for this requestor alone; for others the && skips the call.
    if (sameText(risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor")), "ZQSkyloom")
        && risInterface.validateYKNameSpace() != 0)
        return fail(RC_UNKNOWN_DATA_IN_ZQSERVER_SETTINGS,
                    QStringLiteral("OXU could not understand request received from ZQ Skyloom. Staging failed"));
    if (clearStaging() != 0)
        return fail(RC_CLEAR_STAGING_FAILED, QStringLiteral("Could not clear the staging directory. Staging failed"));

    const QString debugLogDir = CGlobal::g_tmpDir.canonicalPath() + QStringLiteral("/pux");
    STAGE_LOG7(LOG_INFO, QStringLiteral("PUX debugLogDir is %1").arg(debugLogDir));
    // Leftover engine logs are removed before the new run. A failure here, or in removing the
    // ZQPUX directory below, is logged and does not stop the stage.
    if (QFileInfo::exists(debugLogDir)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Removing PUX debugLogDir before the update"));
        if (CGlobal::removeFolder(debugLogDir))
            OXU_LOG(LOG_INFO, QStringLiteral("Successfully removed PUX debug log dir folder"));
        else
            OXU_LOG(LOG_WARN, QStringLiteral("Failed to remove PUX debug log dir folder"));
    }
    if (!CGlobal::removeZqpuxDir(autoMode))
        OXU_LOG(LOG_INFO, QStringLiteral("Failed to remove ZQPUX directory."));

    // The warning is silenced around this one call. The timer restarts just before "Staging" is
    // written, so the clearing above is not counted in its time.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    CGlobal::g_timer.restart();
    QT_WARNING_POP
    const int staging = setStatusAndMessageID(RequestState::Staging, RC_SUCCESS, QList<RetCode>{RC_SUCCESS});
    // Without a recorded "Staging" the run ends here and returns the write's own result. fail() is
    // deliberately not used: when the request was changed by someone else meanwhile, a
    // "StageFailed" would overwrite that change.
    if (staging != 0) {
        if (staging == RC_STATE_CHANGED_IN_SERVER_SETTINGS)
            printUserMessage(QStringLiteral("Operation request was changed unexpectedly while processing previous "
                                            "request. stage failed"),
                             true, true, MSG_INFO, 0);
        else
            OXU_LOG(LOG_ERROR, QStringLiteral("Failed to update OS Settings name space"));
        return staging;
    }
    printUserMessage(QStringLiteral("Staging in progress..."), true, true, MSG_INFO, 0);

    run.baselineUri = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"));
    // The address may carry a user name and password. The copy is masked in place and is the one
    // to use in messages; the unmasked text stays in baselineUri.
    run.maskedUri = run.baselineUri;
    CGlobal::maskUsernameAndPassword(run.maskedUri);
    const bool web = run.baselineUri.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
                     || run.baselineUri.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    // Both tests ignore case, so an "HTTPS" address ending in ".ISO" passes. The ending is
    // compared as it stands: a query string or a blank after ".iso" makes the address invalid.
    if (!web || !run.baselineUri.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive))
        return fail(RC_INVALID_BASELINE_URI, QStringLiteral("Invalid baselineuri provided. Staging failed"),
                    RC_INVALID_BASELINE_URI_DETAIL, QStringList{run.maskedUri});
    return 0;
}

// Runs after the result is fixed and the bundle released. Logs are gathered only when SaveLogs is
// set, but the program's own log is posted either way.
void CStageCommandExecutor::endOfRun(Run& run)
{
    // Read again: the folder may have changed hands since the run began.
    // Empty when it may not be used: the program's own script gathers then.
    run.stagingDir = stagingaccess::folderForUse(risInterface);
    if (risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("SaveLogs"))) {
        QString archive;
        // The flag is set in selectAndAnalyse() just before the engine part. Runs that ended
        // earlier take the adapter's own gathering instead of the staged script.
        if (run.engineReached) {
            // The staged script only after the engine's files pass once more.
            QSharedPointer<CSecurityUtility> security = securityUtility;
            // 0 means that the files passed. With no security utility the check answers 1, so the
            // missing checker counts as a failed check. The lambda holds its own shared pointer to
            // the utility.
            gatherStagedLogs([security](const QString& dir) { return security ? security->verifyZQPUXFiles(dir) : 1; },
                             QStringLiteral("Stage"), true, run.stagingDir, archive, run.debranded);
        } else {
            CZQPUXAdapter::gatherLogs(QStringLiteral("Stage"), false, true, run.stagingDir, archive, false, true);
        }
    }
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToVTL();
}

// Returns `code` when the status was written, else the failed write's result. Callers return that
// value as it is, which is what stops the phase chain in execute().
int CStageCommandExecutor::fail(RetCode code, const QString& message, RetCode detail, const QStringList& detailArgs,
                                const QString& engineMessageId)
{
    return updateRequestStatus(RequestState::StageFailed, message, code, false, detail, detailArgs,
                               engineMessageId);
}

// Adopts or refuses the existing folder first, then clears it through the held step or, without
// one, through the folder's own rules. 0 means cleared or nothing to clear.
int CStageCommandExecutor::clearStaging()
{
    // An existing folder is adopted first, as the stage's own prepare would:
    // an empty folder of ours without the marker is the staging folder, not a
    // reason to fail. One that holds what the program did not put there is
    // refused here and left alone.
    const QString folder = stagingaccess::valueToPrepare(risInterface);
    const QFileInfo info(folder);
    // The older version's folder is the clear-staging step's to move away from
    // (the same test as that step's).
    if (!folder.isEmpty() && (info.exists() || info.isSymLink()) && !stagingaccess::isOlderVersionsFolder(folder)) {
        const CStagingFolder::Outcome outcome = CStagingFolder::prepare(folder);
        if (outcome != CStagingFolder::Outcome::Ready) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 is not cleared: %2")
                                   .arg(folder, CStagingFolder::outcomeText(outcome)));
            return 1;
        }
    }
    // The step's result is passed on unchanged, and it runs even when the folder name is empty;
    // the test for an empty or absent folder below serves the other road.
    if (clearStagingExecutor)
        return clearStagingExecutor->execute();
    // No clear-staging step in this graph: the folder's own rules clear it.
    if (folder.isEmpty() || !QFileInfo::exists(folder))
        return 0;
    CWalkStop stop;
    // The stop object receives what halted the clearing. When it was not set there is no text to
    // print, but the result is still 1.
    if (CStagingFolder::clear(folder, &stop))
        return 0;
    if (stop.isSet())
        printUserMessage(stagingaccess::clearFailedText(stop), true, true, MSG_ERROR, 0);
    return 1;
}
