// CInstallFinishCommandExecutor: the wait for an engine deploy run that
// outlived the program's replacement, and the lock that older versions left
// on their staging folder. The outcome is recorded by the deploy command's
// own post-run handling, so both roads end in the same states.
#include "src/update/installfinishcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "src/engine/gatherlogs.h"
#include "src/engine/zqpuxadapter.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"
#include "src/update/installcommandexecutor.h"
#include "src/verify/securityutilitylinux.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

namespace {

// A pause that keeps the event queue served, as the application's waits do.
void pause(qint64 ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        // processEvents returns as soon as the queue is empty, so this call alone would not fill
        // the pause and the loop would spin.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(ms - timer.elapsed()));
        // Measured again because serving events takes time: of a 500 ms pause with 120 ms spent on
        // events, 380 are left to sleep. Nothing is slept once the events have used it all up.
        const qint64 left = ms - timer.elapsed();
        if (left > 0)
            CGlobal::sleep(static_cast<int>(left));
    }
}

}  // namespace

// The recovery command calls this when the interrupted deploy's engine has already written its
// report. It takes the same post-run step as the wait below, but does no waiting and does not
// itself reset IsSelfUpdate or ZQPUXPID.
int CInstallFinishCommandExecutor::recordEngineOutcome()
{
    return CInstallCommandExecutor::postPUXExecute(this, risInterface, risAdapter, offlineEnvironment, autoMode,
                                                   rebootAfterDeploy, registerExecutor, rebootExecutor,
                                                   verifyExecutor);
}

RetCode CInstallFinishCommandExecutor::waitForPUXAndFinalize()
{
    // Read now because the flag is reset further down, before the log gathering that depends on
    // it.
    const bool wasSelfUpdate = risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    const qint64 pid = risInterface.getInteger(ZQTOOLS_NS, QStringLiteral("ZQPUXPID"));
    const bool debranded = CZQPUXAdapter::isPUXDebranded(stagingaccess::folderForUse(risInterface));
    // Compared with QElapsedTimer::elapsed(), so the setting is in milliseconds.
    const qint64 limit = CHostSettings::number(offlineEnvironment ? HostKey::DeployFinishOfflineWaitLimit
                                                                  : HostKey::DeployFinishWaitLimit);

    // Stays the result when no valid pid was recorded; the resets at the end still run in that
    // case.
    RetCode result = RC_FAILURE;
    // Also catches the 0 that this method stores when it ends, so a second call without a newly
    // recorded engine fails here instead of waiting.
    if (pid < 1) {
        printUserMessage(QStringLiteral("Invalid PUX pid found"), true, true, MSG_ERROR, 0);
    } else {
        QElapsedTimer timer;
        timer.start();
        OXU_LOG(LOG_INFO, QStringLiteral("Check for PUX PID %1").arg(pid));
        if (CGlobal::isProcessRunning(pid))
            printUserMessage(QStringLiteral("Deployment in progress..."), true, false, MSG_INFO, 0);
        const qint64 pollPause = CHostSettings::number(HostKey::DeployFinishPollPause);
        // The limit is tested only between pauses, so the wait can overrun it by about one pause.
        // With a limit of 12000 and a pause of 5000, the tests fall near 0, 5000, 10000 and 15000;
        // an engine that ends at 11000 is noticed at 15000 and takes the timeout branch. An engine
        // already gone at the first test skips the loop.
        while (CGlobal::isProcessRunning(pid) && timer.elapsed() < limit) {
            OXU_LOG(LOG_INFO, QStringLiteral("Waiting for PUX to exit"));
            pause(pollPause);
            printUserMessage(QStringLiteral("."), true, false, MSG_INFO, 0);
        }
        // An engine that ends only at the limit counts as timed out.
        if (timer.elapsed() < limit) {
            OXU_LOG(LOG_INFO, QStringLiteral("PUX process finished"));
            // Done only once the engine has ended in time; on a timeout the lock stays. A failure
            // here is only logged and does not hold back the outcome.
            removeStagingDirectoryLock();
            result = static_cast<RetCode>(CInstallCommandExecutor::postPUXExecute(
                this, risInterface, risAdapter, offlineEnvironment, autoMode, rebootAfterDeploy, registerExecutor,
                rebootExecutor, verifyExecutor));
        } else {
            // The engine is not stopped by this method; only the timeout outcome is handed on as
            // the result.
            result = static_cast<RetCode>(CInstallCommandExecutor::updatePUXTimeOut(this, debranded));
        }
    }

    // Both members are reset on each path, timeout and invalid pid included, so that no later run
    // takes this engine for one still awaited.
    risInterface.setBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
    risInterface.setInteger(ZQTOOLS_NS, QStringLiteral("ZQPUXPID"), 0);
    const bool saveLogs = risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("SaveLogs"));
    if (saveLogs && wasSelfUpdate) {
        const QString staging = stagingaccess::folderForUse(risInterface);
        QString archive;
        // Whatever the gathering does, the result returned below is already settled.
        gatherStagedLogs([](const QString& dir) { return CSecurityUtilityLinux().verifyZQPUXFiles(dir); },
                         QStringLiteral("Deploy"), true, staging, archive, debranded);
    }
    return result;
}

void CInstallFinishCommandExecutor::removeStagingDirectoryLock()
{
    // Under the install folder of older versions.
    const QString folder = QDir(QDir(CHostSettings::text(HostKey::OldInstallRoot))
                                    .absoluteFilePath(CHostSettings::text(HostKey::OldInstallName)))
                               .absoluteFilePath(STAGING_DIRECTORY_NAME);
    if (!QFileInfo::exists(folder)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Old staging directory is not present"));
        return;
    }
    const QString program = CHostSettings::text(HostKey::ChattrCommand);
    // With chattr, -i takes away the immutable attribute, which blocks changing, renaming or
    // deleting a file even for root; -R does so for the whole tree.
    const QStringList args{QStringLiteral("-R"), QStringLiteral("-i"), folder};
    const QString commandText = program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
    OXU_LOG(LOG_INFO, QStringLiteral("Removing the lock created on zqoxu staging directory using %1").arg(commandText));
    if (CGlobal::executeProgram(commandText, program, args, true) == 0)
        OXU_LOG(LOG_INFO, QStringLiteral("zqoxu staging directory lock successfully removed"));
    else
        OXU_LOG(LOG_INFO, QStringLiteral("Could not remove zqoxu staging directory lock"));
}
