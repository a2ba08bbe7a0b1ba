// CRegisterCommandExecutor and CRegisterProviderCommandExecutor.
#include "src/service/registercommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/stagingfolder.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"
#include "src/ris/risadapter.h"
#include "src/service/registerprovidercommandexecutor.h"
#include "src/service/servicecommands.h"
#include "src/service/servicemanager.h"

using namespace servicecommands;

// Registers the program as a service and, unless told to install only, runs the start executor. In
// the register command, execute() first records whether the Kel check passed, since
// isCommandAllowed() and the mode test both depend on that flag. The request state then admits or
// refuses the command, registerService() does the work where the mode calls for it, and the
// outcome is printed and audited before the staging folder is prepared. The provider command is a
// thin step that hands its work to the adapter.
CRegisterCommandExecutor::CRegisterCommandExecutor(bool autoMode, bool silent,
                                                   QSharedPointer<CZQToolsServiceManager> serviceManager,
                                                   QSharedPointer<CCommandExecutor> startExecutor, QString programPath,
                                                   CRISAdapter& risAdapter, CRISInterface& risInterface,
                                                   bool skipAutoModeTest, bool installOnly)
    : CCommandExecutor(autoMode, silent, risInterface),
      m_serviceManager(required(serviceManager)),
      m_startExecutor(startExecutor),
      m_programPath(programPath),
      m_risAdapter(risAdapter),
      m_skipAutoModeTest(skipAutoModeTest),
      m_installOnly(installOnly)
{
}

bool CRegisterCommandExecutor::isCommandAllowed()
{
    // Without a passed Kel check the request state is not read at all and the command is let
    // through.
    if (!m_kelAccessible)
        return true;
    // The text as read goes into the message; the decision takes its value.
    QString stateText;
    const RequestState state = risInterface.requestState(stateText);
    const bool selfUpdate = risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    // This exception must come before the busy test, which would refuse Installing. It covers that
    // one state: a self-update in Staging or Activating is still refused.
    if (selfUpdate && state == RequestState::Installing)
        return true;
    // Passing true makes Activating refuse a registration, whereas start and stop pass false and
    // tolerate it.
    if (isBusyState(state, stateText, true)) {
        printUserMessage(QStringLiteral("Current deploy status is %1. Register command is not allowed").arg(stateText),
                         true, true, MSG_INFO, 0);
        return false;
    }
    return true;
}

int CRegisterCommandExecutor::registerService()
{
    bool start = !m_installOnly;
    const int status = m_serviceManager->getServiceStatus();
    // Stopped counts as registered too, so an existing service skips the install but still goes on
    // to the start step below.
    if (status == SERVICE_RUNNING || status == SERVICE_STOPPED) {
        printUserMessage(QStringLiteral("Service already registered"), true, true, MSG_INFO, 0);
    } else {
        const int installed = m_serviceManager->installService(m_programPath);
        // The wait comes before the result is looked at, so a failed install takes the same time
        // as a good one.
        waitFor(static_cast<int>(CHostSettings::number(HostKey::ServiceInstallWait)));
        OXU_LOG(LOG_INFO, QStringLiteral("installService status is = %1").arg(installed));
        if (installed != 0)
            return installed;
    }
    if (!start)
        return 0;
    // Unlike the service manager, the start executor may be null. That matters only when a start
    // is wanted, and then it counts as a failure.
    if (!m_startExecutor)
        return 1;
    const int result = m_startExecutor->execute();
    OXU_LOG(LOG_INFO, QStringLiteral("start command retCode is = %1").arg(result));
    return result;
}

int CRegisterCommandExecutor::execute()
{
    m_kelAccessible = m_risAdapter.KelversionAndUDCcheck() == RC_OK;
    if (!isCommandAllowed())
        return RC_COMMAND_NOT_ALLOWED;
    OXU_LOG(LOG_INFO, QStringLiteral("Kel Accessibility = %1").arg(m_kelAccessible ? 1 : 0));
    const QString mode = m_kelAccessible ? risInterface.getString(ZQTOOLS_NS, QStringLiteral("Mode")) : QString();

    int result = 0;
    // Example: with the Kel check passed, mode "onDemand" and no skip flag, registerService() is
    // not called, result stays 0 and the success branch below runs.
    if (m_skipAutoModeTest || !m_kelAccessible || mode.contains(QLatin1String("auto"), Qt::CaseInsensitive))
        result = registerService();

    if (result == 0) {
        printUserMessage(QStringLiteral("Registration successful"), true, true, MSG_INFO, 7);
        postAudit(QStringLiteral("OXU service is registered successfully"));
    } else {
        printUserMessage(QStringLiteral("Registration failed"), true, true, MSG_ERROR, 7);
        postAudit(QStringLiteral("OXU service registration failed"));
    }

    // Runs after a failed registration as well, and its outcome does not change the returned
    // result.
    if (m_kelAccessible) {
        const QString staging = stagingaccess::valueToPrepare(risInterface);
        // Made or adopted by the staging rules; a refused path is only logged.
        const CStagingFolder::Outcome outcome = CStagingFolder::prepare(staging);
        if (outcome != CStagingFolder::Outcome::Ready)
            OXU_LOG(LOG_WARN, QStringLiteral("Staging directory %1 not prepared: %2")
                                  .arg(staging, CStagingFolder::outcomeText(outcome)));
    }
    return result;
}

CRegisterProviderCommandExecutor::CRegisterProviderCommandExecutor(bool autoMode, bool silent, CRISAdapter& risAdapter,
                                                                   CRISInterface& risInterface)
    : CCommandExecutor(autoMode, silent, risInterface), m_risAdapter(risAdapter)
{
}

int CRegisterProviderCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    OXU_LOG(LOG_INFO, QStringLiteral("Performing provider registration"));
    return m_risAdapter.initializeZQOXUNS(true);
}
