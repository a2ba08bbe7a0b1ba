// CConfigureCommandExecutor: the stage run. Finds (or inserts and finds) the
// processor's virtual floppy that carries the signature files and copies its
// top-level files into the signature folder a later task run checks with. An
// inserted floppy is confirmed here by its own signs, not by the ISO mounter.
#include "src/settings/configurecommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/engine/isomounter.h"
#include "src/namespaces/risinterface.h"
#include "src/ris/risadapter.h"

#include <QDir>
#include <QElapsedTimer>

namespace {

// Brings the signature files from a mounted floppy into the configured signature folder. stageRun
// drives the work: it looks for a floppy that is already mounted and, failing that, has the image
// named in the task settings inserted, each insert being confirmed before the path is used. The
// files are then copied, and a floppy inserted by this run is ejected. noteFloppyInsert and
// forgetFloppyInsert bracket the time an own medium may be inserted, so the note may go only once
// nothing went in or the eject has worked.
const QString kFloppy = QStringLiteral("Floppy");

// The same names are used before and after an insert, so the first look and the confirmation
// accept the same kind of floppy.
QStringList signatureNames()
{
    return QStringList{CConfigureCommandExecutor::BIOS_ACTUATOR_ZIP_SIG,
                       CConfigureCommandExecutor::LOCALSTORAGE_ACTUATOR_ZIP_SIG};
}

}  // namespace

