// CStageCommandExecutor: the last phase of a stage run — the components
// reach the staging folder (downloaded before, or copied after the engine's
// dry run), the outcome is written, and the engine's inventory is stored.
#include "src/update/stagecommandexecutor.h"

#include "common/src/constants.h"
#include "intent/records/namespacerecords.h"
#include "src/namespaces/risinterface.h"
#include "src/update/stagecommandexecutor_p.h"
#include "src/verify/securityutility.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Below this much of the budget the dry run is not started.
constexpr qint64 kDryRunMinimumMs = 300000;

QString joined(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

// "Already up to date" and "reboot required" count as success. The outcome is then decided by the
// component list, since analysisOutcome() does not read the code it is given.
bool isEngineSuccess(RetCode code)
{
    return code == RC_ENGINE_SUCCESS || code == RC_ENGINE_SUCCESS_REBOOT_REQUIRED
           || code == RC_ENGINE_ALREADY_UP_TO_DATE;
}

}  // namespace

// The status is written before the folder is cleared. Without `force`, a failed write returns at
// once and leaves the folder alone; with it, message and clearing follow regardless. A failed
// clearing is only logged, and the result stays the signature code.
int CStageCommandExecutor::componentSignatureFailure(bool force)
{
    const int written = setStatusAndMessageID(RequestState::StageFailed, RC_COMP_SECURITY_VERIFICATION_FAILED);
    if (written != 0 && !force)
        return written;
    printUserMessage(QStringLiteral("Signature verification of components failed; Staging Failed"), true, true,
                     MSG_INFO, 0);
    if (clearStaging() == 0)
        OXU_LOG(LOG_INFO,
                QStringLiteral("Successfully cleared staging directory after component signature verify failure\n"));
    else
        OXU_LOG(LOG_INFO, QStringLiteral("Could not clear the staging directory after stage failure\n"));
    return RC_COMP_SECURITY_VERIFICATION_FAILED;
}

