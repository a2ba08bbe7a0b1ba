// CVerifyCommandExecutor: admission, the choice of road and the reboot
// detection by the host's boot time against the one saved by the deploy.
#include "src/update/verifycommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"
#include "src/engine/gatherlogs.h"
#include "src/engine/zqpuxadapter.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"
#include "src/service/servicemanager.h"
#include "src/verify/securityutilitylinux.h"

namespace {

// Decides whether a verify may run, marks it as in progress, picks one of its roads and leaves
// "Verify" in the value that governs the next attempt. execute leads: a refused command and an
// already activated request end early, a forced run goes to forcedActivation, and the rest reach
// verifyStaged once a reboot is detected or its check is skipped. The "Verify" member is the state
// shared between runs: isCommandAllowed reads what an earlier execute wrote. Each ending passes
// through finish before it returns.
const QString kBootTimeFormat = QStringLiteral("yyyyMMddhhmmss");
// Boot times that differ by up to this many seconds, either way, count as the same boot.
constexpr int kSameBootSeconds = 5;

// Also buffered for the server health log's category 7.
void logBoot(const QString& message)
{
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, QByteArray(__FILE__), __LINE__,
                                    message, 7, 3);
}

}  // namespace

// Members a deploy adds ("Verify", "LastBootUptime", "OXUCompName") are absent
// before the first one: read as empty instead of throwing.
QString CVerifyCommandExecutor::optional(const QString& ns, const char* member)
{
    const QString name = QLatin1String(member);
    return risInterface.hasMember(ns, name) ? risInterface.getString(ns, name) : QString();
}

// Both shared pointers may be null: execute then takes the service as not installed, and
// removeService skips the deregistration.
CVerifyCommandExecutor::CVerifyCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                               CRISAdapter& risAdapter,
                                               QSharedPointer<CCommandExecutor> deregisterExecutor,
                                               QSharedPointer<CZQToolsServiceManager> serviceManager,
                                               bool skipRebootCheck, bool force)
    : CCommandExecutor(autoMode, silent, risInterface),
      m_skipRebootCheck(skipRebootCheck),
      m_forceflag(force),
      m_risAdapter(risAdapter),
      m_serviceManager(std::move(serviceManager)),
      m_deregisterExecutor(std::move(deregisterExecutor))
{
}

CVerifyCommandExecutor::~CVerifyCommandExecutor()
{
    // The deregister executor is let go first, while this object still holds its service manager.
    m_deregisterExecutor.reset();
    m_serviceManager.reset();
}

bool CVerifyCommandExecutor::isCommandAllowed()
{
    // The raw word for the refusal message, the value for the decision.
    const QString stateText = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const QString verify = optional(ZQTOOLS_NS, "Verify");
    OXU_LOG(LOG_INFO, QStringLiteral("auto verify value is : %1 \n").arg(verify));
    // The "Verify" word is tested before the request state, so "noVerify" and "verifying" refuse
    // the command even in a state that would admit it.
    if (sameText(verify, "noVerify")) {
        printUserMessage(QStringLiteral("Verify command is not allowed as verification is already performed"), true,
                         true, MSG_INFO, 0);
        return false;
    }
    if (sameText(verify, "verifying")) {
        printUserMessage(QStringLiteral("Verify command is not allowed when verification is in progress"), true, true,
                         MSG_INFO, 0);
        return false;
    }
    // Activated is admitted although nothing is left to verify, so that execute can still remove
    // the on-demand service.
    if (isAnyOf(parseRequestState(stateText),
                {RequestState::InstalledPendingReboot, RequestState::Activating, RequestState::Activated}))
        return true;
    printUserMessage(QStringLiteral("Current deploy status is %1. Verify command is not allowed").arg(stateText),
                     true, true, MSG_INFO, 0);
    return false;
}

