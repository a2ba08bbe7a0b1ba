// CRecoverCommandExecutor: an interrupted stage becomes "StageFailed" or goes
// back to its schedule, with the medium it inserted ejected and the staging
// folder cleared; an interrupted deploy gets the outcome the engine's report
// names when that engine ran to its end, else "InstallFailed". Nothing is
// decided while another run of the program holds the run lock or a deploy
// engine that the program started still runs.
#include "src/update/recovercommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/stagingfolder.h"
#include "common/src/textcompare.h"
#include "src/engine/enginechecks.h"
#include "src/engine/zqpuxadapter.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"
#include "src/update/installfinishcommandexecutor.h"
#include "src/update/staleruns.h"

#include <QFileInfo>

CRecoverCommandExecutor::CRecoverCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                                 CRISAdapter& risAdapter,
                                                 QSharedPointer<CCommandExecutor> deployFinishExecutor,
                                                 bool offlineEnvironment)
    : CCommandExecutor(autoMode, silent, risInterface),
      m_risAdapter(risAdapter),
      m_installFinishExecutor(std::move(deployFinishExecutor)),
      m_offlineEnvironment(offlineEnvironment)
{
}

CRecoverCommandExecutor::~CRecoverCommandExecutor() = default;

bool CRecoverCommandExecutor::isCommandAllowed() { return true; }

void CRecoverCommandExecutor::tell(const QString& text)
{
    printUserMessage(text, true, true, MSG_INFO, 0);
    OXU_LOG(LOG_INFO, text);
}

int CRecoverCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return RC_FAILURE;
    // The raw word names the state in the log; the value decides.
    QString stateText;
    const RequestState state = risInterface.requestState(stateText);
    const bool selfUpdate = risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    const bool staging = state == RequestState::Staging;
    if (!staging && state != RequestState::Installing)
        return RC_REQUEST_REFUSED;
    // Another run of the program may still be carrying the request.
    if (CRunLock::heldByOthers()) {
        OXU_LOG(LOG_INFO, QStringLiteral("Another run of the program is in progress; the state %1 is left to it")
                              .arg(stateText));
        return RC_REQUEST_REFUSED;
    }
    staleruns::LeftEngine left = staleruns::findLeftEngine();
    if (left.ownerRuns && !left.live.isEmpty())
        return RC_REQUEST_REFUSED;  // that run of the program is alive and carries its engine
    if (left.deployRuns()) {
        tell(staleruns::deployStillRunsText(left));
        return RC_REQUEST_REFUSED;
    }
    QString told;
    if (!staleruns::endLeftDryRun(left, told)) {
        tell(told);
        return RC_REQUEST_REFUSED;
    }
    if (!told.isEmpty())
        tell(told);
    // The clear applies the staging-folder rules itself; the build is read
    // only from a folder that may be used now.
    return staging ? recoverStaging(stagingaccess::valueToPrepare(risInterface))
                   : recoverInstalling(selfUpdate, stagingaccess::folderForUse(risInterface),
                                       left.recorded ? &left.record : nullptr);
}

int CRecoverCommandExecutor::recoverStaging(const QString& stagingDir)
{
    RequestState closing = RequestState::StageFailed;
    QList<RetCode> extra;
    const QString schedule = risInterface.getScheduleStatus();
    if (risInterface.isScheduleRequest() && !sameText(schedule, "In Progress")) {
        if (sameText(schedule, "Waiting")
            && sameText(risInterface.getScheduleOption(), "StageImmediatelyAndRetryAtDeployTime")) {
            closing = RequestState::Scheduled;
            extra << RC_RETRY_STAGE_AT_SCHEDULE_TIME;
        } else {
            closing = RequestState::ScheduleFailed;
            extra << RC_SCHEDULE_MISSED;
        }
    }
    // Whatever the closing state, the medium the cut-off stage inserted would
    // keep the processor's virtual media taken and make the next stage fail.
    if (!m_offlineEnvironment)
        staleruns::ejectLeftMedium(m_risAdapter);
    // The half-copied engine and components of the cut-off stage.
    if (QFileInfo(stagingDir).isDir()) {
        if (CStagingFolder::clear(stagingDir))
            OXU_LOG(LOG_INFO, QStringLiteral("Cleared the staging directory %1 of the interrupted stage")
                                  .arg(stagingDir));
        else
            OXU_LOG(LOG_ERROR, QStringLiteral("Could not clear the staging directory %1 of the interrupted stage")
                                   .arg(stagingDir));
    }
    const int written = setStatusAndMessageID(closing, RC_RECOVERY_STAGE_FAILED, extra, false);
    if (written != 0)
        return written;
    if (closing == RequestState::StageFailed)
        OXU_LOG(LOG_INFO, QStringLiteral("Successfully recovered from staging; state set to StageFailed"));
    return RC_RECOVERY_STAGE_FAILED;
}

int CRecoverCommandExecutor::recoverInstalling(bool selfUpdate, const QString& stagingDir,
                                               const EngineRunRecord* record)
{
    const bool debranded = CZQPUXAdapter::isPUXDebranded(stagingDir);
    const QString report = CZQPUXAdapter::getPathToInstallDetailsXML(debranded);
    if (selfUpdate) {
        if (QFileInfo::exists(report)) {
            OXU_LOG(LOG_INFO, QStringLiteral("PUX_InstallDetails.xml exists; running deploy finish as part of recovery\n"));
            if (m_installFinishExecutor)
                m_installFinishExecutor->execute();
            return RC_REQUEST_REFUSED;
        }
        if (isOurEngineRunning(risInterface)) {
            OXU_LOG(LOG_INFO, QStringLiteral("PUX is running; no recovery needed\n"));
            return RC_REQUEST_REFUSED;
        }
    } else if (record && enginerecord::reportWrittenByRun(*record, report)) {
        // The engine ran to its end after its caller was cut off: its own
        // report says how the deploy ended, as it would have for the deploy.
        const QSharedPointer<CInstallFinishCommandExecutor> finish =
            qSharedPointerDynamicCast<CInstallFinishCommandExecutor>(m_installFinishExecutor);
        if (finish) {
            OXU_LOG(LOG_INFO, QStringLiteral("The engine's report of the interrupted deploy exists; recording its "
                                             "outcome"));
            return finish->recordEngineOutcome();
        }
    }
    const int written = setStatusAndMessageID(RequestState::InstallFailed, RC_RECOVERY_DEPLOY_FAILED);
    if (written != 0)
        return written;
    OXU_LOG(LOG_INFO, QStringLiteral("Successfully recovered from installing; state set to InstallFailed"));
    if (record && record->isDeploy())
        enginerecord::clear();
    if (selfUpdate)
        risInterface.setBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
    return RC_RECOVERY_DEPLOY_FAILED;
}
