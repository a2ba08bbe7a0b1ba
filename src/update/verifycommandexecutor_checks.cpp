// CVerifyCommandExecutor: the presence checks of the staged engine and
// components, the debranded engine's own verification run, and the record of
// the outcome in "Settings" and the system inventory.
#include "src/update/verifycommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/records/namespacerecords.h"
#include "src/engine/zqpuxadapter.h"
#include "src/namespaces/risinterface.h"
#include "src/verify/securityutilitylinux.h"

#include <QDir>

// Decides whether a staged engine and its components count as activated, and writes that decision
// to the request status. verifyStaged drives the path: presence checks first, then the security
// check, then the version query that runs the engine, then for a debranded engine its own
// verification run, and recordActivated at the end. The failing checks write "ActivateFailed"
// themselves and hand back a code that verifyStaged returns unchanged, so no later step overwrites
// an earlier failure. forcedActivation stands apart and records "Activated" with none of these
// checks.
int CVerifyCommandExecutor::verifyStaged(const QString& stagingDir, bool& debranded)
{
    // A staging folder that may not be used is as good as missing.
    if (stagingDir.isEmpty())
        return missingFiles();
    const bool folderExists = QDir(stagingDir).exists();
    debranded = CZQPUXAdapter::isPUXDebranded(stagingDir);
    CZQPUXAdapter engine(stagingDir, stagingDir, risInterface, m_risAdapter, false, debranded);

    CZQToolsSystemInventoryNS inventory;
    // Starts as true so that an inventory that cannot be read counts as missing components, not as
    // nothing to compare.
    bool componentsMissing = true;
    if (risInterface.getZQToolsSystemInventoryNS(inventory) == RC_OK) {
        QStringList exclusions;
        // After its self-update the program's own package has left the folder.
        if (optional(ZQTOOLS_NS, "SelfUpdateStatus")
                .compare(QLatin1String("Completed"), Qt::CaseInsensitive) == 0)
            exclusions << optional(ZQTOOLS_NS, "OXUCompName");
        componentsMissing = engine.compareComponents(inventory, exclusions);
    }
    setGranularMessage(RC_VERIFY_STAGED_FILES, QString(), true);
    const bool filesMissing = engine.compareZQPUXFiles();
    if (!folderExists || filesMissing || componentsMissing)
        return missingFiles();
    // The version query runs the staged engine: it and the components are
    // checked again first, as before every engine run.
    if (const int failed = stagedFilesUnverified(stagingDir))
        return failed;
    // An engine that is present but cannot answer its version query is recorded the same way as
    // one with missing files.
    if (engine.checkZQPUXVersion() != RC_OK)
        return missingFiles();
    OXU_LOG(LOG_INFO, QStringLiteral("Required PUX files and components are present\n"));

    bool allComponents = true;
    if (debranded) {
        // A non-zero result means the failure status was already written, or its write failed;
        // going on would let recordActivated replace it with "Activated".
        const int failed = engineVerification(engine, stagingDir, allComponents);
        if (failed != 0)
            return failed;
    }
    return recordActivated(engine, allComponents);
}

int CVerifyCommandExecutor::missingFiles()
{
    OXU_LOG(LOG_WARN, QStringLiteral("Activation failed due to missing PUX files\n"));
    const int written = setStatusAndMessageID(RequestState::ActivateFailed,
                                              RC_ACTIVATION_FAILED_DUE_TO_MISSING_FILES, QList<RetCode>(), false);
    // A failed status write outranks the finding: if the write returns 5, the caller gets 5 and
    // not the missing-files code.
    return written == 0 ? RC_ACTIVATION_FAILED_DUE_TO_MISSING_FILES : written;
}

int CVerifyCommandExecutor::stagedFilesUnverified(const QString& stagingDir)
{
    CSecurityUtilityLinux security;
    if (security.verifyZQPUXFiles(stagingDir) == 0 && security.verifyComponents(stagingDir) == 0)
        return 0;
    OXU_LOG(LOG_ERROR, QStringLiteral("Verification of the staged PUX files and components failed\n"));
    const int written = setStatusAndMessageID(RequestState::ActivateFailed, RC_PUX_SECURITY_VERIFICATION_FAILED,
                                              QList<RetCode>(), false);
    return written == 0 ? RC_PUX_SECURITY_VERIFICATION_FAILED : written;
}

