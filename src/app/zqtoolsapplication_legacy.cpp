// CZQTOOLSApplication: the automatic pass over the update-engine road, with
// its recovery, schedule and detached verify steps. The service runs the
// queued-update automatic mode instead; these stay for callers that ask.
#include "src/app/zqtoolsapplication.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"
#include "intent/hintent.h"
#include "src/cli/commandexecutorfactory.h"
#include "src/executor/command.h"
#include "src/executor/commandexecutor.h"

#include <QDateTime>

// Returns the recovery executor's own result, or 1 when the factory supplies none, so a caller
// can't tell a failed creation from an executor that returned 1. autoMode goes to the factory in
// the place where the other automatic steps pass true.
int CZQTOOLSApplication::recover(bool autoMode)
{
    CCommandExecutorFactory factory(m_risAdapter, m_risInterface, autoMode, m_offlineEnvironment, false, false);
    QSharedPointer<CCommandExecutor> executor;
    if (factory.create(CMD_RECOVER, {}, executor, false) && executor)
        return executor->execute();
    return 1;
}

// The executor's result is dropped: the caller goes on to return the code it got from recover().
void CZQTOOLSApplication::executeSchedule()
{
    CCommandExecutorFactory factory(m_risAdapter, m_risInterface, true, m_offlineEnvironment, false, false);
    QSharedPointer<CCommandExecutor> executor;
    if (factory.create(CMD_SCHEDULE, {}, executor, false) && executor)
        executor->execute();
}

// Starts the program of this application's own folder with ZQOXUVERIFY as its single argument. The
// result tells whether the start worked, 0 for yes and 1 for no, and says nothing about how the
// verification ends.
int CZQTOOLSApplication::runVerifyDetached(qint64& pid)
{
    const QString program = QCoreApplication::applicationDirPath() + QLatin1Char('/') + ZQOXUNAME;
    OXU_LOG(LOG_INFO, QStringLiteral("In verify; programName=%1 ").arg(program));
    return CGlobal::runProcessDetached(QCoreApplication::applicationDirPath(), program, QStringList{ZQOXUVERIFY}, pid)
               ? 0
               : 1;
}

// Recovery comes first, and any code other than the three tested ones ends the pass and is
// returned as it stands. After that, mode and request state select at most one command. Where no
// executor or detached verify runs, the return value is still the code from recover().
int CZQTOOLSApplication::executeLegacyAutoMode()
{
    m_risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("OperationMode"));
    int result = recover(true);
    if (result != RC_REQUEST_REFUSED && result != RC_RECOVERY_STAGE_FAILED && result != RC_RECOVERY_DEPLOY_FAILED) {
        OXU_LOG(LOG_INFO, QStringLiteral("OXU Recovery failed"));
        return result;
    }
    const QString mode = m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("Mode"));
    // The raw word is logged; the value decides.
    QString statusText;
    const RequestState status = m_risInterface.requestState(statusText);
    OXU_LOG(LOG_INFO, QStringLiteral("mode=%1\n").arg(mode));
    OXU_LOG(LOG_INFO, QStringLiteral("requestStatus=%1\n").arg(statusText));
    // Worked out once because both roads need it: on demand it starts the detached verify, in an
    // automatic mode it leads to the boot time check.
    const bool awaitingReboot = isAnyOf(status, {RequestState::InstalledPendingReboot, RequestState::Activating});

    // Matches any mode word that contains "auto", in any letter case. An empty or unknown mode
    // therefore counts as on demand and starts no stage or deploy.
    if (!mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
        if (awaitingReboot) {
            qint64 pid = 0;
            result = runVerifyDetached(pid);
            if (result == 0)
                OXU_LOG(LOG_INFO, QStringLiteral("detached verify process is performed successfully\n"));
        } else {
            OXU_LOG(LOG_INFO, QStringLiteral("Mode is set to ondemand; nothing to do"));
        }
        return result;
    }
    // A schedule request goes before the mode: once it is handled, no stage, deploy or verify
    // follows in the same pass.
    if (m_risInterface.isScheduleRequest()) {
        executeSchedule();
        return result;
    }

    int command = 0;
    QString line;
    // Deployment may start from Pending, Staged or Scheduled, while staging starts from Pending
    // alone. With "autostage" and a request already Staged, command stays 0 and the pass ends
    // without work.
    const bool deployable = isAnyOf(status, {RequestState::Pending, RequestState::Staged, RequestState::Scheduled});
    if (status == RequestState::Pending && sameText(mode, "autostage")) {
        command = CMD_STAGE;
        line = QStringLiteral("Performing staging\n");
    } else if (deployable && sameText(mode, "autodeploy")) {
        command = CMD_DEPLOY;
        line = QStringLiteral("Performing deployment\n");
    } else if (deployable && sameText(mode, "autodeployreboot")) {
        command = CMD_DEPLOYREBOOT;
        line = QStringLiteral("Performing deployment followed by reboot if needed");
    } else if (awaitingReboot) {
        // A reboot happened when the stored boot time (plus 5 s) lies before the host's last boot.
        QDateTime lastBoot;
        const QDateTime stored =
            QDateTime::fromString(m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("LastBootUptime")),
                                  QStringLiteral("yyyyMMddhhmmss"));
        // getLastBootTime must run first, since it fills lastBoot for the comparison. With a
        // stored time of 10:00:00, a last boot at 10:00:05 is not a reboot but one at 10:00:06 is.
        // A missing or malformed stored time is invalid and counts as no reboot.
        const bool rebooted = CGlobal::getLastBootTime(lastBoot) && stored.isValid() && stored.addSecs(5) < lastBoot;
        if (rebooted) {
            if (CGlobal::gp_logger)
                CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, QByteArray(__FILE__), __LINE__,
                                            QStringLiteral("Current boot uptime is more than last boot uptime; Reboot detected"),
                                            7, 3);
            command = CMD_VERIFY;
            line = QStringLiteral("Performing verification");
        } else if (sameText(mode, "autodeployreboot")) {
            // No reboot seen yet: only "autodeployreboot" may trigger one. Under the other
            // automatic modes the request keeps waiting and command stays 0.
            command = CMD_ACTIVATE;
            line = QStringLiteral("Performing reboot");
        }
    }
    if (command == 0)
        return result;
    CCommandExecutorFactory factory(m_risAdapter, m_risInterface, true, m_offlineEnvironment, false, false);
    QSharedPointer<CCommandExecutor> executor;
    // If the factory fails here, result still holds the code from recover().
    if (factory.create(command, {}, executor, false) && executor) {
        OXU_LOG(LOG_INFO, line);
        result = executor->execute();
    }
    return result;
}
