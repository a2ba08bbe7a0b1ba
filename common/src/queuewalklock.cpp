// CQueueWalkLock: the exclusive hold on the update task queue (see the header).
#include "common/src/queuewalklock.h"

#include "common/src/global.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kLockName = "queue.lock";

// The process's one locked description and the holds on it. One description
// for the whole process: a second description would conflict with the first.
std::mutex g_mutex;
int g_fd = -1;
int g_ownHolds = 0;

// Only a regular file of this user, never through a link, never inherited by
// an installer (which could outlive the walk).
int openLockFile(bool create, QString& why)
{
    const QString file = CQueueWalkLock::path();
    if (file.isEmpty()) {
        why = QStringLiteral("the program's work folder is not known");
        return -1;
    }
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = ::open(QFile::encodeName(file).constData(), flags, 0600);
    if (fd < 0) {
        why = QStringLiteral("%1 cannot be opened").arg(file);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        why = QStringLiteral("%1 is not a file of this user").arg(file);
        return -1;
    }
    return fd;
}

struct flock wholeFile(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

}  // namespace

QString CQueueWalkLock::path()
{
    // Only in the work folder the program made; never in a working folder.
    if (!QDir::isAbsolutePath(CGlobal::g_engineTmpDir.path()))
        return QString();
    return CGlobal::g_engineTmpDir.absoluteFilePath(QLatin1String(kLockName));
}

CQueueWalkLock::~CQueueWalkLock()
{
    if (!m_held)
        return;
    const std::lock_guard<std::mutex> guard(g_mutex);
    if (--g_ownHolds == 0) {
        ::close(g_fd);  // closing the description drops its lock
        g_fd = -1;
    }
}

CQueueWalkLock::Result CQueueWalkLock::take(QString& why)
{
    if (m_held)
        return Result::Taken;
    const std::lock_guard<std::mutex> guard(g_mutex);
    if (g_ownHolds > 0) {
        ++g_ownHolds;
        m_held = true;
        return Result::Taken;
    }
    const int fd = openLockFile(true, why);
    if (fd < 0)
        return Result::Failed;
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const bool busy = errno == EAGAIN || errno == EACCES;
        ::close(fd);
        why = busy ? QStringLiteral("another run holds it") : QStringLiteral("%1 cannot be locked").arg(path());
        return busy ? Result::HeldByAnother : Result::Failed;
    }
    g_fd = fd;
    g_ownHolds = 1;
    m_held = true;
    return Result::Taken;
}

bool CQueueWalkLock::heldByOthers()
{
    {
        // While this process holds it, no other process can.
        const std::lock_guard<std::mutex> guard(g_mutex);
        if (g_ownHolds > 0)
            return false;
    }
    QString why;
    const int fd = openLockFile(false, why);
    if (fd < 0)
        return false;  // no lock file: no walk has taken it
    struct flock probe = wholeFile(F_WRLCK);
    const bool busy = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return busy;
}
