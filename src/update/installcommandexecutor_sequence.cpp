// CInstallCommandExecutor: the deploy sequence once admitted: staging when the
// request still needs it, the self-update hand-over, the checks of the staging
// folder and the engine, the engine's deploy run and what follows it.
#include "src/update/installcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"
#include "intent/records/namespacerecords.h"
#include "src/engine/zqpuxadapter.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"
#include "src/update/deployhooks.h"
#include "src/verify/securityutility.h"

#include <QDir>
#include <QFileInfo>

// Takes an admitted deploy through optional staging, a series of checks and the engine run.
// doStagingIfNeeded runs the stage executor only when the request state calls for it. deployStaged
// works on the staging folder in a fixed order: folder, completeness, signatures, engine version,
// cleanup, settings backup, run. A failed check normally records InstallFailed with its code
// before it tells the user, and if that record cannot be written, the write's own code is returned
// instead. The risInterface member is the shared source of request data, and postPUXExecute has
// the last word on the result.
#define DEPLOY_LOG(level, message) OXU_LOG_TAG(level, "src/installcommandexecutor", message)

// Pending requests are staged unconditionally; a Scheduled one only if its message ids contain the
// retry id, compared without regard to case. For example, Scheduled with an empty list leaves
// needed false and returns RC_SUCCESS without touching the executor. Success is RC_SUCCESS here,
// whereas verifyStagedFiles reports it as 0.
int CInstallCommandExecutor::doStagingIfNeeded(RequestState state, QStringList additionalMessageIds)
{
    bool needed = state == RequestState::Pending;
    if (!needed && state == RequestState::Scheduled) {
        QString retry;
        CGlobal::getRedfishMessageID(RC_RETRY_STAGE_AT_SCHEDULE_TIME, retry);
        for (const QString& id : additionalMessageIds)
            needed = needed || id.compare(retry, Qt::CaseInsensitive) == 0;
    }
    if (!needed)
        return RC_SUCCESS;
    setGranularMessage(RC_PENDING_REQUEST_ACCEPTED, QString(), true);
    // A missing stage executor counts as failed staging, not as nothing to do.
    const int result = stageExecutor ? stageExecutor->execute() : RC_FAILURE;
    DEPLOY_LOG(LOG_INFO, QStringLiteral("In CInstallCommandExecutor::execute(); After stage retCode=%1").arg(result));
    return result;
}

