// CRISInterface: gathered logs handed over through the processor's BLOB
// store in the offline update environment. The engine's gather-logs archive
// is cut into 15280-byte pieces, stored with their count in the namespace
// "tmp"; a failed upload is marked by the count "0". Called by the stage
// command after a failed stage and by the log upload at exit.
#include "src/namespaces/risinterface.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/stagingfolder.h"
#include "src/namespaces/loggatherer.h"
#include "src/namespaces/risinterface_p.h"
#include "src/ris/redfishlib.h"
#include "src/ris/risadapter.h"

#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kPieceSize = 15280;
const QString kCountKey = QStringLiteral("FWU_ZQPUXDETAILLOG_NCHUNKS");
const QString kPieceKey = QStringLiteral("FWU_ZQPUXDETAILLOG_CHUNK");
const QString kPieceFile = QStringLiteral("temp.txt");

struct FdGuard {
    int fd = -1;
    ~FdGuard()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The fixed local names lie in shared folders: the old file is removed and
// a new one made exclusively, never through a link someone left there.
bool writeFreshFile(const QString& path, const QByteArray& data)
{
    const QByteArray native = QFile::encodeName(path);
    ::unlink(native.constData());
    FdGuard f;
    f.fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f.fd < 0)
        return false;
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(f.fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0)
            return false;
        done += n;
    }
    const int fd = f.fd;
    f.fd = -1;
    return ::close(fd) == 0;
}

// The count file lies beside the piece file in the staging directory: the
// BLOB store takes files from the program's own folders only.
QString countFile(const QString& stagingDir)
{
    return QFileInfo(stagingDir + QStringLiteral("/chunknumber")).absoluteFilePath();
}

}  // namespace

RetCode CRISInterface::blobCommand(const QString& commandLine, QByteArray* reply)
{
    QByteArray scratch;
    QByteArray& out = reply ? *reply : scratch;
    out.clear();
    return m_risAdapter->performRIScalls(REST_ZQGOOEY, commandLine, out, CHIntent());
}

namespace {

// The program's script leaves its archive beside the executable; the BLOB
// store takes files from the program's work folders only, so the archive
// moves beside the piece file first. Empty when it cannot.
QString movedBeside(const QString& archive, const QString& stagingDir)
{
    const QString target = QFileInfo(stagingDir + QLatin1Char('/') + QFileInfo(archive).fileName()).absoluteFilePath();
    if (target == QFileInfo(archive).absoluteFilePath())
        return archive;
    CGlobal::deleteFile(target);
    if (QFile::rename(archive, target))
        return target;
    const bool copied = CGlobal::copyFile(archive, target, false);
    QFile::remove(archive);
    return copied ? target : QString();
}

}  // namespace