int CVerifyCommandExecutor::engineVerification(CZQPUXAdapter& engine, const QString& stagingDir,
                                               bool& allComponents)
{
    // The engine has already run once for its version query, so the files are checked again right
    // before this second run.
    if (const int failed = stagedFilesUnverified(stagingDir))
        return failed;

    setGranularMessage(RC_LAUNCH_PUX_VERIFY, QString(), true);
    QList<QSharedPointer<CHIntent> > pending;
    if (engine.verify(pending) == RC_OK) {
        allComponents = false;
        return 0;
    }
    // Only components that exist and yield a "filename" are named; a null entry or a failed lookup
    // is left out of the message, not treated as an error.
    QStringList names;
    for (const auto& component : pending) {
        bool ok = false;
        const QString name = component ? component->gs(QStringLiteral("filename"), ok) : QString();
        if (ok)
            names << name;
    }
    OXU_LOG(LOG_WARN, QStringLiteral("Activation failed because some installed component versions have not been "
                                     "effected \n"));
    // The names travel as one argument of the one detail code: a.rpm and b.rpm become the single
    // string "a.rpm,b.rpm".
    const int written =
        setStatusAndMessageID(RequestState::ActivateFailed, RC_ACTIVATION_FAILED,
                              QList<RetCode>{RC_ACTIVATION_FAILED_DETAIL}, false, QStringList(),
                              QList<QStringList>{QStringList{names.join(QLatin1Char(','))}});
    if (written != 0)
        return written;
    printUserMessage(QStringLiteral("Verification failed"), true, true, MSG_INFO, 0);
    return RC_ACTIVATION_FAILED;
}

int CVerifyCommandExecutor::recordActivated(CZQPUXAdapter& engine, bool allComponents)
{
    if (risInterface.setRequestState(RequestState::Activated) == 0 && CGlobal::gp_logger)
        CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, QByteArray(__FILE__), __LINE__,
                                    QStringLiteral("State successfully set to %1")
                                        .arg(requestStateText(RequestState::Activated)),
                                    7, 3);

    CZQToolsSystemInventoryNS inventory;
    // Trouble with the inventory is reported but does not change the result, which depends only on
    // the status write further down. The inventory is stored only if updateActivationResults
    // returned 0.
    if (risInterface.getZQToolsSystemInventoryNS(inventory) != RC_OK) {
        printUserMessage(QStringLiteral("Failed to update activation results"), true, true, MSG_INFO, 0);
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to read the System Inventory name space\n"));
    } else if (engine.updateActivationResults(inventory, allComponents) == 0 &&
               risInterface.setZQToolsSystemInventoryNS(inventory) != RC_OK) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to update the System Inventory name space after activation\n"));
    }

    const int written = setStatusAndMessageID(RequestState::Activated, RC_SUCCESS, QList<RetCode>(), false);
    if (written != 0)
        return written;
    printUserMessage(QStringLiteral("Verification successful"), true, true, MSG_INFO, 0);
    return RC_SUCCESS;
}

int CVerifyCommandExecutor::forcedActivation(const QString& previousVerify)
{
    if (risInterface.setRequestState(RequestState::Activated) != 0) {
        // The state could not be set, so the setting gets back the value the caller handed in, and
        // -1 tells this early end from the later RC_ACTIVATION_FAILED.
        risInterface.setString(ZQTOOLS_NS, QStringLiteral("Verify"), previousVerify);
        return -1;
    }
    int result = RC_SUCCESS;
    if (setStatusAndMessageID(RequestState::Activated, RC_SUCCESS) == 0) {
        printUserMessage(QStringLiteral("Force Verification successful"), true, true, MSG_INFO, 0);
    } else {
        printUserMessage(QStringLiteral("Verification failed"), true, true, MSG_INFO, 0);
        result = RC_ACTIVATION_FAILED;
    }
    // Reached whether or not the status write succeeded, so "noVerify" is left behind in both
    // cases; only the early return above restores the old value.
    risInterface.setString(ZQTOOLS_NS, QStringLiteral("Verify"), QStringLiteral("noVerify"));
    return result;
}