// debranded is an output that is assigned only once the staging folder has been accepted; earlier
// returns leave the caller's value unchanged.
int CInstallCommandExecutor::deployStaged(bool& debranded)
{
    // This only informs an interactive user; the schedule itself is not altered here.
    if (!autoMode && risInterface.isScheduleRequest())
        printUserMessage(QStringLiteral("There is a schedule deploy pending. Schedule deploy will be ignored and "
                                        "OnDemand deploy will start."),
                         true, true, MSG_INFO, 0);

    // A self-update replaces the engine run: every path in this block returns. Only
    // RC_OWN_PACKAGE_NOT_VERIFIED is turned into a recorded failure; other results of the
    // hand-over end this call with 0.
    if (risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"))) {
        if (triggerSelfUpdate(stagingaccess::folderForUse(risInterface)) != RC_OWN_PACKAGE_NOT_VERIFIED)
            return 0;
        const int written =
            setStatusAndMessageID(RequestState::InstallFailed, RC_COMP_SECURITY_VERIFICATION_FAILED);
        if (written != 0)
            return written;
        printUserMessage(QStringLiteral("Signature verification of components failed; Staging Failed"), true, true,
                         MSG_ERROR, 0);
        return RC_COMP_SECURITY_VERIFICATION_FAILED;
    }

    // Installing is recorded before any check, so each recorded failure below replaces it with
    // InstallFailed. CInstallFinishCommandExecutor::execute takes this state as an engine run to
    // wait for. If it cannot be written, the deploy stops before the folder is used.
    const int installing = setStatusAndMessageID(RequestState::Installing, RC_SUCCESS);
    if (installing != 0)
        return notWritten(installing);
    const QString baseline = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("UriBaselineVersion"));
    printUserMessage(QStringLiteral("Deploying using baseline %1").arg(baseline), true, true, MSG_INFO, 0);
    QString why;
    // An empty path means the folder was refused, with the reason in why; isDir also stops a path
    // that is gone or is not a directory.
    const QString stagingDir = stagingaccess::folderForUse(risInterface, &why);
    if (stagingDir.isEmpty() || !QFileInfo(stagingDir).isDir()) {
        // Nothing is read or run from a folder someone else could have made or changed.
        const QString configured = stagingaccess::valueToPrepare(risInterface);
        // The configured value serves only the report: it goes into the message arguments and
        // selects the wording, while no staged file is read through it.
        const QFileInfo info(configured);
        const int written = setStatusAndMessageID(
            RequestState::InstallFailed, RC_STAGING_DIRECTORY_VALIDATION_FAILED,
            QList<RetCode>{RC_STAGING_DIRECTORY_VALIDATION_FAILED_DETAIL}, false, QStringList(),
            QList<QStringList>{QStringList{configured}});
        if (written != 0)
            return written;
        // exists() follows links and is false for a dangling one, so isSymLink is needed to report
        // that case as unusable, with the reason, and not as absent.
        printUserMessage(info.exists() || info.isSymLink()
                             ? QStringLiteral("Staging directory cannot be used (%1); deploy failed").arg(why)
                             : QStringLiteral("Staging directory does not exists; deploy failed"),
                         true, true, MSG_ERROR, 0);
        return RC_STAGING_DIRECTORY_VALIDATION_FAILED;
    }
    // Settled before the later steps because it decides whether component signatures are checked
    // and which install details report is removed.
    debranded = CZQPUXAdapter::isPUXDebranded(stagingDir);

    CZQPUXAdapter adapter(stagingDir, stagingDir, risInterface, risAdapter, offlineEnvironment, debranded);
    // Completeness comes before signatures, so an incomplete folder ends with its own return code.
    if (!checkPUXAndComponentsIntegrity(adapter)) {
        const int written =
            setStatusAndMessageID(RequestState::InstallFailed, RC_INSTALL_FAILED_DUE_TO_MISSING_FILES);
        if (written != 0)
            return written;
        printUserMessage(
            QStringLiteral("Deployment failed due to missing PUX files/components in the staging directory"), true,
            true, MSG_ERROR, 0);
        return RC_INSTALL_FAILED_DUE_TO_MISSING_FILES;
    }
    // The version check already runs the staged engine.
    const int verified = verifyStagedFiles(stagingDir, debranded);
    if (verified != 0)
        return verified;
    const RetCode version = adapter.checkZQPUXVersion();
    if (version != RC_OK)
        return handlePUXCheckErrors(version);

    // Both removal calls return true on failure. A leftover here is only logged, unlike the
    // install details report below, which stops the deploy.
    if (CZQPUXAdapter::removeExecutionDetailsXMLs())
        DEPLOY_LOG(LOG_ERROR, QStringLiteral("Failed to remove PUX_Execution_Details.xml from path %1\n")
                                  .arg(CHostSettings::text(HostKey::EngineExecutionDetailsFolder)));
    if (CZQPUXAdapter::removeInstallDetailsXML(debranded)) {
        DEPLOY_LOG(LOG_ERROR,
                   QStringLiteral("Failed to remove %1\n").arg(CZQPUXAdapter::getPathToInstallDetailsXML(debranded)));
        // A stale report would be read as this run's outcome: the engine does not run.
        return setDeployFailed(this, debranded, RC_FAILURE, QStringList());
    }
    deletePUXPDB(stagingDir, adapter);
    // Must stay ahead of the engine run: a copy taken afterwards could lack the namespace.
    backupSettings();
    return runPUXForDeployment(adapter);
}

int CInstallCommandExecutor::verifyStagedFiles(QString stagingDir, bool debranded)
{
    // A missing securityUtility counts as a failed verification. The ok test in the next condition
    // also keeps the pointer from being used when it is null.
    bool ok = securityUtility && securityUtility->verifyZQPUXFiles(stagingDir) == 0;
    // As at staging: offline and debranded bundles carry no component signatures to check.
    if (ok && !offlineEnvironment && !debranded)
        ok = securityUtility->verifyComponents(stagingDir) == 0;
    if (ok)
        return 0;
    const int written = setStatusAndMessageID(RequestState::InstallFailed, RC_PUX_SECURITY_VERIFICATION_FAILED);
    if (written != 0)
        return written;
    printUserMessage(QStringLiteral("Signature verification of staged files failed; Deploy Failed"), true, true,
                     MSG_ERROR, 0);
    return RC_PUX_SECURITY_VERIFICATION_FAILED;
}

