// CInstallCommandExecutor: the deploy's outcome in the system inventory and in
// the deploy report on disk. Called by postPUXExecute; failures show only in
// the user text and the log, since the engine result alone decides the state.
#include "src/update/installcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/records/namespacerecords.h"
#include "src/engine/zqpuxadapter.h"
#include "src/namespaces/risinterface.h"
#include "src/update/deployhooks.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

// Brings the engine's results into the system inventory and puts the deploy report on disk. Both
// update methods read the inventory, let the adapter change that copy and write it back, so a step
// that fails before the write leaves the stored inventory as it was. updateDeployResults() comes
// first and returns the engine code that decides the request's state; updateActivationResults()
// then works on the inventory stored by it. The report is left to the installed hook, and only its
// path and folder are settled here.
#define DEPLOY_LOG(level, message) OXU_LOG_TAG(level, "src/installcommandexecutor", message)

RetCode CInstallCommandExecutor::updateDeployResults(QString stagingDir, bool offlineEnvironment,
                                                     CRISInterface& risInterface, CRISAdapter& risAdapter,
                                                     QString& userText, QStringList& failedComponents)
{
    const bool debranded = CZQPUXAdapter::isPUXDebranded(stagingDir);
    CZQPUXAdapter adapter(stagingDir, stagingDir, risInterface, risAdapter, offlineEnvironment, debranded);
    CZQToolsSystemInventoryNS inventory;
    // Tells whether the inventory may be written back. With DirectDeploy it stays true although
    // nothing is read, so the results go into a fresh inventory; after a failed read it is false
    // and nothing is written.
    bool read = true;
    if (!risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy")))
        read = risInterface.getZQToolsSystemInventoryNS(inventory) == RC_OK;
    // Called even when the read failed, because the caller needs the engine code in any case.
    const RetCode engineResult = adapter.updateDeployResults(inventory);
    DEPLOY_LOG(LOG_INFO, QStringLiteral("Return code from PUX %1\n").arg(static_cast<int>(engineResult)));

    // The failed components go to the caller, never to the namespace.
    if (inventory.hasMember(QStringLiteral("FailedComponents"))) {
        bool ok = false;
        failedComponents = inventory.gsl(QStringLiteral("FailedComponents"), ok);
        // Has to happen before the inventory is written back below, or the list would be stored
        // with it.
        inventory.removeMember(QStringLiteral("FailedComponents"));
    }
    if (read) {
        // The adapter could not deliver results, so the inventory is not written and the stored
        // one stays as it was.
        if (engineResult == RC_FAILURE) {
            userText = QStringLiteral("Failed to update deploy results");
            DEPLOY_LOG(LOG_ERROR, QStringLiteral("Failed to update the System Inventory name space after deploy\n"));
        } else if (risInterface.setZQToolsSystemInventoryNS(inventory) != RC_OK) {
            userText = QStringLiteral("Failed to update deploy results");
            DEPLOY_LOG(LOG_ERROR,
                       QStringLiteral("Failed to update the deployment result in System Inventory namespace\n"));
        }
    }
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToVTL();
    // A failed write does not change this code: an engine run that succeeded still leads to the
    // success branch in postPUXExecute().
    return engineResult;
}

int CInstallCommandExecutor::updateActivationResults(QString stagingDir, CRISInterface& risInterface,
                                                     CRISAdapter& risAdapter, QString& userText)
{
    CZQPUXAdapter adapter(stagingDir, stagingDir, risInterface, risAdapter, false, false);
    CZQToolsSystemInventoryNS inventory;
    const RetCode read = risInterface.getZQToolsSystemInventoryNS(inventory);
    if (read != RC_OK) {
        // Only a failed read gives the user a text. The later failures are told by the return
        // value, and the failed write also by the log.
        userText = QStringLiteral("Failed to update activation results");
        DEPLOY_LOG(LOG_ERROR, QStringLiteral("Failed to read the System Inventory name space\n"));
        return read;
    }
    const int marked = adapter.updateActivationResults(inventory, false);
    // Leaves before the write, so an inventory that was only partly marked is not stored.
    if (marked != 0)
        return marked;
    const RetCode written = risInterface.setZQToolsSystemInventoryNS(inventory);
    if (written != RC_OK) {
        DEPLOY_LOG(LOG_ERROR, QStringLiteral("Failed to update the System Inventory name space after activation\n"));
        return written;
    }
    return 0;
}

QString CInstallCommandExecutor::deployReportPath()
{
    return CGlobal::g_engineTmpDir.absolutePath() + QStringLiteral("/logs/oxu_deploy_results.txt");
}

void CInstallCommandExecutor::printStatusToFile(CRISInterface& risInterface, CRISAdapter& risAdapter,
                                                QString& userText)
{
    const QString path = deployReportPath();
    // The report's folder under the work folder is made on first use, private
    // like the work folder itself.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    // mkdir makes one level only, so the work folder itself must exist. EEXIST is the normal case
    // from the second report on. Another error is logged and the hook is still called, so that it
    // can report its own failure.
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        DEPLOY_LOG(LOG_ERROR, QStringLiteral("Unable to create %1").arg(QFileInfo(path).absolutePath()));
    CDeployHooks::current()->writeDeployReport(risInterface, risAdapter, path);
    // The hook returns nothing, so the presence of the file decides whether the text names it.
    // With no report writer installed and no file there, the user is pointed to the status command
    // alone.
    userText = QFileInfo::exists(path)
                   ? QStringLiteral("For more details use oxu -status command or review %1").arg(path)
                   : QStringLiteral("For more details use oxu -status command");
}