RetCode CRISInterface::gatherOfflineLogs(QString stagingDir, QString prefix)
{
    RILOG(LOG_INFO, QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n"));
    // The archive, the count file and the pieces are written into the folder
    // and handed to the BLOB store from it: only a folder that is ours now,
    // with nothing below it that someone else planted or can change.
    const CStagingFolder::Outcome outcome = CStagingFolder::checkForUse(stagingDir);
    if (outcome != CStagingFolder::Outcome::Ready) {
        RILOG(LOG_ERROR, QStringLiteral("Unable to gatherlogs: the staging directory %1 cannot be used: %2")
                             .arg(stagingDir, CStagingFolder::outcomeText(outcome)));
        return RC_FAILURE;
    }
    // A staging folder the user chose lies outside the program's fixed
    // folders; the BLOB store takes its files now that it is known to be ours.
    CRedfishLib::addBlobFileFolder(QFileInfo(stagingDir).absoluteFilePath());
    QString archive;
    if (!CLogGatherer::current()->gatherEngineLogs(stagingDir, prefix, archive)) {
        RILOG(LOG_ERROR, QStringLiteral("Unable to gatherlogs"));
        return RC_FAILURE;
    }
    archive = movedBeside(archive, stagingDir);
    if (archive.isEmpty()) {
        RILOG(LOG_ERROR, QStringLiteral("Unable to gatherlogs"));
        return RC_FAILURE;
    }
    const qint32 size = static_cast<qint32>(QFileInfo(archive).size());
    if (size == 0) {
        RILOG(LOG_ERROR, QStringLiteral("The gatherlogs were not correctly zipped. There will not be any logs in the blob."));
        QFile::remove(archive);
        return RC_GATHERLOGS_EMPTY_ARCHIVE;
    }
    const int chunks = size / kPieceSize + 1;
    RILOG(LOG_INFO, QStringLiteral("The Number of chunks to be written is %1").arg(chunks));

    const QString count = countFile(stagingDir);
    if (!writeFreshFile(count, QByteArray::number(chunks))) {
        RILOG(LOG_ERROR, QStringLiteral("Unable to create %1 file. There will not be any logs in the blob.").arg(count));
        QFile::remove(count);
        QFile::remove(archive);
        return RC_GATHERLOGS_NO_COUNT_FILE;
    }

    QStringList existing;
    QByteArray listing;
    if (blobCommand(QStringLiteral("--list --namespace tmp"), &listing) == RC_OK) {
        const int nul = listing.indexOf('\0');
        existing = QString::fromUtf8(nul >= 0 ? listing.left(nul) : listing).split(QLatin1Char('\n'));
        if (existing.contains(kCountKey)) {
            const RetCode deleted = blobCommand(QStringLiteral("--delete --key %1 --namespace tmp").arg(kCountKey));
            RILOG(LOG_INFO, QStringLiteral("Deleted %1, return code=%2").arg(kCountKey).arg(deleted));
        }
    }

    if (blobCommand(QStringLiteral("--write --key %1 --namespace tmp -f %2").arg(kCountKey, count)) == RC_FAILURE) {
        revertBlobWrite(stagingDir);
        QFile::remove(count);
        QFile::remove(archive);
        return RC_FAILURE;
    }
    RILOG(LOG_INFO, QStringLiteral("Written the number of chunks %1 to %2").arg(chunks).arg(kCountKey));

    RetCode result = RC_OK;
    if (writeGatherlogsToBlob(chunks, stagingDir, archive, existing) != 0) {
        RILOG(LOG_ERROR, QStringLiteral("Writing of gatherlogs to Blob failed. Gatherlogs will not have correct details."));
        result = RC_GATHERLOGS_PIECES_FAILED;
    } else {
        RILOG(LOG_INFO, QStringLiteral("The Logs have been correctly written onto the blob. Gatherlogs successful."));
    }
    QFile::remove(count);
    QFile::remove(archive);
    return result;
}

int CRISInterface::writeGatherlogsToBlob(int chunks, QString stagingDir, QString archivePath,
                                         QStringList& existingKeys)
{
    if (chunks < 1) {
        RILOG(LOG_ERROR, QStringLiteral("Number of chunks is Zero. Gatherlogs will not be written onto the blob"));
        return 1;
    }
    if (chunks == 1) {
        const QString key = kPieceKey + QLatin1Char('0');
        if (existingKeys.contains(key)) {
            const RetCode deleted = blobCommand(QStringLiteral("--delete --key %1 --namespace tmp").arg(key));
            RILOG(LOG_INFO, QStringLiteral("Deleted %1, return code=%2").arg(key).arg(deleted));
        }
        const RetCode r = blobCommand(QStringLiteral("--write --key %1 --namespace tmp -f %2").arg(key, archivePath));
        if (r == RC_FAILURE) {
            RILOG(LOG_ERROR, QStringLiteral("The write operation has failed. Reverting changes, Gatherlogs operation failed"));
            revertBlobWrite(stagingDir);
            return 1;
        }
        return r;
    }

    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly))
        return 1;
    const QString piece = stagingDir + QLatin1Char('/') + kPieceFile;
    QByteArray buffer(kPieceSize, Qt::Uninitialized);
    int result = 1;
    for (int written = 0; written < chunks; ++written) {
        qint64 got = 0;
        if (archive.seek(static_cast<qint64>(written) * kPieceSize))
            got = archive.read(buffer.data(), kPieceSize);
        if (got > 0)
            RILOG(LOG_INFO, QStringLiteral("Read %1 bytes from original file").arg(got));
        else
            RILOG(LOG_INFO, QStringLiteral("Reading from original file failed"));
        // A piece that cannot be put down would leave a hole the count hides.
        if (!writeFreshFile(piece, got > 0 ? buffer.left(static_cast<int>(got)) : QByteArray())) {
            RILOG(LOG_ERROR, QStringLiteral("Unable to create %1 for the piece numbered %2. Reverting changes, "
                                            "Gatherlogs operation failed")
                                 .arg(piece)
                                 .arg(written));
            QFile::remove(piece);
            revertBlobWrite(stagingDir);
            return 1;
        }
        const QString key = kPieceKey + QString::number(written);
        if (existingKeys.contains(key)) {
            const RetCode deleted = blobCommand(QStringLiteral("--delete --key %1 --namespace tmp").arg(key));
            RILOG(LOG_INFO, QStringLiteral("Deleted %1, return code=%2").arg(key).arg(deleted));
        }
        if (blobCommand(QStringLiteral("--write --key %1 --namespace tmp -f %2").arg(key, piece)) == RC_FAILURE) {
            RILOG(LOG_ERROR, QStringLiteral("The write operation numbered %1 has failed. Reverting changes, "
                                            "Gatherlogs operation failed")
                                 .arg(written));
            QFile::remove(piece);
            revertBlobWrite(stagingDir);
            return 1;
        }
        RILOG(LOG_INFO, QStringLiteral("The Write operation numbered %1 is successful to blob").arg(written));
        QFile::remove(piece);
        result = 0;
    }
    return result;
}

void CRISInterface::revertBlobWrite(QString stagingDir)
{
    const QString count = countFile(stagingDir);
    if (!writeFreshFile(count, QByteArrayLiteral("0")))
        return;
    RILOG(LOG_INFO, QStringLiteral("The absolute file path for the chunk size file is %1").arg(count));
    if (blobCommand(QStringLiteral("--write --key %1 --namespace tmp -f %2").arg(kCountKey, count)) == RC_FAILURE)
        RILOG(LOG_ERROR, QStringLiteral("Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"));
    else
        RILOG(LOG_INFO, QStringLiteral("Successfully reverted the content from Blob data."));
}
