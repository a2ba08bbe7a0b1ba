// The copy of the gathered logs to the BLOB store at exit (offline update
// environment only). Called by the program's entry when the copy was asked for.
#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/offlinelogupload.h"
#include "common/src/stagingfolder.h"

#include <atomic>

namespace {

std::atomic<COfflineLogUpload*> s_upload{nullptr};

}  // namespace

COfflineLogUpload* COfflineLogUpload::current()
{
    return s_upload.load();
}

COfflineLogUpload* COfflineLogUpload::install(COfflineLogUpload* upload)
{
    return s_upload.exchange(upload);
}

void CGlobal::writeLogsToBlobForOffline(QString appDir, bool offlineEnvironment, bool isMk10OrHigher)
{
    if (!offlineEnvironment)
        return;
    COfflineLogUpload* upload = COfflineLogUpload::current();
    if (!upload) {
        OXU_LOG(LOG_WARN, QStringLiteral("No log upload is installed; the gathered logs are not copied to the blob"));
        return;
    }
    // The upload writes into the folder: made (or adopted) by the staging
    // folder's rules first, since at exit it may never have been made.
    const QString staging = QDir(g_engineTmpDir.absolutePath()).filePath(STAGING_DIRECTORY_NAME);
    const CStagingFolder::Outcome prepared = CStagingFolder::prepare(staging);
    if (prepared != CStagingFolder::Outcome::Ready) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The gathered logs are not copied to the blob: the staging directory %1 "
                                          "cannot be used: %2")
                               .arg(staging, CStagingFolder::outcomeText(prepared)));
        return;
    }
    // The upload logs its own outcome; the exit goes on whatever it was.
    (void)upload->gatherOfflineLogs(appDir, isMk10OrHigher, staging, QStringLiteral("Error"));
}
