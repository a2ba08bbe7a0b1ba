// The record of the engine run this program started, and the processes of
// that run found again through /proc: only processes of root or the effective
// user whose program lies in the recorded staging folder count, so a reused pid
// or a foreign process of the same group is never waited for or signalled.
#include "src/engine/enginerecord.h"

#include "src/engine/enginechecks.h"

#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <exception>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool EngineRunRecord::isDeploy() const
{
    return mode.compare(QLatin1String("Deploy"), Qt::CaseInsensitive) == 0;
}

bool EngineRunRecord::isStage() const
{
    return mode.compare(QLatin1String("Stage"), Qt::CaseInsensitive) == 0;
}

namespace {

// Reads the program behind a pid, or this process's own for 0 or less. An empty result means that
// the link could not be read.
QByteArray programOf(qint64 pid)
{
    char buffer[4096];
    const QByteArray link = pid > 0 ? QStringLiteral("/proc/%1/exe").arg(pid).toLatin1() : QByteArray("/proc/self/exe");
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    // readlink writes no terminating zero, so the length has to come from its return value.
    return n > 0 ? QByteArray(buffer, static_cast<int>(n)) : QByteArray();
}

// Field 5 of /proc/<pid>/stat (the process group) and its state letter;
// false when the process is gone.
bool readStat(qint64 pid, qint64& group, char& state)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = f.readAll();
    // The program name may hold blanks and brackets: the fields start after the last ')'.
    const int close = line.lastIndexOf(')');
    if (close < 0)
        return false;
    // The first field here is field 3 of the line. "42 (a b) S 1 40 40" leaves "S 1 40 40", so
    // index 0 is the state S and index 2 the group 40. simplified() drops the leading blank, which
    // would otherwise shift each index by one.
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    if (fields.size() < 3)
        return false;
    state = fields.at(0).isEmpty() ? '?' : fields.at(0).at(0);
    bool ok = false;
    group = fields.at(2).toLongLong(&ok);
    return ok;
}

void pause(qint64 ms)
{
    // The remaining time that waitForEnd passes may already be zero or negative; the test keeps it
    // from becoming a huge unsigned sleep.
    if (ms > 0)
        ::usleep(static_cast<useconds_t>(ms * 1000));
}

}  // namespace

// The pid alone proves little, since the system may have given it to another process. It counts
// only when that process runs the same program as this one.
bool EngineRunRecord::ownerRuns() const
{
    if (owner <= 1)
        return false;
    if (owner == ::getpid())
        return true;
    const QByteArray program = programOf(owner);
    // Without the first test two unreadable links would compare as equal.
    return !program.isEmpty() && program == programOf(0);
}

namespace enginerecord {

QString workFolderFile(const QString& name)
{
    const QString folder =
        QDir(CHostSettings::text(HostKey::WorkFolderRoot)).absoluteFilePath(CHostSettings::text(HostKey::WorkFolderName));
    // lstat does not follow a link, so a link in place of the folder is refused. The folder must
    // belong to the effective user and be closed to writes by others: mode 0755 passes, 0775 does
    // not. An empty result means that there is no usable folder, and callers test for it.
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QString();
    return QDir(folder).absoluteFilePath(name);
}

QString path()
{
    return workFolderFile(CHostSettings::text(HostKey::EngineRunRecord));
}

bool write(const EngineRunRecord& record)
{
    const QString target = path();
    if (target.isEmpty()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The engine run could not be recorded: no work folder of the program"));
        return false;
    }
    // The three texts go into a single arg() call, which replaces them all at once; in separate
    // calls a "%1" inside a path would be taken for a placeholder.
    const QByteArray text = QStringLiteral("pid=%1\nowner=%2\nstarted=%3\nmode=%4\nstaging=%5\nreport=%6\n")
                                .arg(record.pid)
                                .arg(record.owner)
                                .arg(record.startedMs)
                                .arg(record.mode, record.stagingDir, record.reportBefore)
                                .toUtf8();
    const bool ok = replaceFile(QFile::encodeName(target), text, 0600);
    if (!ok)
        OXU_LOG(LOG_ERROR, QStringLiteral("The engine run could not be recorded in %1").arg(target));
    return ok;
}

bool read(EngineRunRecord& record)
{
    const QString source = path();
    if (source.isEmpty())
        return false;
    QByteArray text;
    if (!readPlainFile(QFile::encodeName(source), 64 * 1024, text))
        return false;
    // Parsed into a local record, so the caller's one is unchanged when the result is false.
    EngineRunRecord r;
    for (const QByteArray& raw : text.split('\n')) {
        // Only the first "=" separates: "staging=/a=b" gives the path "/a=b". Lines without a key
        // are skipped, and unknown keys are ignored.
        const int eq = raw.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = raw.left(eq);
        const QString value = QString::fromUtf8(raw.mid(eq + 1));
        if (key == "pid")
            r.pid = value.toLongLong();
        else if (key == "owner")
            r.owner = value.toLongLong();
        else if (key == "started")
            r.startedMs = value.toLongLong();
        else if (key == "mode")
            r.mode = value;
        else if (key == "staging")
            r.stagingDir = value;
        else if (key == "report")
            r.reportBefore = value;
    }
    // A stage's record before its engine starts names only the stage and its owner.
    const bool engineRecorded = r.pid > 1 && !r.stagingDir.isEmpty();
    // This is the form that StageRun writes. A number that cannot be parsed becomes 0, so a
    // damaged engine record is turned down here unless it also reads as a stage with an owner.
    const bool stageStart = r.pid == 0 && r.owner > 1 && r.isStage();
    if (!engineRecorded && !stageStart)
        return false;
    record = r;
    return true;
}

void clear()
{
    const QString target = path();
    if (!target.isEmpty())
        ::unlink(QFile::encodeName(target).constData());
}

// Joins device, inode, size and both times, so a report replaced, rewritten or touched gets
// another identity. A missing file yields "none", which also differs from the identity of a report
// created later.
QString reportIdentity(const QString& file)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(file).constData(), &st) != 0)
        return QStringLiteral("none");
    return QStringLiteral("%1:%2:%3:%4.%5:%6.%7")
        .arg(st.st_dev)
        .arg(st.st_ino)
        .arg(st.st_size)
        .arg(st.st_mtim.tv_sec)
        .arg(st.st_mtim.tv_nsec)
        .arg(st.st_ctim.tv_sec)
        .arg(st.st_ctim.tv_nsec);
}

