// CStartCommandExecutor: admission by the request state, the mode test, the
// detached start and its 20-second wait.
#include "src/service/startcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "src/namespaces/risinterface.h"
#include "src/ris/risadapter.h"
#include "src/service/servicecommands.h"
#include "src/service/servicemanager.h"

using namespace servicecommands;

namespace {

// Starts the installed service once the request state and the mode permit it, then judges success
// by the status seen after a wait, not by the start call alone. execute() sets the Kel flag, asks
// isCommandAllowed(), checks the mode and branches on the current status; a stopped service goes
// to started(), which makes the request and reports the result. The two texts below are shared by
// its early and late failure paths.
const QString kFailed = QStringLiteral("Failed to start OXU Service");
const QString kFailedAudit = QStringLiteral("OXU failed to start its service");

}  // namespace

CStartCommandExecutor::CStartCommandExecutor(bool autoMode, bool silent,
                                             QSharedPointer<CZQToolsServiceManager> serviceManager,
                                             CRISAdapter& risAdapter, CRISInterface& risInterface, bool kestrelMode)
    : CCommandExecutor(autoMode, silent, risInterface),
      m_serviceManager(required(serviceManager)),
      m_risAdapter(risAdapter),
      m_kestrelMode(kestrelMode)
{
}

bool CStartCommandExecutor::isCommandAllowed()
{
    // With no passed Kel check there is no request state to judge by, so the start is admitted.
    if (!m_kelAccessible)
        return true;
    // The text as read goes into the message; the decision takes its value.
    QString stateText;
    const RequestState state = risInterface.requestState(stateText);
    const bool selfUpdate = risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    // With false, Activating is not busy, so a start during activation is accepted here.
    if (!isBusyState(state, stateText, false))
        return true;
    // Kestrel mode overrides every busy state. Otherwise a busy state passes only as Installing
    // during a self-update; Staging is refused even then.
    if (m_kestrelMode || (state == RequestState::Installing && selfUpdate))
        return true;
    printUserMessage(QStringLiteral("Current deploy status is %1. start command is not allowed").arg(stateText), true,
                     true, MSG_INFO, 0);
    return false;
}

int CStartCommandExecutor::execute()
{
    // Must precede isCommandAllowed(), which reads this flag; its initial false would admit the
    // start unchecked.
    m_kelAccessible = m_risAdapter.KelversionAndUDCcheck() == RC_OK;
    if (!isCommandAllowed())
        return 1;
    if (m_kelAccessible) {
        // A "Mode" that cannot be read ends the command (its exception reaches
        // the caller): no start without knowing the mode asks for one.
        const QString mode = risInterface.getString(ZQTOOLS_NS, QStringLiteral("Mode"));
        // The test is a substring match in any case, so an empty mode is refused just like
        // "onDemand".
        if (!mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
            printUserMessage(QStringLiteral("This operation is not allowed as the mode is onDemand"), true, true,
                             MSG_INFO, 0);
            return 1;
        }
    }

    switch (tolerantStatus(*m_serviceManager)) {
    case SERVICE_STOPPED:
        return started();
    case SERVICE_RUNNING:
        printUserMessage(QStringLiteral("OXU Service is already running"), true, true, MSG_INFO, 0);
        return 0;
    case SERVICE_NOT_INSTALLED:
        printUserMessage(QStringLiteral("Failed to get details of OXU Service; OXU may not be registered as a service"),
                         true, true, MSG_INFO, 0);
        return 1;
    // A start or stop still pending lands here: no second request is made and the command returns
    // 1 without a message.
    default:
        return 1;
    }
}

int CStartCommandExecutor::started()
{
    if (m_serviceManager->startService() != 0) {
        printUserMessage(kFailed, true, true, MSG_ERROR, 7);
        postAudit(kFailedAudit);
        return 1;
    }
    // A start call that succeeded only means the request was made, so the service gets time to
    // come up before its status is read again.
    waitFor(static_cast<int>(CHostSettings::number(HostKey::ServiceStartWait)));
    // Failure is the starting assumption; only the two statuses handled below replace it, so a
    // service still stopped after the wait yields 1.
    QString text = kFailed;
    QString audit = kFailedAudit;
    int result = 1;
    switch (tolerantStatus(*m_serviceManager)) {
    case SERVICE_RUNNING:
        text = audit = QStringLiteral("OXU Service started successfully");
        result = 0;
        break;
    // A start not yet complete counts as success, with a text that tells the user to look again
    // later.
    case SERVICE_START_PENDING:
        text = audit = QStringLiteral("OXU Service accepted the start request successfully\nCheck the service status "
                                      "after some time");
        result = 0;
        break;
    default:
        break;
    }
    printUserMessage(text, true, true, MSG_INFO, 7);
    postAudit(audit);
    return result;
}
