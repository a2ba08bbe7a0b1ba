// CZQTOOLSApplication: one automatic pass of the service, its managed-mode
// deployment decision, and the finishing of an interrupted initialisation.
#include "src/app/zqtoolsapplication.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"
#include "intent/hintent.h"
#include "src/app/staleengineruns.h"
#include "src/cli/commandexecutorfactory.h"
#include "src/executor/command.h"
#include "src/executor/commandexecutor.h"

#include <QFileInfo>

// Runs one pass in a fixed order: fresh logger, credentials, a pending initialisation, namespace
// sync, stale-run recovery, then the branch for the update mode. A pass that must stop early sets
// endPass instead of returning, so the log posting at the bottom is still reached.
void CZQTOOLSApplication::executeAutoMode()
{
    CGlobal::unInitializeOXULogger();
    CGlobal::initializeOXULogger(QStringLiteral("oxuservice"));
    // An old processor message id must not lead this pass's status reports.
    CRISAdapter::Kelmsgid = QString();
    m_risAdapter.readKelCredentials();

    bool endPass = false;
    // While the marker file exists, an initialisation is unfinished. If an on-demand command is
    // running, the work is left to it and the pass ends; otherwise the pass finishes it here and
    // goes on only when that returns 0, so nothing below works on a half-initialised installation.
    if (QFileInfo::exists(CHostSettings::text(HostKey::RecoveryMarkerFile))) {
        if (CGlobal::isZQOXUOnDemandRunning()) {
            OXU_LOG(LOG_INFO, QStringLiteral("OXU initialization is being done by an onDemand command"));
            endPass = true;
        } else if (recoverInitialisation() != 0) {
            endPass = true;
        }
    }
    if (!endPass) {
        migrateProvider(true);
        setServiceState(QStringLiteral("Running"));
        m_risInterface.syncFromRIS(true, true, true, true);
        m_risInterface.checkUpdateMode();
        // Read once, before the stale-run recovery. The switch below uses this value even if the
        // recovery changes the request state, so such a change can alter the branch only from the
        // next pass on.
        const int mode = m_risInterface.getUpdateMode();
        OXU_LOG(LOG_INFO, QStringLiteral("Mode of update is detected as %1.").arg(mode));
        if (m_offlineEnvironment)
            m_risInterface.syncTaskSettingsFromYK();
        // Must stay a named object: it holds the run lock until the end of this block, so the
        // whole switch, deployment included, runs under it. An unnamed temporary would be
        // destroyed at the end of the statement.
        const CStaleEngineRuns staleRuns(m_risAdapter, m_risInterface, true, m_offlineEnvironment);
        switch (mode) {
        case UPDATE_MODE_NOTHING_TO_DO:
            m_risInterface.syncOStoZQTools(true);
            OXU_LOG(LOG_INFO, QStringLiteral("No action needed, firmware deployment request is empty and Kel queue is empty."));
            break;
        case UPDATE_MODE_NOT_IN_USE:
            OXU_LOG(LOG_INFO, QStringLiteral("A legacy update is initiated on a VMWare system. Skipping the request"));
            break;
        case UPDATE_MODE_QUEUED_PENDING:
        case UPDATE_MODE_QUEUED_REBOOT_REQUIRED:
        case UPDATE_MODE_QUEUED_IN_PROGRESS:
            m_risInterface.syncOStoZQTools(true);
            // Applies to the pending mode only, and comes before executeKestrelAutoMode(), which
            // reads the requestor and the request status afresh.
            if (mode == UPDATE_MODE_QUEUED_PENDING &&
                sameText(m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor")), "OS Administrator"))
                m_risInterface.clearNonKestrelMode();
            executeKestrelAutoMode();
            break;
        case UPDATE_MODE_QUEUED_COMPLETED: {
            m_risInterface.syncOStoZQTools(true);
            OXU_LOG(LOG_INFO, QStringLiteral("No action needed, Kel queued firmware/software update is completed."));
            // The member is tested first, so an absent "RebootOptions" gives a null pointer and is
            // left absent; only existing options are corrected below.
            QSharedPointer<CHIntent> options =
                m_risInterface.hasMember(ZQTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"))
                    ? m_risInterface.getHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"))
                    : QSharedPointer<CHIntent>();
            if (options) {
                bool ok = false;
                const QString action = options->gs(QStringLiteral("Action"), ok);
                // Only the exact spellings "IfNeeded" and "No" are kept. A missing Action, or
                // another value such as "Yes" or "ifneeded", is replaced by "IfNeeded" with a
                // delay of 60 and the standard message, and the options are written back.
                if (!ok || (action != QLatin1String("IfNeeded") && action != QLatin1String("No"))) {
                    options->amm(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
                    options->amm(QStringLiteral("DelaySeconds"), 60);
                    options->amm(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
                    m_risInterface.setHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"), options);
                }
            }
            break;
        }
        case UPDATE_MODE_UNDECIDED:
            OXU_LOG(LOG_ERROR, QStringLiteral("Not able to determine the update mode"));
            break;
        default:
            break;
        }
    }
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToVTL();
}

// Decides from Mode, OperationRequestor and RequestStatus whether this pass deploys. Returns 0
// when there is nothing to do (an on-demand command is running, or the mode is autostage), 1 when
// deployment is refused or no executor could be made, and otherwise the executor's result.
// executeAutoMode() does not use the value.
int CZQTOOLSApplication::executeKestrelAutoMode()
{
    if (CGlobal::isZQOXUOnDemandRunning())
        return 0;
    const QString mode = m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("Mode"));
    // A coarse filter before the name checks: "automatic" would pass here but match none of the
    // names below, and so end as an unknown mode with 1.
    if (!mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Mode is not auto mode, exiting"));
        return 1;
    }
    if (sameText(mode, "autostage")) {
        OXU_LOG(LOG_INFO, QStringLiteral("auto mode is %1 : nothing to be done").arg(mode));
        OXU_LOG(LOG_INFO, QStringLiteral("Execute deploy or deployreboot command to deploy the components in the task "
                                         "queue or change the auto mode to autodeploy or autodeployreboot."));
        return 0;
    }
    int command = 0;
    // Request states from which a pass may start deploying. Installing is among them, so a request
    // already in that state is admitted too. InstalledPendingReboot is added for autodeployreboot
    // alone; under autodeploy a request in that state is not started again on the strength of its
    // state.
    QList<RequestState> admitted{RequestState::Staged, RequestState::Installing, RequestState::Scheduled};
    if (sameText(mode, "autodeploy")) {
        command = CMD_DEPLOY;
    } else if (sameText(mode, "autodeployreboot")) {
        command = CMD_DEPLOYREBOOT;
        admitted.append(RequestState::InstalledPendingReboot);
    } else {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unknown Auto mode : %1").arg(mode));
        return 1;
    }
    CCommandExecutorFactory factory(m_risAdapter, m_risInterface, true, m_offlineEnvironment, false, true);
    // The raw word is logged; the value decides.
    const QString status = m_risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const QString requestor = m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor"));
    // Either condition is enough: with "OS Administrator" as requestor the request state is not
    // consulted. For another requestor, a state outside the list ends in the log line below and 1.
    if (sameText(requestor, "OS Administrator") || admitted.contains(parseRequestState(status))) {
        QSharedPointer<CCommandExecutor> executor;
        if (factory.create(command, {}, executor, false) && executor) {
            OXU_LOG(LOG_INFO, QStringLiteral("Performing deployment\n"));
            return executor->execute();
        }
        return 1;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Operation Requestor is %1 and Request state is %2, not starting deployment")
                          .arg(requestor, status));
    return 1;
}

// Runs the deploy-finish command through the same factory as other commands. Any result but 0,
// including the 1 given when no executor could be created, makes executeAutoMode() end its pass;
// if the marker file is still there, the next pass tries again.
int CZQTOOLSApplication::recoverInitialisation()
{
    OXU_LOG(LOG_INFO, QStringLiteral("In CZQTOOLSApplication::recoverInitialisation()"));
    CCommandExecutorFactory factory(m_risAdapter, m_risInterface, true, m_offlineEnvironment, false, false);
    QSharedPointer<CCommandExecutor> executor;
    if (factory.create(CMD_DEPLOYFINISH, {}, executor, false) && executor) {
        OXU_LOG(LOG_INFO, QStringLiteral("Performing recovery of initialisation"));
        return executor->execute();
    }
    return 1;
}