// True only when both comparisons find nothing missing; the compare calls return true for a gap.
// With DirectDeploy set, the component comparison is skipped and the engine files alone decide.
bool CInstallCommandExecutor::checkPUXAndComponentsIntegrity(CZQPUXAdapter& adapter)
{
    setGranularMessage(RC_VERIFY_STAGED_FILES, QString(), true);
    const bool filesMissing = adapter.compareZQPUXFiles();
    bool componentsMissing = false;
    if (!risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"))) {
        CZQToolsSystemInventoryNS inventory;
        // An unreadable inventory leaves nothing to compare against, so it is treated as missing
        // components and stops the deploy.
        if (risInterface.getZQToolsSystemInventoryNS(inventory) != RC_OK) {
            componentsMissing = true;
        } else {
            // finalizeSelfUpdate deletes the program's own package from the staging folder before
            // it writes "Completed". Without this exclusion, the deploy that continues after a
            // self-update would find that package missing.
            QStringList exclusions;
            // The stage names our own package only for a self-update: absent is empty.
            const QString own = risInterface.hasMember(ZQTOOLS_NS, QStringLiteral("OXUCompName"))
                                    ? risInterface.getString(ZQTOOLS_NS, QStringLiteral("OXUCompName"))
                                    : QString();
            // An empty name would exclude nothing anyway; keep the list clean.
            if (!own.isEmpty()
                && sameText(risInterface.getString(ZQTOOLS_NS, QStringLiteral("SelfUpdateStatus")), "Completed"))
                exclusions.append(own);
            componentsMissing = adapter.compareComponents(inventory, exclusions);
        }
    }
    return !filesMissing && !componentsMissing;
}

// The listed codes are recorded in the request, explained to the user and returned unchanged; any
// other code becomes RC_FAILURE.
int CInstallCommandExecutor::handlePUXCheckErrors(RetCode versionCheckResult)
{
    QString text;
    switch (versionCheckResult) {
    case RC_ZQPUX_EXECUTION_ERROR:
    case RC_PUX_EXECUTION_ERROR:
        text = QStringLiteral("Unable to execute PUX to verify PUX version; Deploy Failed");
        break;
    case RC_ZQPUX_VERSION_MISMATCH:
        text = QStringLiteral("Version of PUX in the baseline ISO is lower than 7.4; Deploy Failed");
        break;
    case RC_PUX_VERSION_MISMATCH_IN_HIGH_SECURITY_MODE:
        text = QStringLiteral("Version of PUX in the baseline ISO is lower than 8.1.0; in higher security modes, the "
                              "minimum required version of PUX is 8.1.0; Deploy Failed");
        break;
    default:
        return RC_FAILURE;
    }
    const int written = setStatusAndMessageID(RequestState::InstallFailed, versionCheckResult);
    if (written != 0)
        return written;
    printUserMessage(text, true, true, MSG_ERROR, 0);
    return versionCheckResult;
}

// The presence of db/BaselineDB.pdb is only the trigger: the removal call is given the engine
// folder that the adapter reports. A failed removal is logged and the deploy goes on.
void CInstallCommandExecutor::deletePUXPDB(QString stagingDir, CZQPUXAdapter& adapter)
{
    if (!QFileInfo::exists(QDir(stagingDir).filePath(QStringLiteral("db/BaselineDB.pdb"))))
        return;
    QString engineDir;
    adapter.getZqpuxDirPath(false, engineDir);
    if (!adapter.removeDbCacheFiles(engineDir))
        DEPLOY_LOG(LOG_INFO, QStringLiteral("Unable to remove .db and .shm files\n"));
}

// Best effort: without a backup executor nothing is saved, and its result is not examined, so
// neither case holds up the deploy.
void CInstallCommandExecutor::backupSettings()
{
    // Read back by postPUXExecute when the engine's installation removed the namespace.
    QSharedPointer<CCommandExecutor> backup = CDeployHooks::current()->formSettingsBackup(
        autoMode, true, QStringLiteral("../config/backup_cfg_installing.dat"), risInterface, true);
    if (backup)
        backup->execute();
}

// The code from install() is only logged and is not passed on. The return value is whatever
// postPUXExecute works out, so a change to the outcome belongs there.
int CInstallCommandExecutor::runPUXForDeployment(CZQPUXAdapter& adapter)
{
    DEPLOY_LOG(LOG_INFO, QStringLiteral("Calling install() in zqpux adapter\n"));
    setGranularMessage(RC_LAUNCH_PUX_INSTALL, QString(), true);
    const RetCode ran = adapter.install();
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO,
                                    QByteArray("src/installcommandexecutor"), __LINE__,
                                    QStringLiteral("install() returned retCode=%1\n").arg(static_cast<int>(ran)), 7, 3);
    return postPUXExecute(this, risInterface, risAdapter, offlineEnvironment, autoMode, rebootAfterDeploy,
                          registerExecutor, rebootExecutor, verifyExecutor);
}
