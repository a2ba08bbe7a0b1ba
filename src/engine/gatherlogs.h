// Engine log gathering: runs a "gatherlogs.sh" (the engine's in the staging
// directory, or the one beside the executable), gives its archive the
// operation's prefix and keeps the newest six in the work folder's "logs".
// Called by the stage, deploy, deploy-finish and verify commands and by the
// offline log gathering of the namespace interface.
#pragma once

#include <QString>
#include <functional>

bool gatherLogs(QString prefix, bool preferEngineScript, bool keepCopy, QString engineDir, QString& archivePath,
                bool oxuLogs, bool debranded);

// Verifies the staged engine's files (its gatherlogs.sh among them) of a
// staging directory: 0 when they pass.
using StagedEngineCheck = std::function<int(const QString& stagingDir)>;

// The commands' gathering with the staged engine's script: that script runs
// only when check passes in this process right before the run; otherwise
// nothing is gathered (logged). Without a staged script the one beside the
// executable serves, as in gatherLogs.
bool gatherStagedLogs(const StagedEngineCheck& check, QString prefix, bool keepCopy, QString stagingDir,
                      QString& archivePath, bool debranded);

// The archive name in a script's output: one whitespace-free token from
// "ZQPUX_Logs_" or "PUX_OXU_Logs_" on, ending in ".zip" or ".tar.gz"; empty when none.
QString gatheredArchiveName(const QString& scriptOutput);
