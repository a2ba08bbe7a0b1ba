// The trusted-path test (see trustedpath.h).
#include "common/src/trustedpath.h"

#include "common/src/fd.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trustedpath {

namespace {

bool ownerTrusted(const struct stat& st)
{
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

bool othersMayWrite(const struct stat& st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The entry's fault, or an empty text when it passes.
QString folderFault(const struct stat& st, bool last)
{
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("is not a folder");
    if (!ownerTrusted(st))
        return QStringLiteral("belongs to another user");
    if (othersMayWrite(st) && (last || (st.st_mode & S_ISVTX) == 0))
        return QStringLiteral("may be written by other users");
    return QString();
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Opens the folder's resolved path from "/" one step at a time, checking
// each folder on its descriptor; -1 with why set when one fails.
int openTrustedFolder(const QString& folder, QString& why)
{
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty()) {
        why = QStringLiteral("%1 does not exist").arg(folder);
        return -1;
    }
    const QStringList steps = real.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QString at = QStringLiteral("/");
    for (int i = 0; fd >= 0; ++i) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            why = QStringLiteral("%1: %2").arg(at, errnoText());
            break;
        }
        const QString fault = folderFault(st, i == steps.size());
        if (!fault.isEmpty()) {
            why = QStringLiteral("%1 %2").arg(at, fault);
            break;
        }
        if (i == steps.size())
            return fd;
        at = at == QLatin1String("/") ? at + steps.at(i) : at + QLatin1Char('/') + steps.at(i);
        const int next = ::openat(fd, QFile::encodeName(steps.at(i)).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            why = errno == ELOOP || errno == ENOTDIR ? QStringLiteral("%1 is not a folder").arg(at)
                                                     : QStringLiteral("%1: %2").arg(at, errnoText());
        ::close(fd);
        fd = next;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

}  // namespace

bool folderTrusted(const QString& folder, QString& why)
{
    why.clear();
    Fd fd(openTrustedFolder(folder, why));
    return fd.get() >= 0;
}

bool fileTrusted(const QString& path, QString& why)
{
    why.clear();
    const QFileInfo info(path);
    Fd folder(openTrustedFolder(info.absolutePath(), why));
    if (folder.get() < 0)
        return false;
    // Looked at, not opened: a pipe or a device in its place is never
    // touched. Nobody else may change the trusted folder, so the file found
    // is the one the caller opens next.
    struct stat st {};
    if (::fstatat(folder.get(), QFile::encodeName(info.fileName()).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        why = QStringLiteral("%1: %2").arg(path, errnoText());
        return false;
    }
    if (S_ISLNK(st.st_mode))
        why = QStringLiteral("%1 is a link").arg(path);
    else if (!S_ISREG(st.st_mode))
        why = QStringLiteral("%1 is not a plain file").arg(path);
    else if (!ownerTrusted(st))
        why = QStringLiteral("%1 belongs to another user").arg(path);
    else if (othersMayWrite(st))
        why = QStringLiteral("%1 may be written by other users").arg(path);
    return why.isEmpty();
}

}  // namespace trustedpath