// Returns 0 only when the copy worked and, if this run did the mounting, the eject worked too. A
// floppy that was found already mounted is left in place.
int CConfigureCommandExecutor::stageRun()
{
    QString path;
    bool mountedHere = false;
    // The two answers differ: the return value tells that some USB mount point was there, while
    // path is filled only when the signature files were found on one.
    const bool anyUsb = CISOMounter::findFloppyMountedPath(path, signatureNames());
    if (path.isEmpty()) {
        bool canMount = true;
        if (anyUsb) {
            OXU_LOG(LOG_INFO, QStringLiteral("Required files are not available at mounted location."));
            // The USB mount seen may be an ordinary drive and not the processor's floppy, so the
            // adapter is asked before anything is ejected.
            if (m_risAdapter.isMediaMounted(kFloppy)) {
                OXU_LOG(LOG_INFO, QStringLiteral("OXU will dismount the existing image."));
                // After a failed eject nothing new is inserted; path stays empty and the check
                // further down ends the run with 1.
                if (disMountVirtualMediaFloppy() != 0) {
                    OXU_LOG(LOG_ERROR, QStringLiteral("Dismounting the existing path failed. Cannot continue with configure."));
                    canMount = false;
                } else {
                    // The wait, in milliseconds, gives the host time to drop the old drive before
                    // the next image goes in.
                    CGlobal::sleep(static_cast<int>(CHostSettings::number(HostKey::ConfigureFloppyEjectWait)));
                    OXU_LOG(LOG_INFO, QStringLiteral("Floppy dismounted successfully"));
                }
            } else {
                OXU_LOG(LOG_INFO, QStringLiteral("Kel Virtual Media USB/Floppy is not mounted, dismount not required."));
            }
        }
        if (canMount) {
            OXU_LOG(LOG_INFO, QStringLiteral("OXU will mount the correct image available in TaskSettings."));
            path = mountAndFindMountedPath();
            // Set even if the mount failed, which does no harm: an empty path returns below before
            // the flag is read.
            mountedHere = true;
        }
    }
    if (path.isEmpty()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging for configuration operation failed. The discovered floppy path is incorrect"));
        return 1;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Floppy location = %1").arg(path));
    const QString signatureFolder = QDir(CHostSettings::text(HostKey::ConfigureSignatureFolder)).absolutePath();
    // mkpath also succeeds for a folder that already exists, so repeated stage runs pass here.
    if (!QDir().mkpath(signatureFolder)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The creation of the signature folder failed. Cannot continue with configure."));
        return 1;
    }
    int result = 0;
    // A failed copy does not return at once, because a floppy inserted by this run still has to be
    // ejected below.
    if (copySignatureFiles(path)) {
        OXU_LOG(LOG_INFO, QStringLiteral("The contents of the floppy image have been copied from %1 to %2")
                              .arg(path, signatureFolder));
    } else {
        OXU_LOG(LOG_ERROR, QStringLiteral("The copy of signature files from [%1] failed. Signature verification will fail "
                                          "during configure.")
                               .arg(path));
        result = 1;
    }
    if (mountedHere) {
        if (disMountVirtualMediaFloppy() == 0) {
            forgetFloppyInsert();
            OXU_LOG(LOG_INFO, QStringLiteral("Floppy dismounted successfully"));
        } else {
            OXU_LOG(LOG_INFO, QStringLiteral("Dismounting the Floppy failed."));
            result = 1;
        }
    }
    return result;
}

// The first task with a non-empty SourceUri decides; tasks without readable Properties or
// BaselineSettings are passed over. The address is returned unmasked because the insert needs it,
// and only the copy for the log is masked.
QString CConfigureCommandExecutor::getFloppyUriPath()
{
    for (const QSharedPointer<CHIntent>& task :
         m_risInterface.getHIntentList(taskNamespace(), QStringLiteral("TaskSettings"))) {
        if (!task)
            continue;
        bool ok = false;
        const QSharedPointer<CHIntent> properties = task->gh(QStringLiteral("Properties"), ok);
        // If Properties is missing, ok stays false and baseline stays null, so the one test below
        // covers a failure at either level.
        const QSharedPointer<CHIntent> baseline =
            ok && properties ? properties->gh(QStringLiteral("BaselineSettings"), ok) : QSharedPointer<CHIntent>();
        if (!ok || !baseline)
            continue;
        const QString uri = baseline->gs(QStringLiteral("SourceUri"), ok);
        if (ok && !uri.isEmpty()) {
            QString masked = uri;
            CGlobal::maskUsernameAndPassword(masked);
            OXU_LOG(LOG_INFO, QStringLiteral("Floppy URI found = [%1]").arg(masked));
            return uri;
        }
    }
    OXU_LOG(LOG_ERROR, QStringLiteral("Floppy URI not found in TaskSettings."));
    return QString();
}

// Returns 0 once an attempt is confirmed, 1 without a usable address, and otherwise the result of
// the last attempt.
int CConfigureCommandExecutor::mountVirtualMediaFloppy()
{
    const QString uri = getFloppyUriPath();
    if (uri.isEmpty())
        return 1;
    const bool web = uri.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || uri.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    // Only a web address that ends in .img is tried, whatever its letter case: an ending of .IMG
    // passes, but a query after .img does not.
    if (!web || !uri.endsWith(QLatin1String(".img"), Qt::CaseInsensitive))
        return 1;
    QString masked = uri;
    CGlobal::maskUsernameAndPassword(masked);
    constexpr int kAttempts = 3;
    int result = 1;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        OXU_LOG(LOG_INFO, QStringLiteral("Floppy URI [%1] mount attempt %2 retry count %3\n")
                              .arg(masked)
                              .arg(attempt)
                              .arg(kAttempts));
        result = insertAndConfirmFloppy(uri);
        if (result == 0) {
            OXU_LOG(LOG_INFO, QStringLiteral("Successfully mounted the floppy drive."));
            return 0;
        }
        if (result == RC_VIRTUAL_MEDIA_MAX_CONNECTIONS)
            OXU_LOG(LOG_INFO, QStringLiteral("Kel Virtual Media is busy."));
        // There is no wait after the last attempt, so three failed attempts wait twice.
        if (attempt < kAttempts) {
            const qint64 wait = CHostSettings::number(HostKey::ConfigureFloppyRetryWait);
            OXU_LOG(LOG_INFO, QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of total %3 "
                                             "retries.")
                                  .arg(wait / 1000)
                                  .arg(attempt + 1)
                                  .arg(kAttempts));
            CGlobal::sleep(static_cast<int>(wait));
        }
    }
    return result;
}

