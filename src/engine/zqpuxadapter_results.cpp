// CZQPUXAdapter: the system inventory after the stage dry run, the deploy run
// and activation, and the deploy results record with its mapping file.
#include "src/engine/zqpuxadapter.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "src/engine/deployresults.h"
#include "src/engine/inventory.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"

RetCode CZQPUXAdapter::getInventoryResults(CZQToolsSystemInventoryNS& inventory)
{
    // Reads the dry-run state in m_context, which stage passes to its run. The call therefore
    // belongs on the adapter that staged; a new one has only the initial state.
    return ::getInventoryResults(m_context.dryRun, inventory);
}

RetCode CZQPUXAdapter::updateDeployResults(CZQToolsSystemInventoryNS& inventory)
{
    DeployResultsContext context;
    context.debranded = m_context.debranded;
    // These values are read when the update calls back, not here, so the namespaces are queried
    // only if it needs them.
    context.readSelection = [this](DeployResultsContext& c) {
        c.directDeploy = m_risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"));
        c.operationRequestor = m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor"));
    };
    // Only a staged self-update names our own package; absent is empty.
    context.readOwnComponentName = [this] {
        return m_risInterface.hasMember(ZQTOOLS_NS, QStringLiteral("OXUCompName"))
                   ? m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("OXUCompName"))
                   : QString();
    };
    return ::updateDeployResults(inventory, context);
}

int CZQPUXAdapter::updateActivationResults(CZQToolsSystemInventoryNS& inventory, bool markAll)
{
    // Only markAll comes from the caller. The exclusions are those held in this adapter's dry-run
    // state, so another adapter would not know them.
    return ::updateActivationResults(inventory, markAll, m_context.offlineEnvironment,
                                     m_context.dryRun.exclusionList);
}

QString CZQPUXAdapter::convertToRISNodeStatus(int exitCode)
{
    return ::convertToRISNodeStatus(exitCode);
}

RetCode CZQPUXAdapter::getDeploymentResults(CZQToolsDeployResultNS& deployResults)
{
    // The folder is asked for anew instead of taking m_context.stagingDir, so a folder that has
    // since been refused is not read. An empty answer means refused and ends the call before
    // deployResults is touched.
    const QString staging = stagingaccess::folderForUse(m_risInterface);
    if (staging.isEmpty()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The component mapping is not read: the staging directory is not trusted"));
        return RC_FAILURE;
    }
    return ::getDeploymentResults(deployResults, m_context.debranded, staging);
}

bool CZQPUXAdapter::writeComponentMappingToXML(QList<QSharedPointer<CHIntent> > components)
{
    // Asked again before the write for the same reason as in getDeploymentResults. Here false
    // means failure, unlike the engine checks, where true does.
    const QString staging = stagingaccess::folderForUse(m_risInterface);
    if (staging.isEmpty()) {
        OXU_LOG(LOG_ERROR,
                QStringLiteral("The component mapping is not written: the staging directory is not trusted"));
        return false;
    }
    return ::writeComponentMappingToXML(components, staging);
}
