// CBlobOfflineLogUpload: a short-lived offline pair of processor access and
// namespace interface, used for the one upload and dropped.
#include "src/namespaces/blobofflinelogupload.h"

#include "src/namespaces/risinterface.h"
#include "src/ris/risadapter.h"

int CBlobOfflineLogUpload::gatherOfflineLogs(const QString& appDir, bool isMk10OrHigher, const QString& stagingDir,
                                             const QString& prefix)
{
    CRISAdapter adapter(appDir, true, isMk10OrHigher);
    CRISInterface ris(adapter, true);
    return ris.gatherOfflineLogs(stagingDir, prefix);
}
