/*
 * Runs the engine for the three jobs through one common sequence, runMode, and turns its return
 * code into the job's result. Stage and verify are dry runs: they clear old reports first, then
 * read the new one, but only if the engine succeeded. Deploy returns the engine's code as it is.
 * The context must already hold the version found by the version check, since the TPM step and the
 * credentials block depend on it.
 */
#include "src/engine/engineoperations.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/engine/enginehealthlog.h"
#include "src/engine/engineinput.h"
#include "src/engine/enginerun.h"
#include "src/engine/enginetrace.h"

namespace {

// TPM step, input text, input file and key, command line, run.
RetCode runMode(EngineContext& c, const EngineRunValues& v, const QString& mode, int timeoutMs, const QString& root)
{
    QStringList args;
    QString text;
    // Must run before the input text is built: it may put a line into text, and the contents are
    // then appended to that line.
    if (v.tpmStep)
        updateTPMFlag(v.tpmEnabledAndPresent, c.zqpuxVersion, args, text);
    EngineInputOptions o;
    o.mode = mode;
    o.debranded = c.debranded;
    o.sourcePath = c.sourcePath;
    o.stagingDir = c.stagingDir;
    o.zqpuxVersion = c.zqpuxVersion;
    o.directDeploy = v.directDeploy;
    o.softwareOnly = v.softwareOnly;
    o.firmwareOnly = v.firmwareOnly;
    o.rewrite = v.rewrite;
    o.downgrade = v.downgrade;
    o.userName = v.userName;
    o.password = v.password;
    text += prepareInputFileContents(o);
    const QString path = inputFilePath(c.stagingDir, mode);
    // The key is handed over in stdinText, while the argument list carries only the path of the
    // enciphered file.
    EngineRun run;
    // A missing or stale input file shows up as an engine failure.
    createEncryptedInputFile(text, path, run.stdinText);
    // The plain text may contain the stored password, so it is overwritten before the run, which
    // can last long.
    text.fill(QLatin1Char('\0'));
    getCommandArgList(args, path, mode, v.ignoreWarnings);
    run.stagingDir = c.stagingDir;
    run.mode = mode;
    run.build = EngineBuild(c.debranded);
    run.args = args;
    run.timeoutMs = timeoutMs;
    run.rootDir = root;
    run.secrets = QStringList{v.userName, v.password};
    run.post = v.post;
    const RetCode result = runZQPUX(run);
    // The key is of no use once the engine has ended, so it is overwritten here.
    run.stdinText.fill(QLatin1Char('\0'));
    return result;
}

// A required reboot and an engine that found everything up to date count as success too; in both
// cases there is a report to read.
bool engineSucceeded(RetCode r)
{
    return r == RC_OK || r == RC_ENGINE_SUCCESS || r == RC_ENGINE_SUCCESS_REBOOT_REQUIRED ||
           r == RC_ENGINE_ALREADY_UP_TO_DATE;
}

CombinedReportPlace placeOf(const EngineContext& c)
{
    CombinedReportPlace p;
    p.stagingDir = c.stagingDir;
    p.sourcePath = c.sourcePath;
    p.offlineEnvironment = c.offlineEnvironment;
    p.debranded = c.debranded;
    return p;
}

}  // namespace

RetCode stageOperation(EngineContext& c, const EngineRunValues& v, QList<QSharedPointer<CHIntent> >& components,
                       bool& selfUpdate, QString& ownComponentName, int timeoutMs)
{
    logEngineEntry("stage");
    // One report per run: a report left by an earlier dry run would be a second match.
    removeCombinedReports(c.stagingDir);
    // Works on a copy so that forcing the TPM step does not change the caller's values.
    EngineRunValues stage = v;
    stage.tpmStep = true;
    // Only a stage passes the source path as the run's root; deploy and verify pass an empty one.
    RetCode result = runMode(c, stage, QStringLiteral("Stage"), timeoutMs, c.sourcePath);
    if (engineSucceeded(result)) {
        bool nothingToInstall = false;
        // An unreadable report turns a successful run into a general failure, because the
        // component list could not be relied on. After a failed run the report is not read and the
        // caller's list stays as it was.
        if (readComponentsfromXML(c.dryRun, placeOf(c), components, selfUpdate, ownComponentName, nothingToInstall,
                                  false) == 1)
            result = RC_ENGINE_GENERAL_FAILURE;
    }
    logEngineHealth(QStringLiteral("PUX return code while stage is : %1").arg(result));
    return result;
}

RetCode installOperation(EngineContext& c, const EngineRunValues& v)
{
    logEngineEntry("install");
    // runMode goes on even when the input file cannot be created. With the old file gone, the
    // engine then meets a missing file instead of the options of an earlier deploy.
    CGlobal::deleteFile(inputFilePath(c.stagingDir, QStringLiteral("Deploy")));
    // The limit comes from the settings, with a separate one for the offline environment; a stage
    // gets its limit from the caller.
    const int timeoutMs = static_cast<int>(CHostSettings::number(
        c.offlineEnvironment ? HostKey::EngineDeployTimeoutOffline : HostKey::EngineDeployTimeout));
    const RetCode result = runMode(c, v, QStringLiteral("Deploy"), timeoutMs, QString());
    logEngineHealth(QStringLiteral("PUX completed return code : %1").arg(result));
    return result;
}

RetCode verifyOperation(EngineContext& c, const EngineRunValues& v, QList<QSharedPointer<CHIntent> >& components)
{
    logEngineEntry("verify");
    if (!CGlobal::deleteFile(inputFilePath(c.stagingDir, QStringLiteral("Verify"))))
        OXU_LOG(LOG_INFO, QStringLiteral(" Unable to remove inputfile "));
    removeCombinedReports(c.stagingDir);
    EngineRunValues verify = v;
    verify.tpmStep = true;
    RetCode result = runMode(c, verify, QStringLiteral("Verify"),
                             static_cast<int>(CHostSettings::number(HostKey::EngineVerifyTimeout)), QString());
    // Collected apart from the caller's list, which is replaced at the end in each case: after a
    // failed run it becomes empty.
    QList<QSharedPointer<CHIntent> > read;
    if (engineSucceeded(result)) {
        bool selfUpdate = false, nothingToInstall = false;
        QString name;
        const int rc = readComponentsfromXML(c.dryRun, placeOf(c), read, selfUpdate, name, nothingToInstall, true);
        // A successful dry run only says that the engine could compare. If it still finds
        // something to install, the earlier deploy did not take effect, hence the activation
        // failure.
        result = nothingToInstall ? RC_OK : RC_ACTIVATION_FAILED;
        // Comes last so that an unreadable report overrides both results above.
        if (rc == 1)
            result = RC_ENGINE_GENERAL_FAILURE;
    }
    logEngineHealth(QStringLiteral("PUX return code while verify is : %1").arg(result));
    components = read;
    return result;
}
