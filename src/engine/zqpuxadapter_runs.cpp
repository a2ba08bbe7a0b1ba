// CZQPUXAdapter: the stage, deploy and verify runs with the options they read
// from the "Settings" and root namespaces and the processor, the progress
// post of the watcher, and the accessors of the dry-run state.
#include "src/engine/zqpuxadapter.h"

#include "common/src/constants.h"
#include "src/engine/combinedreport.h"
#include "src/namespaces/risinterface.h"
#include "src/ris/risadapter.h"
#include "src/ris/secret.h"

namespace {

bool option(const QSharedPointer<CHIntent>& options, const char* name)
{
    bool ok = false;
    return options && options->gb(QLatin1String(name), ok) && ok;
}

// The credentials live only for the run.
struct RunValuesWipe {
    EngineRunValues& values;
    ~RunValuesWipe()
    {
        ris::wipe(values.userName);
        ris::wipe(values.password);
    }
};

}  // namespace

EngineRunValues CZQPUXAdapter::runValues(bool tpmStep)
{
    EngineRunValues v;
    v.tpmStep = tpmStep;
    // The processor is asked only when the option could be passed.
    if (tpmStep)
        v.tpmEnabledAndPresent = m_risAdapter.tpmCheck() == 0;
    v.directDeploy = m_risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"));
    const QSharedPointer<CHIntent> options =
        m_risInterface.getHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("InstallationOptions"));
    v.softwareOnly = option(options, "SoftwareOnly");
    v.firmwareOnly = option(options, "FirmwareOnly");
    v.rewrite = option(options, "Rewrite");
    v.downgrade = option(options, "Downgrade");
    m_risAdapter.getKelCredentials(v.userName, v.password);
    v.post = [this](const QString& messageId, const QString& args) { postProgress(messageId, args); };
    return v;
}

void CZQPUXAdapter::postProgress(const QString& messageId, const QString& args)
{
// The result is not examined: a failed post is logged by the interface
    // and the watcher goes on.
    m_risInterface.SetAdditionalMessageID(messageId, args, true);
}

RetCode CZQPUXAdapter::stage(QList<QSharedPointer<CHIntent> >& components, bool& selfUpdate,
                             QString& ownComponentName, int timeoutMs)
{
    EngineRunValues v = runValues(true);
    RunValuesWipe wipe{v};
    return stageOperation(m_context, v, components, selfUpdate, ownComponentName, timeoutMs);
}

RetCode CZQPUXAdapter::install()
{
    const QString requestor = m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor"));
    const bool bypass = m_risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("TpmByPassFlag"));
    EngineRunValues v =
        runValues(bypass || requestor.compare(QLatin1String("ZQSkyloom"), Qt::CaseInsensitive) == 0);
    RunValuesWipe wipe{v};
    v.ignoreWarnings = m_risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("IgnoreWarnings"));
    return installOperation(m_context, v);
}

RetCode CZQPUXAdapter::verify(QList<QSharedPointer<CHIntent> >& components)
{
    EngineRunValues v = runValues(true);
    RunValuesWipe wipe{v};
    return verifyOperation(m_context, v, components);
}

bool CZQPUXAdapter::compareComponents(CZQToolsSystemInventoryNS& inventory, QStringList& exclusions)
{
    return ::compareComponents(inventory, m_context.stagingDir, exclusions);
}

bool CZQPUXAdapter::getFailedDependencyCompFlag()
{
    return m_context.dryRun.failedDependencyCompFlag;
}

QList<QSharedPointer<CHIntent> > CZQPUXAdapter::getFailedDependencyCompList()
{
    return m_context.dryRun.failedDependencyCompList;
}
