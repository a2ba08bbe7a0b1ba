// Engine log gathering: runs a "gatherlogs.sh" (the engine's in the staging
// directory, or the one beside the executable), gives its archive the
// operation's prefix and keeps the newest six in the work folder's "logs".
// Called by the stage, deploy, deploy-finish and verify commands and by the
// offline log gathering of the namespace interface.
#pragma once

#include <QString>

bool gatherLogs(QString prefix, bool preferEngineScript, bool keepCopy, QString engineDir, QString& archivePath,
                bool oxuLogs, bool debranded);

// The archive name in a script's output: one whitespace-free token from
// "ZQPUX_Logs_" or "PUX_OXU_Logs_" on, ending in ".zip" or ".tar.gz"; empty when none.
QString gatheredArchiveName(const QString& scriptOutput);
