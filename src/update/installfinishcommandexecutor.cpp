// CInstallFinishCommandExecutor: construction and the choice of branch by the
// update mode and the request state. The initialisation and the self-update
// completion are in _initialization.cpp, the wait for the engine in _wait.cpp.
#include "src/update/installfinishcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"
#include "src/namespaces/risinterface.h"

namespace {

// Chooses how a deploy-finish run continues, by update mode first and request state second. After
// the optional initialisation, execute hands a queued update to the installed application object,
// waits for an engine run still marked Installing, or completes a self-update and resumes the
// deploy; other states need nothing more. Each branch calls markerDone at its own point, which
// decides how long an interrupted run can still be recognised by its marker. The pointer below is
// shared by the whole process and not owned.
CInstallFinishApplication* g_application = nullptr;

// What the on-demand flow counts as success.
bool succeeded(int result) { return result == 0 || result == RC_SUCCESS; }

}  // namespace

CInstallFinishApplication* CInstallFinishApplication::current() { return g_application; }

// Nothing is deleted in the swap: the caller keeps ownership of both objects, and the installed
// one must stay alive until it is replaced.
CInstallFinishApplication* CInstallFinishApplication::install(CInstallFinishApplication* application)
{
    CInstallFinishApplication* previous = g_application;
    g_application = application;
    return previous;
}

CInstallFinishCommandExecutor::CInstallFinishCommandExecutor(
    bool autoMode, bool silent, CRISInterface& risInterface, CRISAdapter& risAdapter,
    QSharedPointer<CCommandExecutor> rebootExecutor, QSharedPointer<CCommandExecutor> registerExecutor,
    QSharedPointer<CCommandExecutor> verifyExecutor, QSharedPointer<CCommandExecutor> registerProviderExecutor,
    QSharedPointer<CCommandExecutor> installExecutor, QString selfUpdateResult, bool runInitialization,
    bool rebootAfterDeploy, bool offlineEnvironment)
    : CCommandExecutor(autoMode, silent, risInterface),
      risAdapter(risAdapter),
      rebootExecutor(std::move(rebootExecutor)),
      registerProviderExecutor(std::move(registerProviderExecutor)),
      verifyExecutor(std::move(verifyExecutor)),
      registerExecutor(std::move(registerExecutor)),
      installExecutor(std::move(installExecutor)),
      selfUpdateResult(std::move(selfUpdateResult)),
      runInitialization(runInitialization),
      rebootAfterDeploy(rebootAfterDeploy),
      offlineEnvironment(offlineEnvironment)
{
}

CInstallFinishCommandExecutor::~CInstallFinishCommandExecutor() = default;

bool CInstallFinishCommandExecutor::isCommandAllowed() { return true; }

int CInstallFinishCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return RC_FAILURE;
    // Returning before markerDone leaves the recovery marker in place, so a failed initialisation
    // can be attempted again.
    if (runInitialization && !performInstallInitialization())
        return RC_FAILURE;

    const int mode = static_cast<int>(risInterface.checkUpdateMode());
    OXU_LOG(LOG_INFO, QStringLiteral("update mode is detected as : %1").arg(mode));
    // Tested ahead of the request state, so a queued update never reaches the branches below, even
    // when its state is Installing or Staged.
    if (mode == UPDATE_MODE_QUEUED_IN_PROGRESS) {
        if (!markerDone())
            return RC_FAILURE;
        CInstallFinishApplication* application = CInstallFinishApplication::current();
        if (!application) {
            OXU_LOG(LOG_ERROR, QStringLiteral("kelqueuedupdate command executor object creation failed"));
            return RC_FAILURE;
        }
        return application->deployFinishForKestrel(true, risInterface, risAdapter, offlineEnvironment,
                                                   selfUpdateResult);
    }

    const RequestState state = risInterface.requestState();
    if (state == RequestState::Installing) {
        if (!markerDone())
            return RC_FAILURE;
        risInterface.syncFromRIS(true, true, true, true);
        return waitForPUXAndFinalize();
    }
    // InstallFailed, for example, ends here with 0 once the marker is gone, since no deploy is
    // left to continue.
    if (!isAnyOf(state, {RequestState::Staged, RequestState::Scheduled}))
        return markerDone() ? 0 : RC_FAILURE;

    // Automatic mode relies on 1 here for everything but a continued deploy
    // that worked.
    const QString selfUpdate = risInterface.getString(ZQTOOLS_NS, QStringLiteral("SelfUpdateStatus"));
    if (!sameText(selfUpdate, "InProgress")) {
        // The result is dropped because this branch returns RC_FAILURE either way.
        markerDone();
        return RC_FAILURE;
    }
    risInterface.syncFromRIS(true, true, true, true);
    // Must precede the install executor: the deploy's integrity check leaves out the program's own
    // package only after "Completed" has been written here.
    finalizeSelfUpdate();
    // Only now is the finishing step no longer owed by the next run.
    if (!markerDone())
        return RC_FAILURE;
    const QString runMode = risInterface.getString(ZQTOOLS_NS, QStringLiteral("Mode"));
    if (!sameText(runMode, "ondemand")) {
        OXU_LOG(LOG_INFO, QStringLiteral("Mode is not ondemand; so exiting"));
        return RC_FAILURE;
    }
    if (!installExecutor)
        return RC_FAILURE;
    // Both success values, 0 and RC_SUCCESS, become 0; anything else becomes RC_FAILURE.
    return succeeded(installExecutor->execute()) ? 0 : RC_FAILURE;
}

// When this run did no initialisation, it returns true without touching the marker. Otherwise a
// marker that cannot be deleted gives false.
bool CInstallFinishCommandExecutor::markerDone()
{
    return !runInitialization || removeRecoveryMarker();
}
