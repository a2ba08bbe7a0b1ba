// CStageCommandExecutor: bringing the bundle into the host (virtual media
// with retries, or the offline environment's mount point), preparing the
// engine in the staging folder, and releasing the bundle at the end.
#include "src/update/stagecommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/hostsettings.h"
#include "common/src/stagingfolder.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"
#include "src/ris/risadapter.h"
#include "src/update/stagecommandexecutor_p.h"
#include "src/verify/securityutility.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Mounting and dismounting must name the same medium, so both take it from here.
const QString kMediaType = QStringLiteral("DVD");

QString joined(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

}  // namespace

// Mounts the bundle, with retries, and finds its folder; in the offline environment the configured
// mount point is taken as it is. On success run.mounted is set, and releaseBundle depends on that.
// On failure the code from fail is returned.
int CStageCommandExecutor::mountBundle(Run& run)
{
    run.mounter.reset(new CISOMounter(risAdapter));
    const int retries = risInterface.getInteger(ZQTOOLS_SETTINGS_NS, QStringLiteral("StageRetryCount"));
    const int delay = risInterface.getInteger(ZQTOOLS_SETTINGS_NS, QStringLiteral("StageRetryDelay"));
    int mountResult = 0;
    if (offlineEnvironment) {
        OXU_LOG(LOG_INFO, QStringLiteral("Staging operation being performed in Offline Mode. Mounting of ISO will be "
                                         "skipped"));
        run.mountPoints.append(CHostSettings::text(HostKey::StageOfflineMountPoint));
    } else {
        const QString imageName = CGlobal::extractQPKPathFromURI(run.maskedUri);
        for (int attempt = 1;; ++attempt) {
            // The retries come on top of the first attempt: a count of 2 allows three attempts,
            // with 2, 1 and 0 left. A count of 0 or less still gives one.
            const int left = retries + 1 - attempt;
            // Messages and log lines use the masked URI; run.baselineUri goes to mountISO alone. A
            // new message here must keep to that.
            printUserMessage(QStringLiteral("Mounting Baseline URI %1...").arg(run.maskedUri), true, true, MSG_INFO,
                             0);
            STAGE_LOG7(LOG_INFO, QStringLiteral("Baseline URI [%1] mount attempt %2 retry count %3\n")
                                     .arg(imageName)
                                     .arg(attempt)
                                     .arg(left));
            mountResult = run.mounter->mountISO(run.baselineUri, run.mountPoints, kMediaType);
            // A busy virtual media is told to the user but retried like any other failure. The
            // code is looked at again after the loop to choose the final status.
            if (mountResult == RC_VIRTUAL_MEDIA_MAX_CONNECTIONS)
                printUserMessage(QStringLiteral("Kel Virtual Media is busy"), true, true, MSG_INFO, 0);
            if (mountResult == 0 || left <= 0)
                break;
            setGranularMessage(RC_VIRTUAL_MEDIA_MOUNT_RETRY, QString(), true);
            printUserMessage(QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of "
                                            "total %3 retries.")
                                 .arg(delay)
                                 .arg(attempt)
                                 .arg(retries),
                             true, true, MSG_INFO, 0);
            // The setting is in seconds, as the message above says, and sleep takes milliseconds.
            CGlobal::sleep(delay * 1000);
        }
    }
    if (mountResult != 0) {
        // The mounter goes without an eject: nothing of its own was mounted.
        run.mounter.reset();
        // Offline never comes here, since mountResult keeps its initial 0 there.
        return fail(mountResult == RC_VIRTUAL_MEDIA_MAX_CONNECTIONS ? RC_VIRTUAL_MEDIA_BUSY
                                                                 : RC_VIRTUAL_MEDIA_MOUNTING_FAILED,
                    QStringLiteral("ISO Mounting failed; Staging Failed"));
    }
    // Set for the offline environment too, although nothing was mounted: releaseBundle must still
    // run there to collect the logs of a failed stage.
    run.mounted = true;
    setGranularMessage(RC_VIRTUAL_MEDIA_MOUNT_SUCCESSFUL, QString(), true);
    if (offlineEnvironment)
        STAGE_LOG7(LOG_INFO, QStringLiteral("ISO already mounted in Offline Mode."));
    else
        STAGE_LOG7(LOG_INFO, QStringLiteral("Mounting ISO successful; mounted at %1\n")
                                 .arg(run.mountPoints.value(0)));
    // The first hit wins: mount points in their order, and in each of them "packages" before
    // "zq/swpackages". If neither is found the return is still 0, and the checks in prepareEngine
    // judge the bundle.
    for (const QString& point : run.mountPoints) {
        for (const char* folder : {"packages", "zq/swpackages"}) {
            if (QFileInfo(joined(point, QLatin1String(folder))).isDir()) {
                run.bundleFolder = joined(point, QLatin1String(folder));
                return 0;
            }
        }
    }
    return 0;
}

