// Unpacking of component and bundle zip archives.
#include "common/src/fd.h"
#include "common/src/global.h"

#include "common/src/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <minizip/unzip.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The toolbox's operations log under its one source tag.
#define GLOBAL_LOG(level, message) OXU_LOG_TAG(level, kToolboxLogTag, message)

// An entry declaring more than this is refused, as when entries were held
// whole in memory; they are now written in pieces of kPieceSize.
constexpr quint64 kMaxEntrySize = INT_MAX;
constexpr unsigned kPieceSize = 256 * 1024;

bool isSymLink(const QString& path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The name of the current entry, as long as it is; false when it cannot be read.
bool currentEntry(unzFile archive, unz_file_info64& info, QByteArray& name)
{
    if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    name.resize(static_cast<int>(info.size_filename) + 1);
    if (unzGetCurrentFileInfo64(archive, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr,
                                0) != UNZ_OK)
        return false;
    name.resize(static_cast<int>(info.size_filename));
    return true;
}

// Why an entry may not be extracted into destDir (empty when it may): an
// absolute name, a ".." step, a folder on its way (or the entry itself) that
// is a symbolic link, or a size above what one entry may hold.
QString refusal(const QByteArray& rawName, quint64 size, const QString& destDir)
{
    if (rawName.isEmpty() || rawName.contains('\0'))
        return QStringLiteral("its name is empty or holds a NUL byte");
    const QString name = QString::fromLatin1(rawName);
    if (name.startsWith(QLatin1Char('/')))
        return QStringLiteral("its name is an absolute path");
    const QStringList steps = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (steps.contains(QStringLiteral("..")))
        return QStringLiteral("its name leads out of the destination");
    if (size > kMaxEntrySize)
        return QStringLiteral("its uncompressed size %1 is too large").arg(size);
    if (isSymLink(destDir))
        return QStringLiteral("the destination is a symbolic link");
    QString path = destDir;
    for (const QString& step : steps) {
        if (step == QLatin1String("."))
            continue;
        path += QLatin1Char('/') + step;
        if (isSymLink(path))
            return QStringLiteral("%1 is a symbolic link").arg(path);
    }
    return QString();
}

// The nearest folder of path (or path itself) that exists: what the free space is asked of.
QString existingFolderOf(const QString& path)
{
    QString at = QDir::cleanPath(path);
    while (!QFileInfo(at).isDir() && at != QLatin1String("/") && !at.isEmpty())
        at = QFileInfo(at).path();
    return at.isEmpty() ? QStringLiteral("/") : at;
}

// The space of folder's file system available to the program, in bytes, as
// df's "Available" column counts it; false when the kernel cannot say. Asked
// of the kernel: a df run per archive cost a component more than its unpacking.
bool freeSpaceOf(const QString& folder, quint64& bytes)
{
    struct statvfs fs;
    if (statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return false;
    bytes = static_cast<quint64>(fs.f_bavail) * static_cast<quint64>(fs.f_frsize);
    return true;
}

// Checks every entry before anything is created, and that what the archive
// unpacks to fits the free space of the destination.
bool archiveIsSafe(unzFile archive, const QString& destDir)
{
    quint64 total = 0;
    for (int rc = unzGoToFirstFile(archive); rc == UNZ_OK; rc = unzGoToNextFile(archive)) {
        unz_file_info64 info;
        QByteArray name;
        if (!currentEntry(archive, info, name))
            return false;
        const QString why = refusal(name, info.uncompressed_size, destDir);
        if (!why.isEmpty()) {
            GLOBAL_LOG(LOG_ERROR, QStringLiteral("Refusing to extract %1 into %2: %3")
                                      .arg(QString::fromLatin1(name), destDir, why));
            return false;
        }
        total += info.uncompressed_size;  // each at most kMaxEntrySize: no overflow
    }
    quint64 free = 0;
    if (!freeSpaceOf(existingFolderOf(destDir), free)) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("Refusing to extract into %1: its free space is unknown").arg(destDir));
        return false;
    }
    if (total > free) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("Refusing to extract into %1: the archive unpacks to %2 bytes, %3 are free")
                                  .arg(destDir)
                                  .arg(total)
                                  .arg(free));
        return false;
    }
    return true;
}