bool reportWrittenByRun(const EngineRunRecord& record, const QString& report)
{
    const QFileInfo info(report);
    if (!record.isDeploy() || !info.isFile())
        return false;
    // Any difference from the identity taken before the run counts as written by it; clocks are
    // not compared here.
    if (!record.reportBefore.isEmpty())
        return reportIdentity(report) != record.reportBefore;
    // A record without the report's identity: only the clocks can tell, and
    // coarse file-system clocks may put the report a little before the start.
    constexpr qint64 kReportClockSlackMs = 2000;
    // With a start at 10500 ms, a report stamped 9000 counts (9000 + 2000 = 11000), while one
    // stamped 8000 does not (10000).
    return info.lastModified().toMSecsSinceEpoch() + kReportClockSlackMs >= record.startedMs;
}

// Unlike the check in enginechecks, this one asks for no service name, so helper programs started
// from the staging folder count as well.
bool isOurEngineProcess(qint64 pid, const QString& stagingDir)
{
    return !stagingDir.isEmpty() && runsOurProgramFrom(pid, QStringList{stagingDir});
}

// Finds the recorded process and the members of the group it leads, so helpers are still found
// after the engine itself has ended. Each call scans /proc afresh, and the result may be out of
// date as soon as it returns.
QList<qint64> liveProcesses(const EngineRunRecord& record)
{
    QList<qint64> out;
    if (record.pid <= 1)
        return out;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        qint64 group = 0;
        char state = '?';
        // A process that ends between the listing and this read makes readStat fail and is
        // skipped.
        if (!numeric || pid == ::getpid() || !readStat(pid, group, state))
            continue;
        if ((pid == record.pid || group == record.pid) && isOurEngineProcess(pid, record.stagingDir))
            out.append(pid);
    }
    return out;
}

bool waitForEnd(const EngineRunRecord& record, qint64 limitMs)
{
    QElapsedTimer timer;
    timer.start();
    // At least 1 ms, so that a setting of 0 does not turn the loop into a busy scan of /proc.
    const qint64 poll = qMax<qint64>(1, CHostSettings::number(HostKey::EngineOrphanPoll));
    while (!liveProcesses(record).isEmpty()) {
        // Tested after the scan: a limit of 0 still takes one look, and returns true if nothing is
        // left.
        if (timer.elapsed() >= limitMs)
            return false;
        // The last pause is cut to the time left: a limit of 1000 with a poll of 300 pauses for
        // about 300, 300, 300 and 100 ms.
        pause(qMin(poll, limitMs - timer.elapsed()));
    }
    return true;
}

// Asks first and forces later, with the same wait after each, so it can take up to about twice the
// configured time. With no live process it returns true at once.
bool end(const EngineRunRecord& record)
{
    const QList<qint64> live = liveProcesses(record);
    // Signals go to each checked pid, not to the group, which may also hold processes that are not
    // ours.
    for (qint64 pid : live)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (waitForEnd(record, CHostSettings::number(HostKey::EngineOrphanStopWait)))
        return true;
    // The list is read again: processes that have ended meanwhile must not be signalled by their
    // old pid, and ones started since are caught.
    for (qint64 pid : liveProcesses(record))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    return waitForEnd(record, CHostSettings::number(HostKey::EngineOrphanStopWait));
}

QString pidText(const QList<qint64>& pids)
{
    QStringList out;
    for (qint64 pid : pids)
        out << QString::number(pid);
    return out.join(QLatin1Char(','));
}

// Records the stage before an engine exists, so only owner, start and mode are set. The number of
// exceptions in flight is kept for the destructor to compare.
StageRun::StageRun() : m_exceptions(std::uncaught_exceptions())
{
    EngineRunRecord record;
    record.owner = ::getpid();
    record.startedMs = QDateTime::currentMSecsSinceEpoch();
    record.mode = QStringLiteral("Stage");
    write(record);
}

StageRun::~StageRun()
{
    // Cut short by an exception, the stage may have left "Staging" and its
    // medium: the record stays for the recovery once this process has ended.
    if (std::uncaught_exceptions() > m_exceptions)
        return;
    // Read again because the record may have been replaced since the constructor. It is removed
    // only if it is still a stage of this very process and no engine process is left; otherwise it
    // stays for whoever needs it.
    EngineRunRecord record;
    if (read(record) && record.isStage() && record.owner == ::getpid() && liveProcesses(record).isEmpty())
        clear();
}

DeployOutcomeWritten::DeployOutcomeWritten() : m_exceptions(std::uncaught_exceptions()) {}

DeployOutcomeWritten::~DeployOutcomeWritten()
{
    // Comparing counts, not testing for a nonzero one, lets the object work inside cleanup code:
    // from 1 to 1 the record may go, from 0 to 1 it stays.
    if (std::uncaught_exceptions() > m_exceptions)
        return;
    EngineRunRecord record;
    // The owner is not compared here, so a process other than the one that started the deploy can
    // close its record too.
    if (read(record) && record.isDeploy() && liveProcesses(record).isEmpty())
        clear();
}

}  // namespace enginerecord
