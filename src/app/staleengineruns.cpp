// CStaleEngineRuns: the stale-run recovery at the start of an on-demand
// command and of the service's pass (see the header).
#include "src/app/staleengineruns.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "src/cli/commandexecutorfactory.h"
#include "src/executor/command.h"
#include "src/executor/commandexecutor.h"
#include "src/namespaces/risinterface.h"
#include "src/update/rebootcommandexecutor.h"

#include <QFileInfo>

#include <exception>

namespace {

bool queuedUpdateMode(int mode)
{
    return mode == UPDATE_MODE_NOTHING_TO_DO ||
           (mode >= UPDATE_MODE_QUEUED_PENDING && mode <= UPDATE_MODE_QUEUED_COMPLETED);
}

bool inProgressState(RequestState state)
{
    return isAnyOf(state, {RequestState::Staging, RequestState::Installing});
}

void tell(bool autoMode, const QString& text)
{
    if (!autoMode)
        CGlobal::printOnConsole(text, true);
    OXU_LOG(LOG_INFO, text);
}

}  // namespace

CStaleEngineRuns::CStaleEngineRuns() = default;

CStaleEngineRuns::CStaleEngineRuns(CRISAdapter& risAdapter, CRISInterface& risInterface, bool autoMode,
                                   bool offlineEnvironment)
{
    recover(risAdapter, risInterface, autoMode, offlineEnvironment);
}

void CStaleEngineRuns::recover(CRISAdapter& risAdapter, CRISInterface& risInterface, bool autoMode,
                               bool offlineEnvironment)
{
    // The recovery comes on top of the run's own work: a member it cannot
    // read must not stop the command or the pass (which report it themselves
    // where they need it).
    try {
        recoverNow(risAdapter, risInterface, autoMode, offlineEnvironment);
    } catch (const std::exception& e) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The recovery of an interrupted run could not go on: %1")
                               .arg(QString::fromUtf8(e.what())));
    }
}

void CStaleEngineRuns::recoverNow(CRISAdapter& risAdapter, CRISInterface& risInterface, bool autoMode,
                                  bool offlineEnvironment)
{
    // The initialisation of a new installation finishes its own interrupted deploy.
    if (QFileInfo::exists(CHostSettings::text(HostKey::RecoveryMarkerFile)))
        return;
    if (CRunLock::heldByOthers()) {
        OXU_LOG(LOG_INFO, QStringLiteral("Another run of the program is in progress; its request state is left to "
                                         "it"));
        return;
    }
    staleruns::LeftEngine left = staleruns::findLeftEngine();
    if (left.deployRuns()) {
        tell(autoMode, staleruns::deployStillRunsText(left));
        return;
    }
    QString told;
    staleruns::endLeftDryRun(left, told);
    if (!told.isEmpty())
        tell(autoMode, told);

    // The raw words name the states in the messages; the values decide.
    const QString state = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const RequestState current = parseRequestState(state);
    // In the queued-update modes the request state may be the console's:
    // only one that the cut-off run of ours wrote is closed there.
    const bool ours = !queuedUpdateMode(risInterface.getUpdateMode()) || staleruns::cutOffRunWrote(left, current);
    if (!(inProgressState(current) && ours)) {
        // The state is not ours to settle (a queued mode's own, or one the
        // flow already cleared), but the medium the cut-off stage inserted
        // would keep the processor's virtual media taken.
        if (staleruns::cutOffRunWrote(left, RequestState::Staging) && !offlineEnvironment)
            staleruns::ejectLeftMedium(risAdapter);
    } else {
        CCommandExecutorFactory factory(risAdapter, risInterface, autoMode, offlineEnvironment, false, false);
        QSharedPointer<CCommandExecutor> executor;
        if (factory.create(CMD_RECOVER, {}, executor, false) && executor) {
            const int result = executor->execute();
            OXU_LOG(LOG_INFO, QStringLiteral("Recovery of the interrupted %1 ended with %2").arg(state).arg(result));
            const QString now = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
            if (parseRequestState(now) != parseRequestState(state))
                tell(autoMode, QStringLiteral("The interrupted %1 run was recovered; the request state is now %2")
                                   .arg(state.toLower(), now));
        }
    }
    CRebootCommandExecutor activation(autoMode, true, risInterface, false, false);
    const QString settled = activation.settleInterruptedActivation();
    if (!settled.isEmpty())
        tell(autoMode, settled);
    if (staleruns::clearStaleVerifying(risInterface))
        tell(autoMode, QStringLiteral("The verification that an interrupted run left in progress was cleared"));
}
