// A folder of the sandbox seen through a file system that ignores letter case
// (tests/support/casefold_fs.c over FUSE), for the scope: mounted when made,
// unmounted and its daemon reaped when it goes, whatever the test did.
// Mounting needs root and /dev/fuse; error() says why it did not take. A test
// may kill the daemon (a mount whose daemon died) or stop it (a hung mount).
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace oxutest {

class CaseFoldMount {
public:
    // What is made in mountPoint is kept in backing, which nobody else uses.
    CaseFoldMount(const QString& backing, const QString& mountPoint) : m_mountPoint(mountPoint)
    {
#ifndef OXU_CASEFOLD_FS
        (void)backing;
        m_error = QStringLiteral("built without fuse3 (libfuse3-dev)");
#else
        QDir().mkpath(backing);
        QDir().mkpath(mountPoint);
        ::chmod(QFile::encodeName(backing).constData(), 0755);
        const QByteArray program = OXU_CASEFOLD_FS;
        const QByteArray from = QFile::encodeName(backing);
        const QByteArray to = QFile::encodeName(mountPoint);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl(program.constData(), program.constData(), from.constData(), to.constData(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (m_pid < 0) {
            m_error = QStringLiteral("fork failed");
            return;
        }
        QElapsedTimer waited;
        waited.start();
        while (!mounted()) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_error = QStringLiteral("the FUSE daemon ended with status %1").arg(status);
                return;
            }
            if (waited.elapsed() > 10000) {
                m_error = QStringLiteral("the FUSE mount did not appear");
                return;
            }
            QThread::msleep(10);
        }
#endif
    }
    ~CaseFoldMount()
    {
        // A stopped daemon is let go on first: it answers what waits on it,
        // then ends as below.
        if (m_pid > 0 && m_stopped)
            ::kill(m_pid, SIGCONT);
        if (m_pid > 0) {
            // It unmounts on SIGTERM; a daemon that does not end is killed.
            ::kill(m_pid, SIGTERM);
            QElapsedTimer waited;
            waited.start();
            int status = 0;
            while (::waitpid(m_pid, &status, WNOHANG) == 0) {
                if (waited.elapsed() > 5000) {
                    ::kill(m_pid, SIGKILL);
                    ::waitpid(m_pid, &status, 0);
                    break;
                }
                QThread::msleep(5);
            }
        }
        // A daemon killed before it unmounted leaves a mount of no one (whose
        // stat fails); on a folder that is no mount point this does nothing.
        ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    }
    CaseFoldMount(const CaseFoldMount&) = delete;
    CaseFoldMount& operator=(const CaseFoldMount&) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // The daemon killed and reaped, the mount left behind: every look at the
    // mount point then fails with ENOTCONN, as a FUSE file system whose
    // daemon died shows it. The guard still unmounts it.
    bool killDaemon()
    {
        if (m_pid <= 0)
            return false;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        struct stat st {};
        return ::lstat(QFile::encodeName(m_mountPoint).constData(), &st) != 0 && errno == ENOTCONN;
    }
    // The daemon stopped (SIGSTOP): every look at the mount point waits, as
    // on a mount whose server hangs. The guard continues and ends it.
    bool stopDaemon()
    {
        if (m_pid <= 0 || ::kill(m_pid, SIGSTOP) != 0)
            return false;
        int status = 0;
        m_stopped = ::waitpid(m_pid, &status, WUNTRACED) == m_pid && WIFSTOPPED(status);
        return m_stopped;
    }

private:
    bool mounted() const
    {
        struct stat here {}, above {};
        return ::stat(QFile::encodeName(m_mountPoint).constData(), &here) == 0 &&
               ::stat(QFile::encodeName(QFileInfo(m_mountPoint).path()).constData(), &above) == 0 &&
               here.st_dev != above.st_dev;
    }

    QString m_mountPoint;
    QString m_error;
    pid_t m_pid = -1;
    bool m_stopped = false;
};

}  // namespace oxutest
