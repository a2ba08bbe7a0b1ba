// Stale states of the engine road. A request state that says a run is in
// progress ("Staging", "Installing", "Verify" reading "verifying") is stale
// when no run of the program holds the run lock and no engine process that
// the program started runs any more: the run that wrote it was cut off.
//
// CRunLock is held (shared) by every on-demand command and by the service's
// pass for as long as they may carry a request; another run finds out with a
// probe that does not block. The helpers below are used by the recover
// executor and by the application's stale-run recovery (src/app).
#pragma once

#include "intent/records/requeststate.h"
#include "src/engine/enginerecord.h"

#include <QString>

class CRISAdapter;
class CRISInterface;

class CRunLock {
public:
    // Takes the lock shared; a failure is logged and leaves it untaken.
    CRunLock();
    ~CRunLock();
    CRunLock(const CRunLock&) = delete;
    CRunLock& operator=(const CRunLock&) = delete;

    bool held() const { return m_fd >= 0; }
    // Another process of the program holds the lock now (this process's own
    // hold never counts).
    static bool heldByOthers();
    // The lock file: the on-demand lock's name in the parent of the program's folder.
    static QString path();

private:
    int m_fd = -1;
};

namespace staleruns {

// What is left of the engine run the program recorded.
struct LeftEngine {
    EngineRunRecord record;
    bool recorded = false;
    QList<qint64> live;     // its processes that still run
    bool ownerRuns = false; // the run of the program that started it is alive

    // The run of the program that started it was cut off.
    bool cutOff() const { return recorded && !ownerRuns; }
    // Processes of a cut-off run still run.
    bool leftBehind() const { return cutOff() && !live.isEmpty(); }
    bool deployRuns() const { return leftBehind() && record.isDeploy(); }
};

LeftEngine findLeftEngine();
// The cut-off run that the record names is the stage (its dry run) or the
// deploy that writes `state`: the state is this program's, not the console's.
bool cutOffRunWrote(const LeftEngine& left, RequestState state);
// Ejects the bundle medium a cut-off stage inserted and removes its host
// mount; the outcome is logged only.
void ejectLeftMedium(CRISAdapter& risAdapter);
// Ends the left-behind processes of a dry run (stage, verify); a deploy is
// never ended. The record of such a cut-off run goes once nothing of it
// runs. The text says what was done (empty when nothing ran).
bool endLeftDryRun(LeftEngine& left, QString& told);
// The text for a deploy engine that still runs.
QString deployStillRunsText(const LeftEngine& left);

// "Verify" reads "verifying" while no verify runs: set it back so that a
// verify can run. True when it was cleared.
bool clearStaleVerifying(CRISInterface& risInterface);

}  // namespace staleruns
