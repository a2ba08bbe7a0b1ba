// The log copy at exit in the offline update environment: gathers the logs
// and stores them in the processor's BLOB store through a processor access
// and namespace interface of its own. The application installs one at start
// (COfflineLogUpload::install); CGlobal::writeLogsToBlobForOffline calls it.
#pragma once

#include "common/src/offlinelogupload.h"

class CBlobOfflineLogUpload : public COfflineLogUpload {
public:
    int gatherOfflineLogs(const QString& appDir, bool isMk10OrHigher, const QString& stagingDir,
                          const QString& prefix) override;
};
