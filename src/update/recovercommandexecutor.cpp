// CRecoverCommandExecutor: an interrupted stage becomes "StageFailed" or goes
// back to its schedule; an interrupted deploy becomes "InstallFailed" unless
// it was a self-update that the engine finished or still runs.
#include "src/update/recovercommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "src/engine/isomounter.h"
#include "src/engine/zqpuxadapter.h"
#include "src/namespaces/risinterface.h"

#include <QFileInfo>

namespace {

bool sameWord(const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

}  // namespace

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

int CRecoverCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return RC_FAILURE;
    const QString state = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const bool selfUpdate = risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    const QString stagingDir = risInterface.getString(ZQTOOLS_NS, QStringLiteral("StagingDirectory"));
    const bool staging = sameWord(state, "Staging");
    if (!staging && !sameWord(state, "Installing"))
        return RC_REQUEST_REFUSED;
    // The other instance may still be carrying the request.
    if (autoMode ? CGlobal::isZQOXUOnDemandRunning() : CGlobal::isZQOXUServiceRunning())
        return RC_REQUEST_REFUSED;
    return staging ? recoverStaging() : recoverInstalling(selfUpdate, stagingDir);
}

int CRecoverCommandExecutor::recoverStaging()
{
    QString closing = QStringLiteral("StageFailed");
    QList<RetCode> extra;
    const QString schedule = risInterface.getScheduleStatus();
    if (risInterface.isScheduleRequest() && !sameWord(schedule, "In Progress")) {
        if (sameWord(schedule, "Waiting")
            && sameWord(risInterface.getScheduleOption(), "StageImmediatelyAndRetryAtDeployTime")) {
            closing = QStringLiteral("Scheduled");
            extra << RC_RETRY_STAGE_AT_SCHEDULE_TIME;
        } else {
            closing = QStringLiteral("ScheduleFailed");
            extra << RC_SCHEDULE_MISSED;
        }
    }
    if (closing == QLatin1String("Scheduled") && !m_offlineEnvironment) {
        // The schedule stages again later, from a fresh mount.
        CISOMounter mounter(m_risAdapter);
        if (mounter.disMount(QStringLiteral("DVD")) == 0)
            OXU_LOG(LOG_INFO, QStringLiteral("Dismounting ISO Success\n"));
        else
            OXU_LOG(LOG_ERROR, QStringLiteral("Dismounting ISO failed\n"));
    }
    const int written = setStatusAndMessageID(closing, RC_RECOVERY_STAGE_FAILED, extra, false);
    if (written != 0)
        return written;
    if (closing == QLatin1String("StageFailed"))
        OXU_LOG(LOG_INFO, QStringLiteral("Successfully recovered from staging; state set to StageFailed"));
    return RC_RECOVERY_STAGE_FAILED;
}

int CRecoverCommandExecutor::recoverInstalling(bool selfUpdate, const QString& stagingDir)
{
    if (selfUpdate) {
        const bool debranded = CZQPUXAdapter::isPUXDebranded(stagingDir);
        if (QFileInfo::exists(CZQPUXAdapter::getPathToInstallDetailsXML(debranded))) {
            OXU_LOG(LOG_INFO, QStringLiteral("PUX_InstallDetails.xml exists; running deploy finish as part of recovery\n"));
            if (m_installFinishExecutor)
                m_installFinishExecutor->execute();
            return RC_REQUEST_REFUSED;
        }
        if (CGlobal::checkForRunningZQPUXInstance()) {
            OXU_LOG(LOG_INFO, QStringLiteral("PUX is running; no recovery needed\n"));
            return RC_REQUEST_REFUSED;
        }
    }
    const int written = setStatusAndMessageID(QStringLiteral("InstallFailed"), RC_RECOVERY_DEPLOY_FAILED);
    if (written != 0)
        return written;
    OXU_LOG(LOG_INFO, QStringLiteral("Successfully recovered from installing; state set to InstallFailed"));
    if (selfUpdate)
        risInterface.setBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
    return RC_RECOVERY_DEPLOY_FAILED;
}
