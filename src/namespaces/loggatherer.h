// Who makes the engine's log archive that the offline log copy stores in the
// processor's BLOB store: the engine layer, above this one. The program's
// start installs it (src/app/programhooks.h); until then gathering fails with
// a logged error.
#pragma once

#include <QString>

class CLogGatherer {
public:
    virtual ~CLogGatherer() = default;

    // Runs the gather-logs script of the staging directory's engine (or the
    // one beside the program) with the prefix; archivePath is its archive.
    virtual bool gatherEngineLogs(const QString& stagingDir, const QString& prefix, QString& archivePath) = 0;

    // The installed gatherer, or one that only fails.
    static CLogGatherer* current();
    // Installs a gatherer (null takes it out) and gives the previous.
    static CLogGatherer* install(CLogGatherer* gatherer);
};
