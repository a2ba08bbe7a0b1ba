// CStopCommandExecutor: admission by the request state and update mode, the
// stop request under the cross-process REST lock, the waits and polls, and
// the recorded "ServiceState".
#include "src/service/stopcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"
#include "src/namespaces/risinterface.h"
#include "src/ris/risadapter.h"
#include "src/service/servicecommands.h"
#include "src/service/servicemanager.h"

#include <QElapsedTimer>

#include <stdexcept>

using namespace servicecommands;

namespace {

// Stops the running service and records the resulting "ServiceState". execute() sets the Kel flag,
// reads the mode, asks isCommandAllowed() and then branches on the status. A running service gets
// a stop request and a wait; if it is still stopping, waitForStop() polls it up to a limit. The
// paths that return 0 go through finish(), which uses the mode read at the beginning to choose the
// recorded word.
const QString kStopped = QStringLiteral("OXU Service stopped successfully");
const QString kNotStopped = QStringLiteral("OXU Service could not be stopped");

}  // namespace

CStopCommandExecutor::CStopCommandExecutor(bool autoMode, bool silent,
                                           QSharedPointer<CZQToolsServiceManager> serviceManager,
                                           CRISAdapter& risAdapter, CRISInterface& risInterface)
    : CCommandExecutor(autoMode, silent, risInterface),
      m_serviceManager(required(serviceManager)),
      m_risAdapter(risAdapter)
{
}

bool CStopCommandExecutor::isCommandAllowed()
{
    const bool rootExists = m_risAdapter.doesZQOXUNameSpaceExists();
    // Either condition missing means the request state is not consulted, and the stop is admitted
    // without the acceptance message.
    if (!m_kelAccessible || !rootExists)
        return true;
    // The text as read goes into the message; the decisions take its value.
    QString stateText;
    const RequestState state = risInterface.requestState(stateText);
    const int mode = risInterface.getUpdateMode();
    const QString requestor = risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor"));
    const bool selfUpdate = risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"));

    bool admitted = true;
    if (isBusyState(state, stateText, false)) {
        // A busy state still passes when it is a self-update being installed, or when the update
        // mode is neither of the two named. Example: Staging with UPDATE_MODE_NOT_IN_USE is
        // refused, while Installing with IsSelfUpdate set passes in any mode.
        admitted = (state == RequestState::Installing && selfUpdate) ||
                   (mode != UPDATE_MODE_QUEUED_IN_PROGRESS && mode != UPDATE_MODE_NOT_IN_USE);
    }
    if (admitted) {
        // Scheduled is not a busy state, so it always arrives here admitted; the user is only told
        // what the stop means for that request.
        if (state == RequestState::Scheduled)
            printUserMessage(QStringLiteral("A deploy request has been Scheduled at %1. Scheduled deploy request will not "
                                            "be processed when the service is stopped.")
                                 .arg(risInterface.getScheduleTime()),
                             true, true, MSG_INFO, 0);
        printUserMessage(QStringLiteral("OXU Service accepted the stop request successfully"), true, true, MSG_INFO, 0);
        return true;
    }
    // The requestor plays no part in the decision; it only selects which refusal text is shown.
    if (mode == UPDATE_MODE_QUEUED_IN_PROGRESS && sameText(requestor, "OS Administrator"))
        printUserMessage(QStringLiteral("Stop command is not allowed when Kel queued update is in progress"), true, true,
                         MSG_INFO, 0);
    else
        printUserMessage(QStringLiteral("Current deploy status is %1. stop command is not allowed").arg(stateText),
                         true, true, MSG_INFO, 0);
    return false;
}

