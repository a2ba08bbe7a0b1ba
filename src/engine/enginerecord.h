// The record of the engine run this program started: its pid (which is also
// its process group), when and for which job it began, and the staging
// folder its program lies in. runZQPUX writes it as the engine starts, so
// that a later run of the program, after this one was cut off (kill -9, a
// crash), finds the engine and whatever it started and can wait for them or
// end them. A stage writes it before its first step (StageRun), with no
// engine yet, so that the state and medium of a stage cut off before or
// after its dry run are known as this program's too. The stale-run recovery
// and the deploy's post-run handling read and clear it.
#pragma once

#include <QList>
#include <QString>

struct EngineRunRecord {
    qint64 pid = 0;        // the engine's pid and its process group; 0 before the engine starts
    qint64 owner = 0;      // the program's process that started it
    qint64 startedMs = 0;  // wall clock (ms since the epoch) just before the start
    QString mode;          // "Stage", "Deploy" or "Verify"
    QString stagingDir;    // the engine's program lies in its "x64" folder
    // The install-details report as the run found it at its start
    // (reportIdentity); empty in a record of an earlier version.
    QString reportBefore;

    bool isDeploy() const;
    bool isStage() const;
    // The process that started the engine still runs this program: the run
    // is not left behind.
    bool ownerRuns() const;
};

namespace enginerecord {

// A file of that name in the program's work folder; empty when that folder
// is not a real folder of this user that only it can write.
QString workFolderFile(const QString& name);
// The record's path there.
QString path();
// False when it could not be written (the run goes on without it).
bool write(const EngineRunRecord& record);
// False when there is no readable record.
bool read(EngineRunRecord& record);
void clear();

// What tells one file from another written later, whatever the wall clock
// does meanwhile: device, inode, size and change times; "none" when absent.
QString reportIdentity(const QString& file);
// The report was written by the recorded deploy run, not left by an earlier one.
bool reportWrittenByRun(const EngineRunRecord& record, const QString& report);

// runsOurProgramFrom (enginechecks.h) for the one folder stagingDir.
bool isOurEngineProcess(qint64 pid, const QString& stagingDir);
// The live processes of the record's process group that are ours.
QList<qint64> liveProcesses(const EngineRunRecord& record);
// Waits up to limitMs for them to end; true when none is left.
bool waitForEnd(const EngineRunRecord& record, qint64 limitMs);
// SIGTERM to each, SIGKILL to those left after the stop wait; true when none is left.
bool end(const EngineRunRecord& record);
// Pids as "1234,1240", for the log and the console.
QString pidText(const QList<qint64>& pids);

// Held by a stage from before it writes "Staging" and inserts the medium to
// its end, which clears the record again unless it ends by an exception or
// leaves an engine running. The stage's dry run puts it back as it ends.
struct StageRun {
    StageRun();
    ~StageRun();
    StageRun(const StageRun&) = delete;
    StageRun& operator=(const StageRun&) = delete;

private:
    int m_exceptions;
};

// Held while a deploy's outcome is written: when that ends without an
// exception the deploy run's record has served and is cleared.
struct DeployOutcomeWritten {
    DeployOutcomeWritten();
    ~DeployOutcomeWritten();
    DeployOutcomeWritten(const DeployOutcomeWritten&) = delete;
    DeployOutcomeWritten& operator=(const DeployOutcomeWritten&) = delete;

private:
    int m_exceptions;
};

}  // namespace enginerecord