// Has the processor insert the floppy image and confirms it by the floppy's
// own sign: a USB mount point of the host that holds one of the signature
// files, looked for until the host has had its time to mount the new drive.
// (The ISO mounter's signs, a baseline folder or a new DVD-ROM drive, never
// show for a floppy.) A medium the host does not show that way is ejected
// again, so no attempt leaves it inserted. 0, 28 when the virtual media are
// busy, 1 otherwise.
int CConfigureCommandExecutor::insertAndConfirmFloppy(const QString& uri)
{
    // Noted first: a run cut off from here on leaves its medium to the next run.
    noteFloppyInsert();
    const RetCode inserted = m_risAdapter.mountISOViaKEL(uri, kFloppy);
    // Nothing was inserted, so the note is dropped here, ahead of both failure returns.
    if (inserted != RC_OK)
        forgetFloppyInsert();
    if (inserted == RC_VIRTUAL_MEDIA_MAX_CONNECTIONS)
        return RC_VIRTUAL_MEDIA_MAX_CONNECTIONS;
    if (inserted != RC_OK) {
        OXU_LOG(LOG_INFO, QStringLiteral("The floppy image could not be inserted (%1)").arg(static_cast<int>(inserted)));
        return 1;
    }
    const qint64 limit = CHostSettings::number(HostKey::MediaInsertWait);
    constexpr qint64 kLookEvery = 500;
    QElapsedTimer waited;
    waited.start();
    // The look comes before the time check, so the floppy is looked for at least once even with a
    // limit of 0.
    for (;;) {
        QString path;
        CISOMounter::findFloppyMountedPath(path, signatureNames());
        if (!path.isEmpty()) {
            OXU_LOG(LOG_INFO, QStringLiteral("The inserted floppy is mounted at %1").arg(path));
            return 0;
        }
        const qint64 left = limit - waited.elapsed();
        if (left <= 0)
            break;
        // The last pause is cut to the time left. With a limit of 1200 ms the pauses are about
        // 500, 500 and 200, followed by one final look.
        CGlobal::sleep(static_cast<int>(qMin(left, kLookEvery)));
    }
    OXU_LOG(LOG_INFO, QStringLiteral("No USB mount point with the signature files showed up after the insert; "
                                     "ejecting the floppy"));
    // If the eject fails the note stays, since the medium may still be inserted.
    if (m_risAdapter.disMountISO(kFloppy) == RC_OK)
        forgetFloppyInsert();
    return 1;
}

// The mount reports only a code, so the path is looked up again here. An empty path tells stageRun
// that the mount or the lookup failed.
QString CConfigureCommandExecutor::mountAndFindMountedPath()
{
    QString path;
    if (mountVirtualMediaFloppy() == 0)
        CISOMounter::findFloppyMountedPath(path, signatureNames());
    return path;
}

// Leaves the insert note alone; a caller that inserted the medium drops the note itself when this
// returns 0.
int CConfigureCommandExecutor::disMountVirtualMediaFloppy()
{
    CISOMounter mounter(m_risAdapter);
    return mounter.disMount(kFloppy);
}

bool CConfigureCommandExecutor::copySignatureFiles(QString mountPath)
{
    OXU_LOG(LOG_INFO, QStringLiteral("The Floppy image has been successfully mounted on [%1]").arg(mountPath));
    // The list takes in folders and hidden entries but not the dot entries.
    const QStringList names = QDir(mountPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                                        QDir::Unsorted);
    const QString signatureFolder = QDir(CHostSettings::text(HostKey::ConfigureSignatureFolder)).absolutePath();
    // validateSignature imports every .pub file it finds in this folder, so keys of an earlier
    // stage have to be cleared out before the new ones arrive.
    CGlobal::clearFolder(signatureFolder);
    return CGlobal::copyFolder(mountPath, signatureFolder, names, false, true, false, QStringList(), 0);
}
