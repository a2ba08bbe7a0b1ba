// Instance, process and pid-file checks.
#include "common/src/global.h"

#include "common/src/constants.h"
#include "common/src/fd.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A process listing, taken by this call alone and held in memory.
bool takeListing(const QStringList& args, QList<QByteArray>& lines)
{
    // The listing stands for a system command line, under that line's limit.
    QByteArray output;
    if (!CGlobal::runProcess(QString(), CHostSettings::text(HostKey::PsCommand), args, output,
                             static_cast<int>(CHostSettings::number(HostKey::SystemCommandTimeout))))
        return false;
    lines = output.split('\n');
    return true;
}

QString procFolder(qint64 pid)
{
    return CHostSettings::text(HostKey::ProcessInfoFolder) + QLatin1Char('/') + QString::number(pid);
}

}  // namespace

bool CGlobal::isLiveProcessOfOurUser(qint64 pid)
{
    if (pid <= 0 || pid > INT_MAX)
        return false;
    // "State:" tells a zombie; "Uid:" lists the real, effective, saved and
    // file-system user ids.
    QFile status(procFolder(pid) + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    bool owned = false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("State:")) {
            const QByteArray state = line.mid(6).trimmed();
            if (state.startsWith('Z') || state.startsWith('X'))
                return false;
        } else if (line.startsWith("Uid:")) {
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            bool ok = false;
            const uint effective = ids.value(1).toUInt(&ok);
            owned = ok && (effective == 0 || effective == static_cast<uint>(::geteuid()));
        }
    }
    return owned;
}

bool CGlobal::isProcessRunning(qint64 pid)
{
    // Ids 0 and below name process groups, not a process.
    if (pid <= 0 || pid > INT_MAX)
        return false;
    if (kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno != ESRCH;
}

bool CGlobal::checkInstanceisRunninginLinux(QString name)
{
    // Full command lines: the short process name is cut to 15 characters.
    QList<QByteArray> lines;
    if (!takeListing(QStringList{QStringLiteral("-e"), QStringLiteral("-o"), QStringLiteral("args")}, lines))
        return false;
    const QRegularExpression pattern(name + QStringLiteral("($|\\s)"));
    for (const QByteArray& line : lines) {
        if (pattern.match(QString::fromLocal8Bit(line).trimmed()).hasMatch())
            return true;
    }
    return false;
}

bool CGlobal::checkForRunningZQPUXInstance()
{
    for (const QString& name : CHostSettings::list(HostKey::EngineServiceProcesses)) {
        if (checkInstanceisRunninginLinux(name))
            return true;
    }
    return false;
}

bool CGlobal::checkZQOXUInstanceisRunninginLinux(int& serviceCount, int& onDemandCount)
{
    serviceCount = 0;
    onDemandCount = 0;
    // "ps -fC oxu": the program's own processes, by their (short) name.
    QList<QByteArray> lines;
    if (!takeListing(QStringList{QStringLiteral("-f"), QStringLiteral("-C"), ZQOXUNAME}, lines))
        return false;
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromLocal8Bit(raw).simplified();
        const int at = line.lastIndexOf(ZQOXUNAME, -1, Qt::CaseInsensitive);
        if (at < 0)
            continue;
        const QString rest = line.mid(at).trimmed();
        if (rest.contains(QLatin1Char('/'))) {
            const QStringList pieces = rest.split(QLatin1Char('/'));
            if (pieces.at(0).trimmed() == ZQOXUNAME && pieces.value(1).trimmed() == QLatin1String("svc"))
                ++serviceCount;
        } else {
            const QStringList pieces = rest.split(QLatin1Char('-'));
            if (pieces.size() >= 2 && pieces.at(0).trimmed() == ZQOXUNAME)
                ++onDemandCount;
        }
    }
    return true;
}

bool CGlobal::isZQOXUServiceRunning()
{
    // The service keeps its pid file for the whole of its loop; a file left
    // by a service that died may name any process by now.
    int pid = 0;
    return readLinuxServicePidFile(pid) && isServiceProcess(pid);
}