int CStopCommandExecutor::execute()
{
    m_kelAccessible = m_risAdapter.KelversionAndUDCcheck() == RC_OK;
    QString mode;
    // After a failed read the mode stays empty, which finish() treats like any mode other than
    // onDemand.
    try {
        mode = risInterface.getString(ZQTOOLS_NS, QStringLiteral("Mode"));
    } catch (const std::runtime_error& e) {
        // The local service is stopped all the same.
        OXU_LOG(LOG_WARN, QStringLiteral("Unable to read Mode (%1)").arg(QString::fromUtf8(e.what())));
    }
    if (!isCommandAllowed())
        return RC_COMMAND_NOT_ALLOWED;

    switch (tolerantStatus(*m_serviceManager)) {
    case SERVICE_RUNNING: {
        // The lock covers the stop request alone and is released before the waits, so other
        // processes are not held up while the service winds down.
        m_risAdapter.lockZQREST();
        printUserMessage(QStringLiteral("OXU Service is running; stopping it"), true, true, MSG_INFO, 0);
        // The return value is not used; the status read after the wait decides the outcome.
        m_serviceManager->stopService();
        m_risAdapter.unlockZQREST();
        waitFor(static_cast<int>(CHostSettings::number(HostKey::ServiceStopWait)));
        const int status = tolerantStatus(*m_serviceManager);
        if (status == SERVICE_STOPPED) {
            printUserMessage(kStopped, true, true, MSG_INFO, 0);
            return finish(mode);
        }
        // The service has taken the request but is not done, so polling takes over from the fixed
        // wait.
        if (status == SERVICE_STOP_PENDING)
            return waitForStop(mode);
        printUserMessage(kNotStopped, true, true, MSG_INFO, 0);
        return 1;
    }
    // A service already stopped is a success: finish() still records the state, logs and returns
    // 0.
    case SERVICE_STOPPED:
        printUserMessage(QStringLiteral("OXU is not running as a service"), true, true, MSG_INFO, 0);
        return finish(mode);
    case SERVICE_NOT_INSTALLED:
        OXU_LOG(LOG_WARN, QStringLiteral("Failed to get details of OXU Service; OXU may not be registered as a service\n"));
        [[fallthrough]];
    default:
        // The result is 1 either way; the mode only decides whether the user gets this
        // explanation.
        if (mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive))
            printUserMessage(QStringLiteral("This operation is not allowed as the mode is onDemand"), true, true,
                             MSG_INFO, 0);
        return 1;
    }
}

int CStopCommandExecutor::waitForStop(const QString& mode)
{
    QElapsedTimer timer;
    timer.start();
    printUserMessage(QStringLiteral("Waiting for OXU Service to stop"), true, true, MSG_INFO, 0);
    const int poll = static_cast<int>(CHostSettings::number(HostKey::ServiceStopPoll));
    const qint64 limit = CHostSettings::number(HostKey::ServiceStopLimit);
    int status = SERVICE_STOP_PENDING;
    do {
        waitFor(poll);
        status = tolerantStatus(*m_serviceManager);
        // The limit is tested after a poll and only while the stop is pending, so a service found
        // stopped late still takes the normal path. Example: with a poll of 1000 ms and a limit of
        // 2500 ms, the checks near 1000 and 2000 continue and the one near 3000 gives up.
        if (status == SERVICE_STOP_PENDING && timer.elapsed() > limit) {
            printUserMessage(QStringLiteral("OXU Service is performing an operation, Check the service status after the "
                                            "operation is completed"),
                             true, true, MSG_INFO, 0);
            return finish(mode);
        }
    } while (status == SERVICE_STOP_PENDING);
    // Leaving the loop means the status is no longer pending, but it may be something other than
    // stopped, such as running again; that case returns 1 and records nothing.
    if (status == SERVICE_STOPPED) {
        printUserMessage(kStopped, true, true, MSG_INFO, 0);
        return finish(mode);
    }
    printUserMessage(kNotStopped, true, true, MSG_INFO, 0);
    return 1;
}

int CStopCommandExecutor::finish(const QString& mode)
{
    // "Disabled" is written for an onDemand mode in any letter case, "Stopped" for everything
    // else, including an empty mode.
    const QString state = mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive) ? QStringLiteral("Disabled")
                                                                                         : QStringLiteral("Stopped");
    // Starting from failure lets a write that throws reach the same warning below as one that
    // returns an error code.
    RetCode written = RC_FAILURE;
    try {
        written = risInterface.setString(ZQTOOLS_NS, QStringLiteral("ServiceState"), state);
    } catch (const std::runtime_error& e) {
        OXU_LOG(LOG_WARN, QStringLiteral("%1").arg(QString::fromUtf8(e.what())));
    }
    // A state that could not be recorded is only logged; the command still returns 0.
    if (written != RC_OK)
        OXU_LOG(LOG_WARN, QStringLiteral("Unable to set ServiceState to %1 (%2)").arg(state).arg(static_cast<int>(written)));
    logOutcome(kStopped);
    postAudit(kStopped);
    return 0;
}