// Streams the open current entry into path, piece by piece, and closes the
// entry; 0 or 1. A file left incomplete (short read, failed write, bad
// checksum) is removed.
int writeEntry(unzFile archive, const QString& path, const QString& entryName, qint64 size)
{
    const QByteArray encoded = QFile::encodeName(path);
    Fd file(open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("Failed to open %1 for writing").arg(path));
        return 1;
    }
    QByteArray piece(static_cast<int>(kPieceSize), Qt::Uninitialized);
    qint64 read = 0;
    qint64 written = 0;
    bool readFailed = false;
    while (read < size) {
        const int n = unzReadCurrentFile(archive, piece.data(), kPieceSize);
        if (n <= 0) {
            readFailed = true;
            break;
        }
        read += n;
        if (!writeAll(file.get(), piece.constData(), n))
            break;
        written += n;
    }
    const bool closed = file.close();
    int result = 0;
    if (readFailed) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("Only %1 bytes are read from %2 whereas actual file size is %3")
                                  .arg(read)
                                  .arg(entryName)
                                  .arg(size));
        result = 1;
    } else if (written < size || !closed) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("Only %1 bytes are written to %2 whereas actual file size is %3")
                                  .arg(closed ? written : 0)
                                  .arg(entryName)
                                  .arg(size));
        result = 1;
    } else if (unzCloseCurrentFile(archive) == UNZ_CRCERROR) {  // checked once the whole entry is read
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("The data of %1 does not match its checksum").arg(entryName));
        result = 1;
    }
    if (result != 0)
        unlink(encoded.constData());
    return result;
}

// Extracts the current entry; 0 or 1.
int extractEntry(unzFile archive, const QString& destDir, const QString& destAbs)
{
    if (unzOpenCurrentFile(archive) != UNZ_OK)
        return 1;
    unz_file_info64 info;
    QByteArray rawName;
    int result = 0;
    if (!currentEntry(archive, info, rawName)) {
        result = 1;
    } else {
        const QString name = QString::fromLatin1(rawName);
        const qint64 size = static_cast<qint64>(info.uncompressed_size);
        if (name.endsWith(QLatin1Char('/'))) {
            const QString relative = name.left(name.size() - 1);
            if (!QDir(destDir).mkpath(relative)) {
                GLOBAL_LOG(LOG_ERROR,
                           QStringLiteral("Failed to create sub directory [%1] inside %2").arg(relative, destDir));
                result = 1;
            }
        } else {
            const QString path = destAbs + QLatin1Char('/') + name;
            const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
            if (!QFileInfo::exists(folder) && !QDir().mkpath(folder))
                GLOBAL_LOG(LOG_ERROR, QStringLiteral("Failed to create directory with absolute path %1").arg(folder));
            result = writeEntry(archive, path, name, size);
        }
    }
    unzCloseCurrentFile(archive);  // when writeEntry closed it already, a no-op
    return result;
}

}  // namespace

int CGlobal::unzipComponent(QString zipFile, QString destDir)
{
    unzFile archive = unzOpen64(zipFile.toUtf8().constData());
    if (!archive) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("Unable to open the zip file %1").arg(zipFile));
        return 1;
    }
    const QString destAbs = QDir(destDir).absolutePath();
    int result = archiveIsSafe(archive, destAbs) ? 0 : 1;
    if (result == 0) {
        int rc = unzGoToFirstFile(archive);
        if (rc != UNZ_OK)
            result = 1;  // an archive without entries
        while (result == 0 && rc == UNZ_OK) {
            result = extractEntry(archive, destDir, destAbs);
            if (result == 0)
                rc = unzGoToNextFile(archive);
        }
        if (result == 0 && rc != UNZ_END_OF_LIST_OF_FILE)
            result = 1;
    }
    unzClose(archive);
    return result;
}
