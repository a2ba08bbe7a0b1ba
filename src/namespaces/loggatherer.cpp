// CLogGatherer: the process's installed gatherer, and the stand-in that
// answers while none is.
#include "src/namespaces/loggatherer.h"

#include "common/src/global.h"
#include "common/src/logger.h"

namespace {

class CMissingLogGatherer : public CLogGatherer {
public:
    bool gatherEngineLogs(const QString&, const QString&, QString& archivePath) override
    {
        // Emptied so that the caller does not read a stale path after the failure.
        archivePath.clear();
        OXU_LOG_TAG(LOG_ERROR, "src/loggatherer", QStringLiteral("No log gatherer is installed: no logs were gathered"));
        return false;
    }
};

CMissingLogGatherer& missingGatherer()
{
    // Built at the first call, so current() does not depend on the order of static initialisation.
    static CMissingLogGatherer gatherer;
    return gatherer;
}

CLogGatherer* s_installed = nullptr;

}  // namespace

CLogGatherer* CLogGatherer::current()
{
    return s_installed ? s_installed : &missingGatherer();
}

CLogGatherer* CLogGatherer::install(CLogGatherer* gatherer)
{
    CLogGatherer* previous = s_installed;
    s_installed = gatherer;
    return previous;
}
