// The run lock (a POSIX record lock, so this process's own hold never
// conflicts with its own probe) and what a cut-off run of the engine road
// leaves behind: its engine processes and a "verifying" mark.
#include "src/update/staleruns.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "src/engine/isomounter.h"
#include "src/namespaces/risinterface.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The descriptor of this process's hold, if any. POSIX record locks belong
// to the process: closing any descriptor of the file would drop the hold, so
// the probe uses this one while it is open.
int g_heldFd = -1;

// Opens the lock file; only a regular file of this user counts, never through a link.
int openLockFile(bool create)
{
    const QString file = CRunLock::path();
    if (file.isEmpty())
        return -1;
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = ::open(QFile::encodeName(file).constData(), flags, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

QString CRunLock::path()
{
    QDir folder(CGlobal::g_oxuBinDir);
    if (CGlobal::g_oxuBinDir.path() == QLatin1String(".") || !folder.cdUp())
        return QString();
    return folder.absoluteFilePath(CHostSettings::text(HostKey::OnDemandLockFile));
}

CRunLock::CRunLock()
{
    m_fd = openLockFile(true);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (m_fd >= 0 && ::fcntl(m_fd, F_SETLK, &lock) == 0) {
        if (g_heldFd < 0)
            g_heldFd = m_fd;
        return;
    }
    OXU_LOG(LOG_ERROR, QStringLiteral("The run lock %1 could not be taken").arg(path()));
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

CRunLock::~CRunLock()
{
    if (g_heldFd == m_fd)
        g_heldFd = -1;
    if (m_fd >= 0)
        ::close(m_fd);  // closing drops the process's record locks on the file
}

bool CRunLock::heldByOthers()
{
    const bool own = g_heldFd >= 0;
    const int fd = own ? g_heldFd : openLockFile(false);
    if (fd < 0)
        return false;  // no lock file: no run has taken it
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // Locks of this process never conflict with its own probe.
    const bool busy = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (!own)
        ::close(fd);
    return busy;
}

namespace staleruns {

LeftEngine findLeftEngine()
{
    LeftEngine left;
    left.recorded = enginerecord::read(left.record);
    if (!left.recorded)
        return left;
    left.ownerRuns = left.record.ownerRuns();
    left.live = enginerecord::liveProcesses(left.record);
    return left;
}

bool cutOffRunWrote(const LeftEngine& left, RequestState state)
{
    if (!left.cutOff())
        return false;
    if (state == RequestState::Installing)
        return left.record.isDeploy();
    return state == RequestState::Staging && left.record.isStage();
}

void ejectLeftMedium(CRISAdapter& risAdapter)
{
    CISOMounter mounter(risAdapter);
    if (mounter.disMountLeftOver(QStringLiteral("DVD")) == 0)
        OXU_LOG(LOG_INFO, QStringLiteral("Dismounting ISO Success\n"));
    else
        OXU_LOG(LOG_ERROR, QStringLiteral("Dismounting ISO failed\n"));
}

bool endLeftDryRun(LeftEngine& left, QString& told)
{
    told.clear();
    if (left.cutOff() && left.live.isEmpty() && !left.record.isDeploy()) {
        // Nothing of that run is left to end: its record has served once read.
        enginerecord::clear();
        return true;
    }
    if (!left.leftBehind() || left.record.isDeploy())
        return !left.leftBehind();
    const bool ended = enginerecord::end(left.record);
    told = ended ? QStringLiteral("Ended the update engine's %1 run (pid %2) that an interrupted run left behind")
                       .arg(left.record.mode, enginerecord::pidText(left.live))
                 : QStringLiteral("The update engine's %1 run (pid %2) that an interrupted run left behind could "
                                  "not be ended")
                       .arg(left.record.mode, enginerecord::pidText(left.live));
    OXU_LOG(LOG_INFO, told);
    left.live = enginerecord::liveProcesses(left.record);
    if (ended)
        enginerecord::clear();
    return ended;
}

QString deployStillRunsText(const LeftEngine& left)
{
    return QStringLiteral("The update engine's deploy run that an interrupted run started is still running (pid %1); "
                          "its outcome is recorded once it has ended")
        .arg(enginerecord::pidText(left.live));
}

bool clearStaleVerifying(CRISInterface& risInterface)
{
    if (!risInterface.hasMember(ZQTOOLS_NS, QStringLiteral("Verify")))
        return false;
    const QString verify = risInterface.getString(ZQTOOLS_NS, QStringLiteral("Verify"));
    if (verify.compare(QLatin1String("verifying"), Qt::CaseInsensitive) != 0)
        return false;
    // The value before the cut-off verify is lost; "autoVerify" admits the
    // next verify as a deploy leaves it.
    if (risInterface.setString(ZQTOOLS_NS, QStringLiteral("Verify"), QStringLiteral("autoVerify")) != 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The verification that an interrupted run left in progress could not be "
                                          "cleared"));
        return false;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Cleared the verification that an interrupted run left in progress"));
    return true;
}

}  // namespace staleruns
