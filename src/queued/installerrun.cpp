// CInstallerRun: the record of a running component installer and the
// settling of one that an ended process left behind (see installerrun.h).
//
// The record names the group (the installer's pid, which CChildProcess makes
// its process group), the group leader's start time and the boot it ran in,
// and the moment its time limit passes. A group is taken as ours only while
// it has members and its leader, when still there, is the recorded process:
// a pid is not handed out again while a group of that number exists.
#include "src/queued/installerrun.h"

#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/stopquery.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <csignal>
#include <limits>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const kRecordName = "installer.run";
// How often a waited-for group is looked at.
const int kPollMs = 200;

QByteArray readSmallFile(const QString& path)
{
    if (path.isEmpty())
        return QByteArray();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(4096) : QByteArray();
}

QByteArray bootId()
{
    return readSmallFile(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed();
}

// Fields of /proc/<pid>/stat after the command name: [0] is the state, [2]
// the process group, [19] the start time.
QList<QByteArray> statFields(long pid)
{
    const QByteArray stat = readSmallFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return stat.mid(close + 2).split(' ');
}

QByteArray startTimeOf(long pid)
{
    const QList<QByteArray> f = statFields(pid);
    return f.size() > 19 ? f[19] : QByteArray();
}

struct Record {
    long pgid = 0;
    QByteArray leaderStart;
    QByteArray boot;
    qint64 deadlineMs = 0;  // wall clock, ms since the epoch
};

bool readRecord(Record& r)
{
    const QList<QByteArray> parts = readSmallFile(CInstallerRun::recordPath()).trimmed().split(' ');
    if (parts.size() != 4)
        return false;
    bool ok1 = false, ok2 = false;
    r.pgid = parts[0].toLong(&ok1);
    r.leaderStart = parts[1];
    r.boot = parts[2];
    r.deadlineMs = parts[3].toLongLong(&ok2);
    return ok1 && ok2 && r.pgid > 1;
}

// The group's members while it is still the recorded one.
QList<long> liveMembers(const Record& r)
{
    if (r.boot != bootId())
        return {};
    const QByteArray leaderStart = startTimeOf(r.pgid);
    if (!leaderStart.isEmpty() && leaderStart != r.leaderStart)
        return {};
    return CInstallerRun::groupMembers(r.pgid);
}

}  // namespace

QString CInstallerRun::recordPath()
{
    // Only in the work folder the program made; never in a working folder.
    if (!QDir::isAbsolutePath(CGlobal::g_engineTmpDir.path()))
        return QString();
    return CGlobal::g_engineTmpDir.absoluteFilePath(QLatin1String(kRecordName));
}

QList<long> CInstallerRun::groupMembers(long pgid)
{
    QList<long> members;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        bool ok = false;
        const long pid = name.toLong(&ok);
        if (!ok)
            continue;
        const QList<QByteArray> f = statFields(pid);
        // A zombie has ended already; its parent reaps it.
        if (f.size() > 2 && f[0] != "Z" && f[2].toLong() == pgid)
            members.append(pid);
    }
    return members;
}

void CInstallerRun::record(long pid, qint64 timeoutMs)
{
    const qint64 deadline =
        timeoutMs < 0 ? std::numeric_limits<qint64>::max() : QDateTime::currentMSecsSinceEpoch() + timeoutMs;
    if (recordPath().isEmpty())
        return;
    const QByteArray line = QByteArray::number(static_cast<qlonglong>(pid)) + ' ' + startTimeOf(pid) + ' ' + bootId() +
                            ' ' + QByteArray::number(deadline) + '\n';
    // Written before the installer may run; it names a process of this boot
    // (a later boot drops it), so no flush to the disk holds the start up.
    if (!replaceFile(QFile::encodeName(recordPath()), line, 0600, Durability::ThisBoot))
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to record the installer process %1 in %2").arg(pid).arg(recordPath()));
}

void CInstallerRun::forget()
{
    if (!recordPath().isEmpty())
        QFile::remove(recordPath());
}

CInstallerRun::Settled CInstallerRun::settleEarlier()
{
    Record r;
    if (!readRecord(r)) {
        forget();
        return Settled::Nothing;
    }
    if (liveMembers(r).isEmpty()) {
        forget();
        return Settled::Nothing;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("An installer started by an earlier run still runs (process group %1); waiting "
                                     "for it until its time limit")
                          .arg(r.pgid));
    while (!liveMembers(r).isEmpty()) {
        if (CStopQuery::requested()) {
            OXU_LOG(LOG_INFO, QStringLiteral("Stop requested while the earlier installer (process group %1) still "
                                             "runs; no install is started")
                                  .arg(r.pgid));
            return Settled::Interrupted;
        }
        if (QDateTime::currentMSecsSinceEpoch() >= r.deadlineMs) {
            // What its own run would have done at its time limit.
            ::kill(-static_cast<pid_t>(r.pgid), SIGKILL);
            for (int i = 0; i < 50 && !liveMembers(r).isEmpty(); ++i)
                CGlobal::sleep(kPollMs / 4);
            OXU_LOG(LOG_INFO, QStringLiteral("The earlier installer (process group %1) ran past its time limit and "
                                             "was ended")
                                  .arg(r.pgid));
            forget();
            return Settled::Stopped;
        }
        CGlobal::sleep(kPollMs);
    }
    OXU_LOG(LOG_INFO, QStringLiteral("The earlier installer (process group %1) has ended").arg(r.pgid));
    forget();
    return Settled::Ended;
}

bool CInstallerRun::runs()
{
    Record r;
    return readRecord(r) && !liveMembers(r).isEmpty();
}