// Readies the engine in steps whose order counts: read the catalogue, check the bundle, prepare
// the staging folder, check the space, copy the required files, verify them, ask for the version,
// then copy the rest. Returns 0 when all of it went well, otherwise a failure code.
int CStageCommandExecutor::prepareEngine(Run& run)
{
    run.stagingDir = stagingaccess::valueToPrepare(risInterface);
    run.engineFolder = joined(run.bundleFolder, QStringLiteral("x64"));
    run.debranded = CZQPUXAdapter::isPUXDebranded(run.bundleFolder);

    const QString bundleDb = joined(run.bundleFolder, QStringLiteral("db"));
    const QString stagedDb = joined(run.stagingDir, QStringLiteral("db"));
    const QString catalogueName = QStringLiteral("BaselineDB.pdb");
    // A debranded bundle and the offline environment do without self-discovery. The copy below
    // runs as a chain that stops at its first failure, and the db folder is tested first because
    // mkdir returns false for a folder that exists.
    if (QFileInfo(bundleDb).isDir() && !run.debranded && !offlineEnvironment) {
        // The catalogue copy needs a staging folder of ours to land in.
        const bool copied = CStagingFolder::prepare(run.stagingDir) == CStagingFolder::Outcome::Ready
                            && (QFileInfo(stagedDb).isDir() || QDir().mkdir(stagedDb))
                            && CGlobal::copyFolder(bundleDb, stagedDb, QStringList{catalogueName}, false, true, false,
                                                   QStringList(), stage::kBudgetMs);
        if (!copied) {
            // Neither this nor an unreadable catalogue fails the stage: selfDiscovery stays false
            // and the components are chosen by the general patterns.
            OXU_LOG(LOG_ERROR, QStringLiteral("Copying BaselineDB.pdb file to staging directory failed."));
        } else if (QFileInfo(joined(stagedDb, catalogueName)).isFile()) {
            // Works on the staged copy of the catalogue, while the comparison is made with the
            // packages in the bundle folder.
            if (getSelfDiscoveryComponentList(run.selfDiscoveryList, joined(stagedDb, catalogueName),
                                              run.bundleFolder)
                == 0)
                run.selfDiscovery = true;
            else
                OXU_LOG(LOG_INFO, QStringLiteral("Unable to read self discovery components from BaselineDB.pdb, all "
                                                 "components will be downloaded."));
        }
    }
    // downloadComponents decides by whether this list has entries, so nothing may be left in it
    // when self-discovery is not in use.
    if (!run.selfDiscovery)
        run.selfDiscoveryList.clear();
    // Must be settled before the adapter is made, which receives it. The bundle folder is the
    // source in these three cases and the staging folder in the remaining one.
    run.sourcePath = (run.selfDiscovery || run.debranded || offlineEnvironment) ? run.bundleFolder : run.stagingDir;
    run.adapter.reset(new CZQPUXAdapter(run.stagingDir, run.sourcePath, risInterface, risAdapter, offlineEnvironment,
                                        run.debranded));
    OXU_LOG(LOG_INFO, QStringLiteral("zqpuxPath=%1").arg(run.bundleFolder));

    // Despite the name, a nonzero answer means that the image is rejected.
    if (run.adapter->isQPKValid(run.bundleFolder))
        return fail(RC_BASELINE_URI_IS_NOT_AN_QPK, QStringLiteral("Mounted ISO is not an QPK image\nStaging Failed"),
                    RC_BASELINE_URI_IS_NOT_AN_QPK_DETAIL, QStringList{run.maskedUri});
    if (!QFileInfo(joined(run.engineFolder, run.debranded ? ZQPUXBINARY_DEBRANDED : ZQPUXBINARY)).isFile())
        return fail(RC_ZQPUX_EXECUTION_ERROR, QStringLiteral("Mounted QPK does not contain PUX; Staging Failed"));
    // Needed even if the folder was prepared for the catalogue above: that branch may have been
    // passed over, and a failure there was only logged. Here it ends the stage.
    if (CStagingFolder::prepare(run.stagingDir) != CStagingFolder::Outcome::Ready)
        return fail(RC_STAGING_DIRECTORY_CREATION_FAILED,
                    QStringLiteral("Staging directory creation failed; stage failed"),
                    RC_STAGING_DIRECTORY_CREATION_FAILED_DETAIL, QStringList{run.stagingDir});

    // The engine's files carry the prefix in their names: "pux_bin_x64" in a debranded bundle,
    // "zqpux_bin_x64" otherwise.
    const QString prefix = run.debranded ? QStringLiteral("pux") : QStringLiteral("zqpux");
    run.requiredFiles = QStringList{GATHERLOGS_SCRIPT,
                                    ZQONCFGNAME,
                                    prefix + QStringLiteral("_bin_x64"),
                                    ZQONCFGDLLNAME,
                                    prefix + QStringLiteral("_drop_table_x64"),
                                    prefix + QStringLiteral("_migration_x64"),
                                    prefix + QStringLiteral("_service_x64"),
                                    ZQPUXBUILDFILENAME};
    // Used by copyRequiredFiles as the filter for the x64/rest folder, which it copies for a
    // debranded bundle only.
    if (run.debranded)
        run.debrandedExtras = QStringList{QStringLiteral("kelrest_chif.so"), QStringLiteral("kelrest"),
                                          QStringLiteral("kelrest.conf"), QStringLiteral("redfish.conf")};
    run.optionalFiles = QStringList{QStringLiteral("PUXMessages_zh.json"), QStringLiteral("PUXMessages_en.json"),
                                    QStringLiteral("PUXMessages_ja.json"), QStringLiteral("masterdependency.xml"),
                                    QStringLiteral("platformdependency.xml")};

    // The registry is a help and no condition: a bundle without it passes silently, and a failed
    // copy is only logged.
    const QString registry = joined(run.bundleFolder, QStringLiteral("assets/PUXRegistryEN.json"));
    if (QFileInfo(registry).isFile()
        && !CGlobal::copyFile(registry, joined(run.stagingDir, QStringLiteral("PUXRegistryEN.json")), false))
        OXU_LOG(LOG_INFO, QStringLiteral("Failed to copy PUXRegistryEN.json to staging directory"));

    quint64 needed = 0;
    // Covers the required and the optional files in one go, so copyRemainingFiles needs no space
    // check of its own later.
    if (!checkFreeSpaceZqpux(run.bundleFolder, run.requiredFiles + run.optionalFiles, run.stagingDir, needed))
        return fail(RC_INSUFFICIENT_DISK_SPACE,
                    QStringLiteral("Insufficient available disk space to copy PUX files; Staging Failed"),
                    RC_INSUFFICIENT_DISK_SPACE_DETAIL, QStringList{run.stagingDir, QString::number(needed)});

    // Completes the return values of the two copy methods. A 1 has not been reported, so the clock
    // decides between copy error and timeout; 0 and codes that were already reported pass through
    // unchanged, which avoids a second status update.
    auto copyFailed = [this](int copied) {
        if (copied == 1) {
            if (stage::elapsedMs() <= stage::kBudgetMs)
                return fail(RC_FILE_COPY_ERROR,
                            QStringLiteral("PUX could not be copied to staging directory; Staging Failed"));
            // elapsedMs counts milliseconds, so 60000 turns it into minutes: 7,260,000 gives 121.
            OXU_LOG(LOG_ERROR, QStringLiteral("TimeOut occured; total time elapsed = %1 minutes, staging allowed "
                                              "time = 120 minutes")
                                   .arg(stage::elapsedMs() / 60000));
            return fail(RC_STAGING_TIME_OUT_OCCURRED,
                        QStringLiteral("PUX could not be copied to staging directory in the alloted time for "
                                       "Staging; Staging Failed"));
        }
        return copied;
    };
    int result = copyFailed(copyRequiredFiles(run.bundleFolder, run.stagingDir, run.debranded, run.requiredFiles,
                                              run.debrandedExtras));
    if (result != 0)
        return result;
    // Must come before the version check, because that one runs the engine; files that fail the
    // verification are never started by it.
    if (result = engineSignatureCheck(run); result != 0)
        return result;

    // Only RC_OK goes on. The two version results keep their own codes because their minimum
    // versions differ, and an unexpected result is treated as a failed execution.
    switch (run.adapter->checkZQPUXVersion()) {
    case RC_OK:
        break;
    case RC_ZQPUX_VERSION_MISMATCH:
        return fail(RC_ZQPUX_VERSION_MISMATCH,
                    QStringLiteral("Version of PUX in the baseline ISO is lower than 7.4; Staging Failed"));
    case RC_PUX_VERSION_MISMATCH_IN_HIGH_SECURITY_MODE:
        return fail(RC_PUX_VERSION_MISMATCH_IN_HIGH_SECURITY_MODE,
                    QStringLiteral("Version of PUX in the baseline ISO is lower than 8.1.0; in higher security "
                                   "modes, the minimum required version of PUX is 8.1.0; Staging Failed"));
    case RC_PUX_EXECUTION_ERROR:
        return fail(RC_PUX_EXECUTION_ERROR,
                    QStringLiteral("Unable to execute PUX to verify PUX version; Staging Failed"));
    default:
        return fail(RC_ZQPUX_EXECUTION_ERROR,
                    QStringLiteral("Unable to execute PUX to verify PUX version; Staging Failed"));
    }
    return copyFailed(copyRemainingFiles(run.bundleFolder, run.stagingDir, run.debranded, run.optionalFiles));
}

