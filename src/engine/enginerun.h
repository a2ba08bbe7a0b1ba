// One run of the update engine as a child process: the engine of the build in
// the staging directory's "x64" folder, its key on standard input, a time
// limit, the progress watcher beside it, and the exit status mapped to a
// result code. Called by the adapter's stage, install and verify.
#pragma once

#include "common/src/retcode.h"
#include "src/engine/enginebuild.h"
#include "src/engine/granularupdate.h"

#include <QString>
#include <QStringList>

// The engine's exit status as a result code (ZQPUXExitCode).
RetCode validateCommandResponse(int exitStatus);

// Engine output with URI credentials, credential keys and the given secrets masked.
QString maskEngineOutput(QString text, const QStringList& secrets);

struct EngineRun {
    QString stagingDir;
    QString mode;  // "Stage", "Deploy" or "Verify": kept in the run's record
    EngineBuild build{false};
    QStringList args;
    int timeoutMs = 0;
    QString stdinText;  // the input file's key
    QString rootDir;    // stage run only: the engine's root variable
    // Texts that must never reach the log (the stored credentials).
    QStringList secrets;
    // The watcher's post hook; empty: no watcher.
    EngineProgressPost post;
};

// 1 when the engine did not start or end in time, else validateCommandResponse.
// The watcher is stopped and the post-run pause taken whatever the result.
// An engine run that an earlier, cut-off run of the program left behind is
// settled first (a dry run ended, a deploy waited for); while it still runs
// no engine is started and the result is 1. The started engine is recorded
// (enginerecord.h); the record of a deploy run stays until its outcome is
// written.
RetCode runZQPUX(const EngineRun& run);

// Settles the recorded engine run of an earlier run of the program, if any of
// its processes still run: a dry run (stage, verify) is ended, a deploy is
// waited for up to waitLimitMs. True when none of them runs any more.
bool settleEarlierEngineRun(qint64 waitLimitMs);