// Components take one of two roads. Either they are downloaded into the staging folder and
// verified before the dry run, or the dry run comes first and analysisOutcome() brings over what
// it chose. Both roads meet at the engine part, where a direct deploy skips the engine and takes
// stored values. Failed checks return a result that has already been reported.
int CStageCommandExecutor::selectAndAnalyse(Run& run)
{
    run.directDeploy = risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"));
    // A direct deploy always downloads first. Otherwise offline, debranded, or self-discovery with
    // an empty list goes straight to the analysis: an online, branded self-discovery run with
    // three names downloads, the same run with none does not.
    const bool straightToAnalysis =
        !run.directDeploy
        && (offlineEnvironment || run.debranded || (run.selfDiscovery && run.selfDiscoveryList.isEmpty()));
    if (!straightToAnalysis) {
        bool nothingToStage = false;
        const RetCode downloaded =
            downloadComponents(run.bundleFolder, run.stagingDir, run.components, run.selfDiscoveryList,
                               run.directDeploy, run.debranded, nothingToStage);
        // downloadComponents() has reported the status itself in both cases, so nothing is written
        // here. nothingToStage ends the phase even when the code is RC_SUCCESS.
        if (downloaded != RC_SUCCESS || nothingToStage)
            return downloaded;
        // An offline or debranded bundle counts as verified.
        const bool verified = offlineEnvironment || run.debranded
                              || (securityUtility && securityUtility->verifyComponents(run.stagingDir) == 0);
        // `verified` was computed above, while these files were still in the folder. They are
        // deleted whatever it says, and a failed deletion is only logged.
        if (!run.selfDiscoveryList.isEmpty()) {
            // Only the download needed these; the engine reads the bundle.
            const QStringList found =
                QDir(run.stagingDir).entryList({QStringLiteral("bp*.xml")}, QDir::Files, QDir::Name);
            if (!found.isEmpty() && !CGlobal::deleteFile(joined(run.stagingDir, found.first())))
                OXU_LOG(LOG_ERROR, QStringLiteral("Failed to delete %1.").arg(QStringLiteral("bp*.xml")));
            const QString db = joined(run.stagingDir, QStringLiteral("db"));
            if (QFileInfo::exists(db) && !CGlobal::removeFolder(db))
                OXU_LOG(LOG_ERROR, QStringLiteral("Failed to delete %1.").arg(db));
            for (const QString& name : run.selfDiscoveryList) {
                if (!CGlobal::deleteFile(joined(run.stagingDir, name)))
                    OXU_LOG(LOG_ERROR, QStringLiteral("Failed to delete %1.").arg(name));
                // The folder name is the part before the first dot plus "_conf": "disk-1.2.rpm"
                // gives "disk-1_conf".
                const QString conf = joined(run.stagingDir, name.section(QLatin1Char('.'), 0, 0) + "_conf");
                if (QFileInfo::exists(conf) && !CGlobal::removeFolder(conf))
                    OXU_LOG(LOG_ERROR, QStringLiteral("Failed to delete %1.").arg(conf));
            }
        }
        // Acted on only after the cleanup. A failed status write makes
        // componentSignatureFailure(false) return without clearing, and the self-discovery files
        // are gone by then all the same.
        if (!verified)
            return componentSignatureFailure(false);
    }

    printUserMessage(QStringLiteral("Analyzing applicable components..."), true, true, MSG_INFO, 0);
    // Set before the time check, so endOfRun() chooses the staged log script even when too little
    // time is left to start the engine.
    run.engineReached = true;
    QString version;
    // A true return means that the version could not be read; the setting then says "Unknown"
    // instead of keeping the value of an earlier bundle.
    if (run.adapter->readQPKVersion(version))
        version = QStringLiteral("Unknown");
    risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("UriBaselineVersion"), version);
    if (QFileInfo(joined(run.stagingDir, QStringLiteral("db/BaselineDB.pdb"))).isFile()) {
        QString engineTemp;
        // The removal needs the path that the first call fills in, so the || skips it when that
        // call fails. Neither failure stops the run.
        if (!run.adapter->getZqpuxDirPath(autoMode, engineTemp) || !run.adapter->removeDbCacheFiles(engineTemp))
            OXU_LOG(LOG_INFO, QStringLiteral("Unable to remove .pdb-wal and .pdb-shm files\n"));
    }

    const qint64 left = stage::kBudgetMs - stage::elapsedMs();
    OXU_LOG(LOG_INFO, QStringLiteral("Remaining time = %1").arg(left));
    run.isSelfUpdate = false;
    run.ownComponentName.clear();
    run.ownComponentAvailable = true;
    // Preset to the time-out code, which stands if the block below is skipped. The limit is
    // strict: with 116 of 120 minutes used, 240000 ms are left, less than 300000, and the run ends
    // as timed out. A direct deploy is held to the same limit.
    RetCode engineResult = RC_STAGING_TIME_OUT_OCCURRED;
    if (left > kDryRunMinimumMs) {
        if (!run.directDeploy) {
            // The staged engine is checked again right before it runs.
            if (const int unverified = engineSignatureCheck(run); unverified != 0)
                return unverified;
            setGranularMessage(RC_LAUNCH_PUX_STAGING, QString(), true);
            // The time left is handed over as the engine's own limit. The self-update flag and
            // component name are logged right after, and analysisOutcome() works on them.
            engineResult = run.adapter->stage(run.components, run.isSelfUpdate, run.ownComponentName,
                                              static_cast<int>(left));
            OXU_LOG(LOG_INFO, QStringLiteral("selfupdateflag=%1 oxucomponentname=%2")
                                  .arg(run.isSelfUpdate ? 1 : 0)
                                  .arg(run.ownComponentName));
            // The flag is refreshed by each dry run, the list only when the flag is set. After a
            // run without failures the list may still hold older entries, so read it only together
            // with the flag.
            hasFailedDependencies = run.adapter->getFailedDependencyCompFlag();
            if (hasFailedDependencies)
                failedDependencyComponents = run.adapter->getFailedDependencyCompList();
        } else {
            // No dry run here: the self-update values come from the namespace and the engine
            // result is set to success, so the run goes on to analysisOutcome().
            run.isSelfUpdate = risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"));
            run.ownComponentName = risInterface.getString(ZQTOOLS_NS, QStringLiteral("OXUCompName"));
            OXU_LOG(LOG_INFO, QStringLiteral("ISSELFUPDATE=%1 OXUCOMPNAME=%2")
                                  .arg(run.isSelfUpdate ? 1 : 0)
                                  .arg(run.ownComponentName));
            engineResult = RC_ENGINE_SUCCESS;
        }
    }
    STAGE_LOG7(LOG_INFO, QStringLiteral("stage() returned retCode=%1").arg(static_cast<int>(engineResult)));
    if (isEngineSuccess(engineResult))
        return analysisOutcome(run, engineResult);

    // Reported as an inventory failure only when the budget is not used up and the code is not the
    // time-out. An engine that failed for another reason after the budget ran out is therefore
    // reported as a time-out, as is one that was never started.
    if (stage::elapsedMs() <= stage::kBudgetMs && engineResult != RC_STAGING_TIME_OUT_OCCURRED)
        return fail(run.debranded ? RC_PUX_INVENTORY_FAILED : RC_ZQPUX_INVENTORY_FAILED,
                    QStringLiteral("PUX Inventory could not be completed successfully; Staging Failed"), RC_NO_DETAIL,
                    QStringList(), CZQPUXAdapter::getMessageIDFromPUXExecutionDetailsXML());
    // Whole minutes: 7250000 ms is logged as 120.
    OXU_LOG(LOG_ERROR,
            QStringLiteral("TimeOut occured; total time elapsed = %1 minutes, staging allowed time = 120 minutes")
                .arg(stage::elapsedMs() / 60000));
    return fail(RC_STAGING_TIME_OUT_OCCURRED,
                QStringLiteral("PUX Inventory could not be completed successfully because of time out occured; "
                               "Staging Failed"));
}

