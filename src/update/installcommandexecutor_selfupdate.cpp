// CInstallCommandExecutor: the hand-over to a self-update. The program cannot
// replace itself while its deploy runs: it verifies its own staged package,
// marks the self-update as under way and ends; the new version's
// deploy-finish carries the request on.
#include "src/update/installcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/stagingfolder.h"
#include "src/namespaces/risinterface.h"
#include "src/verify/securityutility.h"

#include <QDir>

#define DEPLOY_LOG(level, message) OXU_LOG_TAG(level, "src/installcommandexecutor", message)

int CInstallCommandExecutor::triggerSelfUpdate(QString stagingDir)
{
    const QString status = risInterface.getString(ZQTOOLS_NS, QStringLiteral("SelfUpdateStatus"));
    if (status.compare(QLatin1String("Pending"), Qt::CaseInsensitive) != 0) {
        DEPLOY_LOG(LOG_INFO, QStringLiteral("Self-update is in progress; doing nothing"));
        return 0;
    }
    return runSelfUpdate(stagingDir);
}

int CInstallCommandExecutor::runSelfUpdate(QString stagingDir)
{
    const QString name = risInterface.getString(ZQTOOLS_NS, QStringLiteral("OXUCompName"));
    // No name, or one that leaves the staging folder, names no package of ours.
    // Nor is anything verified from a folder that may not be used.
    if (stagingDir.isEmpty() || !CStagingFolder::isPlainName(name) || !securityUtility) {
        DEPLOY_LOG(LOG_ERROR, QStringLiteral("No own package to verify: [%1]").arg(name));
        return RC_OWN_PACKAGE_NOT_VERIFIED;
    }
    if (securityUtility->verifyComponent(QDir(stagingDir).filePath(name)) != 0)
        return RC_OWN_PACKAGE_NOT_VERIFIED;
    CGlobal::resetOXURewriteFlag();
    risInterface.setString(ZQTOOLS_NS, QStringLiteral("SelfUpdateStatus"), QStringLiteral("InProgress"));
    printUserMessage(QStringLiteral("Another version of OXU is about to get deployed. OXU will now exit for "
                                    "self-update. Use status command after sometime to know the deployment status"),
                     true, true, MSG_INFO, 0);
    return 0;
}
