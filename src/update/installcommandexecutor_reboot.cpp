// CInstallCommandExecutor: what prepares the time after a deploy: the boot
// time the verify command compares with, the service registration for the
// verification after the reboot, the offline client's reading time and the
// engine's log gathering.
#include "src/update/installcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "src/engine/gatherlogs.h"
#include "src/engine/zqpuxadapter.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"
#include "src/verify/securityutility.h"

#include <QDateTime>

// Does the side work around a deploy, with the RIS namespaces as the only link between its steps.
// postPUXExecute() stores the boot time before it writes the state, and the registration comes
// after that write because it reads the state back. The offline wait comes at the end, when the
// results are in place. The log gathering is a member and not static, since it needs this
// executor's environment flag and security utility.
#define DEPLOY_LOG(level, message) OXU_LOG_TAG(level, "src/installcommandexecutor", message)

void CInstallCommandExecutor::setLastRebootTime(CRISInterface& risInterface)
{
    // An unknown boot time is stored empty: the verify command never
    // compares against it.
    QDateTime bootTime;
    CGlobal::getLastBootTime(bootTime);
    // The fields have fixed widths, and MM is the month while mm is the minutes: a boot at
    // 07:08:09 ends the text in "070809".
    const QString text = bootTime.isValid() ? bootTime.toString(QStringLiteral("yyyyMMddHHmmss")) : QString();
    DEPLOY_LOG(LOG_INFO, QStringLiteral("Last boot uptime detected as %1. Saving it in RIS\n").arg(text));
    risInterface.setString(ZQTOOLS_NS, QStringLiteral("LastBootUptime"), text);
}

void CInstallCommandExecutor::registerServiceForVerification(CRISInterface& risInterface, QString& userText,
                                                             QSharedPointer<CCommandExecutor> registerExecutor)
{
    const QString verify = risInterface.getString(ZQTOOLS_NS, QStringLiteral("Verify"));
    DEPLOY_LOG(LOG_INFO, QStringLiteral("auto verify is :%1 \n").arg(verify));
    const QString mode = risInterface.getString(ZQTOOLS_NS, QStringLiteral("Mode"));
    const QString stateText = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    DEPLOY_LOG(LOG_INFO, QStringLiteral("status is :%1 \n").arg(stateText));
    // The state comes from the namespace and not from the caller, so it must have been written
    // before.
    const bool waiting = isAnyOf(parseRequestState(stateText),
                                 {RequestState::InstalledPendingReboot, RequestState::Activating});
    // All three conditions must hold. Mode "OnDemand" with Verify "autoverify" and a request
    // waiting for its reboot registers the service; Verify "noVerify" returns here with userText
    // unchanged.
    if (!mode.contains(QLatin1String("ondemand"), Qt::CaseInsensitive)
        || verify.compare(QLatin1String("autoVerify"), Qt::CaseInsensitive) != 0 || !waiting)
        return;
    userText = QStringLiteral("Registering OXU service for autoVerification");
    // A missing or failing executor only loses the log line, and the deploy result does not
    // change.
    if (registerExecutor && registerExecutor->execute() == 0)
        DEPLOY_LOG(LOG_INFO, QStringLiteral("Successfully installed the service"));
}

void CInstallCommandExecutor::waitForOffline(CRISInterface& risInterface)
{
    const int seconds = risInterface.getInteger(ZQTOOLS_SETTINGS_NS, QStringLiteral("WaitTimeInSeconds"));
    DEPLOY_LOG(LOG_INFO,
               QStringLiteral("Waiting for %1 seconds for the client to read system inventory results").arg(seconds));
    // The setting is in seconds and the sleep takes milliseconds, so 30 becomes 30000. The calling
    // thread is held that long; zero or a negative value means no wait.
    if (seconds > 0)
        CGlobal::sleep(seconds * 1000);
}

void CInstallCommandExecutor::collectLogsAndWriteToBlobIfNeeded(bool debranded)
{
    const bool saveLogs = risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("SaveLogs"));
    const QString stagingDir = stagingaccess::folderForUse(risInterface);
    const bool selfUpdate = risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    // Logs are gathered only online, with SaveLogs on, and when the request is not a self-update.
    if (offlineEnvironment || !saveLogs || selfUpdate)
        return;
    // The gathering runs the staged engine's script: only a verified one.
    QSharedPointer<CSecurityUtility> security = securityUtility;
    QString archivePath;
    // The lambda holds its own reference to the utility instead of the executor. Without a utility
    // it answers 1, which counts as a failed verification, since 0 is the passing value.
    gatherStagedLogs([security](const QString& dir) { return security ? security->verifyZQPUXFiles(dir) : 1; },
                     QStringLiteral("Deploy"), true, stagingDir, archivePath, debranded);
}
