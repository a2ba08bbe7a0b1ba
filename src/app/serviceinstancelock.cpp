// The service's single-instance lock (see the header). Called by main in the
// service role.
#include "src/app/serviceinstancelock.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CServiceInstanceLock::~CServiceInstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString CServiceInstanceLock::path()
{
    return QDir(CGlobal::g_engineTmpDir.absolutePath())
        .absoluteFilePath(CHostSettings::text(HostKey::ServiceInstanceLockFile));
}

CServiceInstanceLock::Result CServiceInstanceLock::take(QString& error)
{
    const QString file = path();
    const QByteArray native = QFile::encodeName(file);
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    // Anyone who could write the folder could swap the file for one of theirs.
    struct stat folderInfo {};
    if (::lstat(folder.constData(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode) ||
        folderInfo.st_uid != ::geteuid() || (folderInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = QStringLiteral("the folder %1 is not a folder only this user can write")
                    .arg(QFile::decodeName(folder));
        return Result::Failed;
    }
    // Not inherited by the installers and engines the service starts: the
    // lock ends with the service.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = QStringLiteral("%1: %2").arg(file, QString::fromLocal8Bit(std::strerror(errno)));
        return Result::Failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        error = QStringLiteral("%1 is not a regular file of this user").arg(file);
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        ::close(fd);
        if (cause == EWOULDBLOCK)
            return Result::HeldByAnother;
        error = QStringLiteral("%1: %2").arg(file, QString::fromLocal8Bit(std::strerror(cause)));
        return Result::Failed;
    }
    m_fd = fd;
    return Result::Taken;
}
