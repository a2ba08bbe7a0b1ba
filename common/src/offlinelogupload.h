// The upload of the gathered logs to the management processor's BLOB store,
// run at exit in the offline update environment. It needs the namespace
// interface and the processor access of the application, which this layer
// cannot reach: the application installs its implementation at start, and
// CGlobal::writeLogsToBlobForOffline calls whatever is installed.
#pragma once

#include <QString>

class COfflineLogUpload {
public:
    virtual ~COfflineLogUpload() = default;

    // Gathers the logs into an archive in stagingDir and stores it in the BLOB
    // store, with prefix in front of the archive's name; a RetCode (0 stored).
    // appDir and isMk10OrHigher are what the processor access is made with.
    virtual int gatherOfflineLogs(const QString& appDir, bool isMk10OrHigher, const QString& stagingDir,
                                  const QString& prefix) = 0;

    // The process's upload, null when none was installed.
    static COfflineLogUpload* current();
    // Installs an upload (null removes it) and gives the previous one.
    static COfflineLogUpload* install(COfflineLogUpload* upload);
};