// Acts only for an on-demand mode with a service that is running or stopped. In other cases
// fallback keeps the service status that execute put there.
void CVerifyCommandExecutor::removeService(const QString& mode, int serviceStatus, int& fallback)
{
    if (!mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive) ||
        (serviceStatus != SERVICE_RUNNING && serviceStatus != SERVICE_STOPPED))
        return;
    printUserMessage(QStringLiteral("Stopping and deregistering the service used for autoverification"), true, true,
                     MSG_INFO, 0);
    // The deregistration's result replaces the service status as the answer of endings that have
    // no outcome of their own.
    if (m_deregisterExecutor)
        fallback = m_deregisterExecutor->execute();
}

// Compares the boot time saved in "LastBootUptime" with the host's current one. currentBoot is
// also an output: execute stores it after the verification.
CVerifyCommandExecutor::Reboot CVerifyCommandExecutor::detectReboot(QDateTime& currentBoot)
{
    logBoot(QStringLiteral("In else case of m_forceflag"));
    const QString saved = optional(ZQTOOLS_NS, "LastBootUptime");
    OXU_LOG(LOG_INFO, QStringLiteral("In verify; last boot uptime detected as %1\n").arg(saved));
    // A missing member reads as empty text, which parses to an invalid time and ends below as
    // NotDetected.
    QDateTime savedBoot = QDateTime::fromString(saved, kBootTimeFormat);
    // The stored digits carry no zone, so they are taken as local time.
    savedBoot.setTimeSpec(Qt::LocalTime);
    const bool known = CGlobal::getLastBootTime(currentBoot);
    OXU_LOG(LOG_INFO, QStringLiteral("In verify; current boot uptime detected as %1\n")
                          .arg(currentBoot.toString(kBootTimeFormat)));
    // An unknown time on either side proves nothing: no reboot, no failure.
    if (!known || !currentBoot.isValid() || !savedBoot.isValid()) {
        logBoot(QStringLiteral("Boot uptime could not be determined; Reboot detection skipped"));
        return Reboot::NotDetected;
    }
    // With 10:00:00 saved, a current boot time of 10:00:05 is still the same boot and 10:00:06 is
    // a reboot.
    if (savedBoot.addSecs(kSameBootSeconds) < currentBoot) {
        logBoot(QStringLiteral("Current boot uptime is more than last boot uptime; Reboot detected"));
        return Reboot::Detected;
    }
    // With 10:00:00 saved, 09:59:55 is still the same boot, while 09:59:54 means that the clock
    // went backwards and the comparison cannot be relied on.
    if (currentBoot < savedBoot.addSecs(-kSameBootSeconds)) {
        logBoot(QStringLiteral("Current boot uptime is less than last boot uptime; Reboot detection failed"));
        return Reboot::WentBackwards;
    }
    logBoot(QStringLiteral("Server Reboot didn't happen so not verifying"));
    return Reboot::NotDetected;
}

int CVerifyCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        finish(false, QString(), false);
        return RC_COMMAND_NOT_ALLOWED;
    }
    // Empty when the folder may not be used now: nothing is read from it.
    const QString stagingDir = stagingaccess::folderForUse(risInterface);
    const RequestState state = risInterface.requestState();
    // Without a service manager the service counts as not installed, which also keeps
    // removeService from acting.
    const int serviceStatus = m_serviceManager ? m_serviceManager->getServiceStatus() : SERVICE_NOT_INSTALLED;
    const QString mode = risInterface.getString(ZQTOOLS_NS, QStringLiteral("Mode"));
    // What the endings without an outcome return (the service step's answer).
    int fallback = serviceStatus;

    if (state == RequestState::Activated) {
        removeService(mode, serviceStatus, fallback);
        finish(false, QString(), false);
        return fallback;
    }

    // Read before the mark overwrites it: the ending without a reboot writes it back, and
    // forcedActivation receives it.
    const QString previousVerify = optional(ZQTOOLS_NS, "Verify");
    // From here on isCommandAllowed refuses another verify, so each road below has to replace this
    // mark. A failed write is only logged and the run goes on.
    if (risInterface.setString(ZQTOOLS_NS, QStringLiteral("Verify"), QStringLiteral("verifying")) == 0)
        OXU_LOG(LOG_INFO, QStringLiteral("successfully set verify field to verifying"));
    else
        OXU_LOG(LOG_INFO, QStringLiteral("Failed to set verify field to verifying"));
    // Runs before the reboot check, so the on-demand service is deregistered even if this verify
    // then ends for want of a reboot.
    removeService(mode, serviceStatus, fallback);

    if (m_skipRebootCheck)
        OXU_LOG(LOG_INFO, QStringLiteral("Verifying before moving the state to activated"));
    // The forced road comes before the reboot check and never reaches it.
    if (m_forceflag) {
        const int result = forcedActivation(previousVerify);
        finish(true, stagingDir, false);
        // A negative result means that forcedActivation has no outcome to report, so the service
        // step's answer is returned.
        return result < 0 ? fallback : result;
    }

    QDateTime currentBoot;
    if (!m_skipRebootCheck) {
        const Reboot reboot = detectReboot(currentBoot);
        if (reboot != Reboot::Detected) {
            int result = fallback;
            if (reboot == Reboot::WentBackwards) {
                risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                                       convertRetCodeToMessageID(RC_REBOOT_DETECTION_FAILED));
                // A failed sync is returned in place of the reboot failure code.
                const int synced = risInterface.syncZQToolstoOS(true, false);
                // Never a success: nothing was verified.
                result = synced != 0 ? synced : kRebootDetectionFailed;
            } else if (result == 0 || result == RC_SUCCESS) {
                // An ending without a reboot must not look like a success: a fallback of 0 is
                // returned as 1.
                result = 1;
            }
            OXU_LOG(LOG_INFO, QStringLiteral("Could not detect reboot\n"));
            printUserMessage(QStringLiteral("Requires reboot to activate some of the components. Use -activate "
                                            "command to reboot"),
                             true, true, MSG_INFO, 0);
            // Without this reset the next verify, after the reboot, would be refused as still in
            // progress.
            if (risInterface.setString(ZQTOOLS_NS, QStringLiteral("Verify"), previousVerify) == 0)
                OXU_LOG(LOG_INFO, QStringLiteral("successfully reset the verify field to %1").arg(previousVerify));
            else
                OXU_LOG(LOG_INFO, QStringLiteral("Failed to reset the verify field to %1").arg(previousVerify));
            finish(true, stagingDir, false);
            return result;
        }
    }

    bool debranded = false;
    const int result = verifyStaged(stagingDir, debranded);
    // Written whatever verifyStaged returned. While the value stays, isCommandAllowed refuses a
    // further verify.
    if (risInterface.setString(ZQTOOLS_NS, QStringLiteral("Verify"), QStringLiteral("noVerify")) == 0)
        OXU_LOG(LOG_INFO, QStringLiteral("successfully set verify field to noverify\n"));
    // Only detectReboot fills currentBoot. When the check was skipped, empty text is stored, which
    // detectReboot would read as an unknown time.
    risInterface.setString(ZQTOOLS_NS, QStringLiteral("LastBootUptime"),
                           m_skipRebootCheck ? QString() : currentBoot.toString(kBootTimeFormat));
    finish(true, stagingDir, debranded);
    return result;
}

// passedStart is false for a refused command and for an already activated request: these gather no
// logs and leave "OXUCompName" alone.
void CVerifyCommandExecutor::finish(bool passedStart, const QString& stagingDir, bool debranded)
{
    if (passedStart) {
        if (risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("SaveLogs"))) {
            // Every road ends here, the failed verification's too: the staged
            // script runs only when the engine's files pass once more.
            QString unusedArchive;
            gatherStagedLogs([](const QString& dir) { return CSecurityUtilityLinux().verifyZQPUXFiles(dir); },
                             QStringLiteral("Verify"), true, stagingDir, unusedArchive, debranded);
        }
        risInterface.setString(ZQTOOLS_NS, QStringLiteral("OXUCompName"), QString());
    }
    // Outside the passedStart block, so the buffered health-log lines are posted for refused
    // commands as well.
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToVTL();
}