bool CGlobal::isServiceProcess(qint64 pid)
{
    if (pid <= 1 || pid > INT_MAX || !isProcessRunning(pid))
        return false;
    const QString proc = procFolder(pid);
    if (!isLiveProcessOfOurUser(pid))
        return false;
    QString exe = QFile::symLinkTarget(proc + QStringLiteral("/exe"));
    // A service still running the program an update has replaced.
    static const QString deleted = QStringLiteral(" (deleted)");
    if (exe.endsWith(deleted))
        exe.chop(deleted.size());
    const QFileInfo program(CHostSettings::text(HostKey::ServiceProgramFolder) +
                            CHostSettings::text(HostKey::ServiceProgramName));
    const QString expected = program.canonicalFilePath().isEmpty() ? QDir::cleanPath(program.absoluteFilePath())
                                                                   : program.canonicalFilePath();
    if (exe.isEmpty() || exe != expected)
        return false;
    QFile cmdline(proc + QStringLiteral("/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> args = cmdline.readAll().split('\0');
    return args.size() > 1 && QFile::decodeName(args.at(1)) == CHostSettings::text(HostKey::ServiceArgument);
}

bool CGlobal::isZQOXUOnDemandRunning()
{
    // No on-demand instance is tracked. What must not run beside a walk is
    // kept apart by the queue hold itself (CQueueWalkLock), which the service's
    // walk holds as well: an answer read from it would make /waitforupgrade,
    // run by an installer the service's walk started, wait for that walk.
    return false;
}

bool CGlobal::lockRunningZQToolsInstance(InstanceToCheck which)
{
    Q_UNUSED(which);
    return false;
}

bool CGlobal::checkForRunningZQToolsInstance(InstanceToCheck which)
{
    Q_UNUSED(which);
    return true;
}

int CGlobal::unlockFileForConcurrency(InstanceToCheck which)
{
    Q_UNUSED(which);
    return 0;
}

bool CGlobal::checkForFileLock(InstanceToCheck which)
{
    Q_UNUSED(which);
    return true;
}

bool CGlobal::lockFileForConcurrency(InstanceToCheck which)
{
    OXU_LOG(LOG_INFO, QStringLiteral("In lockFileForConcurrency\n"));
    const bool onDemand = which == ONDEMAND_INSTANCE;
    QDir folder(g_oxuBinDir);
    QString lockPath;
    if (!folder.cdUp()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to get temp path"));
    } else {
        lockPath = folder.absoluteFilePath(
            CHostSettings::text(onDemand ? HostKey::OnDemandLockFile : HostKey::ServiceLockFile));
    }
    OXU_LOG(LOG_INFO, QStringLiteral("lockFile = [%1]").arg(lockPath));
    if (onDemand)
        OXU_LOG(LOG_INFO, QStringLiteral("Inside the Ondemand lock attempt"));

    const int fd = open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0700);
    (onDemand ? m_fdOnDemandLockFile : m_fdServiceLockFile) = fd;
    if (fd < 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to create %1 file").arg(lockPath));
        return true;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
        OXU_LOG(LOG_ERROR, (onDemand ? QStringLiteral("Could not lock ondemand lock file=%1")
                                     : QStringLiteral("Could not lock service lock file=%1"))
                               .arg(lockPath));
        return true;
    }
    OXU_LOG(LOG_INFO, (onDemand ? QStringLiteral("Locked the on demand file lock=%1")
                                : QStringLiteral("Locked the service file lock=%1"))
                          .arg(lockPath));
    return false;
}

bool CGlobal::writeLinuxServicePidToFile()
{
    OXU_LOG(LOG_INFO, QStringLiteral("ZQTools: writeLinuxServicePidToFile\n"));
    const QByteArray path = QFile::encodeName(CHostSettings::text(HostKey::ServicePidFile));
    // Root writes it: only into a real folder that no one but root can change,
    // never through a link.
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    struct stat folderInfo {};
    if (lstat(folder.constData(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode) || folderInfo.st_uid != 0 ||
        (folderInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The pid file's folder is not a folder only root can write\n"));
        return false;
    }
    struct stat existing {};
    if (lstat(path.constData(), &existing) == 0 && !S_ISREG(existing.st_mode))
        return false;
    // Renamed into place: a reader never sees the file without its digits
    // (and takes an empty one as stale).
    return replaceFile(path, QByteArray::number(static_cast<qint64>(getpid())), 0644);
}

bool CGlobal::readLinuxServicePidFile(int& pid)
{
    QFile file(CHostSettings::text(HostKey::ServicePidFile));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    pid = QString::fromLatin1(file.readLine()).trimmed().toInt();
    file.close();
    return true;
}

void CGlobal::deleteLinuxServicePidFile()
{
    OXU_LOG(LOG_INFO, QStringLiteral("ZQTools: deleteLinuxServicePidFile\n"));
    unlink(QFile::encodeName(CHostSettings::text(HostKey::ServicePidFile)).constData());
}