// Lets the staged engine through only if the verification returns 0; having no securityUtility to
// ask counts as a failure as well. The code returned is the one that fail gives back.
int CStageCommandExecutor::engineSignatureCheck(Run& run)
{
    if (securityUtility && securityUtility->verifyZQPUXFiles(run.stagingDir) == 0)
        return 0;
    const int reported =
        fail(RC_PUX_SECURITY_VERIFICATION_FAILED,
             QStringLiteral("Signature verification of PUX files failed; Staging Failed"));
    // The staging folder is cleared only when fail hands back the very code it was given; with any
    // other code the files stay. Whether the clearing works does not change the return value.
    if (reported == RC_PUX_SECURITY_VERIFICATION_FAILED) {
        if (clearStaging() == 0)
            OXU_LOG(LOG_INFO,
                    QStringLiteral("Successfully cleared staging directory after PUX signature verify failure\n"));
        else
            OXU_LOG(LOG_INFO, QStringLiteral("Could not clear the staging directory after stage failure\n"));
    }
    return reported;
}

// Ends what mountBundle began and needs the stage's final result for it. Nothing here can change
// that result: failures are logged or shown, no more.
void CStageCommandExecutor::releaseBundle(Run& run, int result)
{
    if (!run.mounted)
        return;
    // Both codes count as success, since the steps of a stage do not all use the same one.
    const bool succeeded = result == RC_SUCCESS || result == RC_OK;
    // The offline mount was not made by mountBundle, so it is not dismounted either. What remains
    // to do is to collect the logs, and only after a failure.
    if (offlineEnvironment) {
        if (succeeded)
            return;
        if (risInterface.gatherOfflineLogs(run.stagingDir, QStringLiteral("Stage")) == 0)
            printUserMessage(QStringLiteral("Successful collection of gatherlogs during offline mode"), true, true,
                             MSG_INFO, 0);
        else
            printUserMessage(QStringLiteral("Collection of gatherlogs during offline mode failed"), true, true,
                             MSG_ERROR, 0);
        return;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Dismounting ISO\n"));
    if (run.mounter && run.mounter->disMount(kMediaType) != 0)
        OXU_LOG(LOG_INFO, QStringLiteral("Dismounting ISO failed\n"));
}