// Writes one of "Activated", "StageFailed" or "Staged", then stores the inventory. `decided` means
// that an outcome has been handled; the steps after it are skipped so that a second status does
// not replace it.
int CStageCommandExecutor::analysisOutcome(Run& run, RetCode)
{
    const QString upToDate = QStringLiteral("Moving the firmware Install state to activated as the server is "
                                            "up-to-date");
    auto activated = [&]() {
        OXU_LOG(LOG_INFO,
                QStringLiteral("Components are not applicable/up to date; moving the deploy status to activated\n"));
        printUserMessage(QStringLiteral("No applicable components found"), true, true, MSG_INFO, 0);
        // The last argument skips the dependency check, unlike the "Staged" report further down,
        // which passes false.
        return updateRequestStatus(RequestState::Activated, upToDate, RC_SUCCESS, true);
    };

    int result = 0;
    bool decided = false;
    if (run.components.isEmpty()) {
        result = activated();
        decided = true;
    } else if (run.directDeploy || run.sourcePath == run.stagingDir) {
        // The components are already in the staging folder on this road, so the unchosen ones are
        // deleted instead of the chosen ones copied. A direct deploy had no dry run to choose by
        // and keeps what was downloaded.
        if (!run.directDeploy && removeInApplicableComponents(run.stagingDir, run.components) != 0)
            OXU_LOG(LOG_INFO, QStringLiteral("Failed to delete inapplicable components"));
        if (run.isSelfUpdate)
            selfUpgradeCalculate(run.isSelfUpdate, run.ownComponentName, run.components, run.stagingDir,
                                 run.ownComponentAvailable);
        // Asked again because selfUpgradeCalculate() gets the list by reference and may have
        // changed it.
        if (run.components.isEmpty()) {
            result = activated();
            decided = true;
        }
    } else {
        const RetCode copied = copyApplicableComponents(run.components, run.stagingDir, run.sourcePath,
                                                        run.ownComponentName, run.isSelfUpdate,
                                                        run.ownComponentAvailable);
        // The empty list is tested before the copy's result: with nothing left to stage the
        // request is "Activated" whatever the copy returned. Otherwise too little room (1) and a
        // failed copy (44) both end as RC_FILE_COPY_ERROR.
        if (run.components.isEmpty()) {
            result = activated();
            decided = true;
        } else if (copied != RC_OK) {
            result = fail(RC_FILE_COPY_ERROR, QStringLiteral("Components could not be copied to staging "
                                                             "directory/swpackages; Staging Failed"));
            decided = true;
        }
    }
    // The components now in the folder are verified before "Staged" is written. On the straight
    // road this is their first check in this phase. Offline and debranded bundles are not exempt
    // here, and a missing security utility counts as a failure.
    if (!decided && run.selfDiscovery
        && (!securityUtility || securityUtility->verifyComponents(run.stagingDir) != 0)) {
        result = componentSignatureFailure(false);
        decided = true;
    }
    if (!decided) {
        const QString staged =
            QStringLiteral("Staged %1 components to [%2]").arg(run.components.size()).arg(run.stagingDir);
        STAGE_LOG7(LOG_INFO, staged);
        // For a direct deploy IsSelfUpdate is an input, read from this same place in
        // selectAndAnalyse(), so it is not written back.
        if (!risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy")))
            risInterface.setBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"), run.isSelfUpdate);
        // The name and the "Pending" mark are written before the "Staged" report, so they are in
        // place once that state can be seen. They are left out when the program's own package did
        // not stay available.
        if (run.isSelfUpdate && run.ownComponentAvailable) {
            risInterface.setString(ZQTOOLS_NS, QStringLiteral("OXUCompName"), run.ownComponentName);
            risInterface.setString(ZQTOOLS_NS, QStringLiteral("SelfUpdateStatus"), QStringLiteral("Pending"));
        }
        result = updateRequestStatus(RequestState::Staged, staged, RC_SUCCESS, false);
    }

    CZQToolsSystemInventoryNS inventory;
    // Runs after every outcome above, failures included. Apart from the signature case, neither
    // reading nor storing the inventory changes the result.
    const RetCode read = run.adapter->getInventoryResults(inventory);
    if (read == RC_OK) {
        OXU_LOG(LOG_INFO, QStringLiteral("Updating inventory results to systeminventory"));
        if (risInterface.setZQToolsSystemInventoryNS(inventory) != RC_OK)
            OXU_LOG(LOG_ERROR, QStringLiteral("Updating inventory results to systeminventory failed"));
    } else if (read == RC_COMP_SECURITY_VERIFICATION_FAILED) {
        OXU_LOG(LOG_ERROR,
                QStringLiteral("Inventory Results reported signature verification failures, Staging will fail"));
        // Replaces the outcome already written, even "Staged" or "Activated". Forced, because the
        // folder must be cleared and the signature code returned even if this second status write
        // fails.
        return componentSignatureFailure(true);
    } else {
        OXU_LOG(LOG_INFO, QStringLiteral("Reading inventory results from PUX failed"));
    }
    return result;
}
