// CStaleEngineRuns: a run of the program (an on-demand command, a pass of the
// service) holds it for as long as it may carry a request of the engine road.
// It holds the run lock, and recover() closes a state that a cut-off run left
// behind before the run does anything else: the recover executor for a stale
// "Staging" or "Installing" on the engine road (in the queued-update modes,
// whose request state may be the console's, only one that the recorded
// engine run of ours wrote), the dry-run engines that run left, an
// "Activating" whose reboot was never asked, and a stale "verifying". Nothing is decided while another run of the
// program holds the lock, while a deploy engine that the program started
// still runs, or while an installation's initialisation is pending.
// Used by CZQTOOLSApplication::executeOnDemandMode and executeAutoMode.
#pragma once

#include "src/update/staleruns.h"

class CRISAdapter;
class CRISInterface;

class CStaleEngineRuns {
public:
    // Takes the run lock only; recover() when the namespaces are loaded.
    CStaleEngineRuns();
    // Takes the run lock and recovers at once.
    CStaleEngineRuns(CRISAdapter& risAdapter, CRISInterface& risInterface, bool autoMode, bool offlineEnvironment);
    CStaleEngineRuns(const CStaleEngineRuns&) = delete;
    CStaleEngineRuns& operator=(const CStaleEngineRuns&) = delete;

    void recover(CRISAdapter& risAdapter, CRISInterface& risInterface, bool autoMode, bool offlineEnvironment);

private:
    void recoverNow(CRISAdapter& risAdapter, CRISInterface& risInterface, bool autoMode, bool offlineEnvironment);

    CRunLock m_lock;
};
