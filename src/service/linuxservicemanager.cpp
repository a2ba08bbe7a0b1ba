// The Linux service manager: layout choice, install and uninstall, start, stop
// and status. Called by the start, stop, register, deregister and verify
// commands through CZQToolsServiceManager.
#include "src/service/linuxservicemanager.h"

#include "common/src/childprocess.h"
#include "common/src/constants.h"
#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "src/namespaces/risinterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

QString setting(HostKey key)
{
    return CHostSettings::text(key);
}

QString programPath()
{
    return setting(HostKey::ServiceProgramFolder) + setting(HostKey::ServiceProgramName);
}

// Remove and service-control runs: their exit status is never the judge
// (the files afterwards are), but none may hang the command.
void runTool(HostKey command, const QStringList& args)
{
    CChildProcess::Options o;
    o.program = QFile::encodeName(setting(command));
    for (const QString& a : args)
        o.args << QFile::encodeName(a);
    o.output = CChildProcess::Output::Null;
    o.error = CChildProcess::Output::Null;
    o.timeoutMs = CHostSettings::number(HostKey::ServiceToolTimeout);
    CChildProcess::run(o);
}

// A service file as the program ships it; false when the source is not a
// readable plain file.
bool readShipped(const QString& source, QByteArray& bytes, mode_t& mode)
{
    struct stat info {};
    QFile file(source);
    if (::stat(QFile::encodeName(source).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    mode = info.st_mode & 0755;
    return file.error() == QFileDevice::NoError;
}

// Installed means present as a plain file that is not empty (a link to one
// counts): an administrator's edit or an earlier version's file is the
// service's own as much as the program's copy.
bool isInstalled(const QString& target)
{
    struct stat info {};
    return ::stat(QFile::encodeName(target).constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// Puts the program's own copy of a service file in place whole where none is
// installed: written beside the target and renamed over it, so an
// interruption leaves the old file or the new one, never a part. An installed
// one is kept as it is. What stands in the way is a name only (a pipe, a
// link, an empty folder) and is replaced, never written through; a folder
// with something in it is left alone.
bool installShipped(const QString& source, const QString& target)
{
    if (isInstalled(target)) {
        OXU_LOG(LOG_INFO, QStringLiteral("%1 is installed already; kept as it is").arg(target));
        return true;
    }
    QByteArray bytes;
    mode_t mode = 0;
    if (!readShipped(source, bytes, mode))
        return false;
    const QByteArray native = QFile::encodeName(target);
    struct stat info {};
    if (::lstat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode) && ::rmdir(native.constData()) != 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to install %1 as %2: a folder that is not empty is in its place")
                               .arg(source, target));
        return false;
    }
    if (!replaceFile(native, bytes, mode)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to install %1 as %2").arg(source, target));
        return false;
    }
    return true;
}

enum class PidFile { Absent, Unreadable, Invalid, Valid };

// Which file was read: a stale one is removed only while it is still that
// file, not one a starting service has just put in its place.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};

// The pid file holds decimal digits; its first line, trimmed, is the id.
PidFile readPidFile(qint64& pid, FileIdentity* identity = nullptr)
{
    QFile file(setting(HostKey::ServicePidFile));
    if (!file.exists())
        return PidFile::Absent;
    if (!file.open(QIODevice::ReadOnly))
        return PidFile::Unreadable;
    struct stat info {};
    if (identity && fstat(file.handle(), &info) == 0)
        *identity = FileIdentity{info.st_dev, info.st_ino, true};
    const QString text = QString::fromLatin1(file.readLine()).trimmed();
    file.close();
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    if (!digits.match(text).hasMatch())
        return PidFile::Invalid;
    pid = text.toLongLong();
    return pid > 0 && pid <= INT_MAX ? PidFile::Valid : PidFile::Invalid;
}

void removeStalePidFile(const FileIdentity& identity)
{
    const QByteArray path = QFile::encodeName(setting(HostKey::ServicePidFile));
    struct stat info {};
    if (!identity.known || (lstat(path.constData(), &info) == 0 && info.st_dev == identity.device &&
                            info.st_ino == identity.inode))
        unlink(path.constData());
}

// A process that has ended but is not reaped yet (a zombie) is dead too.
bool isAlive(qint64 pid)
{
    if (!CGlobal::isProcessRunning(pid))
        return false;
    QFile stat(setting(HostKey::ProcessInfoFolder) + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // "pid (name) state ...": the name may hold blanks and parentheses.
    const QByteArray line = stat.readLine();
    const int end = line.lastIndexOf(')');
    return end < 0 || line.mid(end + 1).trimmed().left(1) != "Z";
}

}  // namespace

CZQToolsLinuxServiceManager::CZQToolsLinuxServiceManager(CRISInterface& ris) : m_ris(&ris) {}

bool CZQToolsLinuxServiceManager::isSystemdLayout(const QString& osName, const QString& osVersion,
                                                   const QStringList& systemdHosts)
{
    // The major number is the version's leading digits ("7.9" and "7.9.2009"
    // give 7); a text that does not start with a number gives 0.
    static const QRegularExpression leading(QStringLiteral("^\\s*([0-9]{1,9})"));
    const QRegularExpressionMatch m = leading.match(osVersion);
    const int major = m.hasMatch() ? m.captured(1).toInt() : 0;
    for (const QString& entry : systemdHosts) {
        const int colon = entry.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        bool ok = false;
        const int lowest = entry.mid(colon + 1).trimmed().toInt(&ok);
        if (ok && entry.left(colon).trimmed() == osName && major >= lowest)
            return true;
    }
    return false;
}

bool CZQToolsLinuxServiceManager::checkLinuxOSVersion()
{
    QString name;
    QString version;
    if (!CGlobal::getOSDetails(name, version))
        return false;
    return isSystemdLayout(name, version, CHostSettings::list(HostKey::SystemdHosts));
}

CZQToolsLinuxServiceManager::Layout CZQToolsLinuxServiceManager::layout()
{
    const QString script = setting(HostKey::ServiceInitScriptName);
    if (checkLinuxOSVersion())
        return Layout{setting(HostKey::SystemdScriptFolder) + script,
                      setting(HostKey::SystemdUnitFolder) + setting(HostKey::ServiceUnitFileName)};
    return Layout{setting(HostKey::SysVInitFolder) + script, QString()};
}

bool CZQToolsLinuxServiceManager::pidFilePresent()
{
    // Running means what the stop acts on: the pid file names our service.
    // Anything else (a dead id, an id reused by another process, no id at
    // all) is left over from a service that is gone.
    const QString path = setting(HostKey::ServicePidFile);
    qint64 pid = 0;
    FileIdentity identity;
    switch (readPidFile(pid, &identity)) {
    case PidFile::Absent:
        return false;
    case PidFile::Valid:
        if (CGlobal::isServiceProcess(pid))
            return true;
        OXU_LOG(LOG_INFO, QStringLiteral("Process %1 of the pid file %2 is not the OXU service; removing the stale "
                                         "pid file")
                              .arg(pid)
                              .arg(path));
        break;
    case PidFile::Unreadable:
    case PidFile::Invalid:
        OXU_LOG(LOG_INFO, QStringLiteral("The pid file %1 does not name a process; removing it").arg(path));
        break;
    }
    removeStalePidFile(identity);
    return false;
}

int CZQToolsLinuxServiceManager::getServiceStatus()
{
    // The value is not used: the read loads the root namespace into the
    // cache, and its exceptions reach the caller.
    m_ris->getString(ZQTOOLS_NS, QStringLiteral("ServiceState"));
    return getLocalServiceStatus();
}

int CZQToolsLinuxServiceManager::getLocalServiceStatus()
{
    const Layout installed = layout();
    if (!isInstalled(installed.initScript) || (!installed.unitFile.isEmpty() && !isInstalled(installed.unitFile)))
        return SERVICE_NOT_INSTALLED;
    if (pidFilePresent()) {
        if (m_stopPending) {
            OXU_LOG(LOG_INFO, QStringLiteral("OXU Stop service request pending"));
            return SERVICE_STOP_PENDING;
        }
        return SERVICE_RUNNING;
    }
    if (m_startPending) {
        OXU_LOG(LOG_INFO, QStringLiteral("OXU Start service request pending"));
        return SERVICE_START_PENDING;
    }
    return SERVICE_STOPPED;
}

int CZQToolsLinuxServiceManager::installService(QString programPath)
{
    Q_UNUSED(programPath);
    const Layout target = layout();
    return target.unitFile.isEmpty() ? installSysV(target) : installSystemd(target);
}

int CZQToolsLinuxServiceManager::installSysV(const Layout& target)
{
    const QString source = setting(HostKey::ServiceScriptSourceFolder) + setting(HostKey::ServiceInitScriptName);
    if (!QFileInfo::exists(source)) {
        OXU_LOG(LOG_INFO,
                QStringLiteral("OXU init script is not present in %1").arg(setting(HostKey::ServiceScriptSourceFolder)));
        return 1;
    }
    if (installShipped(source, target.initScript))
        return 0;
    OXU_LOG(LOG_INFO, QStringLiteral("OXU init script name oxud copy to /etc/init.d directory failed\n"));
    return 1;
}

int CZQToolsLinuxServiceManager::installSystemd(const Layout& target)
{
    const QString sourceFolder = setting(HostKey::ServiceScriptSourceFolder);
    const QString sourceUnit = sourceFolder + setting(HostKey::ServiceUnitFileName);
    if (!QFileInfo::exists(sourceUnit)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("OXU service script is not present in %1").arg(sourceFolder));
        return 1;
    }
    const QString scriptFolder = setting(HostKey::SystemdScriptFolder);
    const QString unitFolder = setting(HostKey::SystemdUnitFolder);
    // One level each; a folder that cannot be made shows as a failed copy.
    if (!QFileInfo::exists(scriptFolder))
        QDir().mkdir(scriptFolder);
    if (!QFileInfo::exists(unitFolder))
        QDir().mkdir(unitFolder);
    const bool script = installShipped(sourceFolder + setting(HostKey::ServiceInitScriptName), target.initScript);
    const bool unit = installShipped(sourceUnit, target.unitFile);
    runTool(HostKey::SystemctlCommand, QStringList{QStringLiteral("enable"), target.unitFile});
    if (script && unit)
        return 0;
    OXU_LOG(LOG_ERROR, QStringLiteral("OXU init script name oxud and oxu.service copy to /lib/systemd/scripts/ and  "
                                      "/usr/lib/systemd/system/ directory failed\n"));
    return 1;
}

int CZQToolsLinuxServiceManager::unInstallService()
{
    const Layout target = layout();
    return target.unitFile.isEmpty() ? unInstallSysV(target) : unInstallSystemd(target);
}

int CZQToolsLinuxServiceManager::unInstallSysV(const Layout& target)
{
    if (!QFileInfo::exists(target.initScript))
        return 0;
    const QStringList files = CHostSettings::list(HostKey::SysVStartLinks) + CHostSettings::list(HostKey::SysVKillLinks)
                              + QStringList{target.initScript};
    for (const QString& file : files)
        runTool(HostKey::RemoveCommand, QStringList{QStringLiteral("-f"), file});
    if (!QFileInfo::exists(target.initScript))
        return 0;
    OXU_LOG(LOG_INFO, QStringLiteral("OXU Failed to delete oxud\n"));
    return 1;
}

int CZQToolsLinuxServiceManager::unInstallSystemd(const Layout& target)
{
    runTool(HostKey::SystemctlCommand, QStringList{QStringLiteral("disable"), target.unitFile});
    runTool(HostKey::RemoveCommand, QStringList{QStringLiteral("-f"), target.initScript});
    runTool(HostKey::RemoveCommand, QStringList{QStringLiteral("-f"), target.unitFile});
    if (!QFileInfo::exists(target.initScript) && !QFileInfo::exists(target.unitFile))
        return 0;
    OXU_LOG(LOG_INFO, QStringLiteral("OXU Failed to delete oxud and oxu.service\n"));
    return 1;
}

int CZQToolsLinuxServiceManager::startService()
{
    const QString name = setting(HostKey::ServiceProgramName);
    const QString argument = setting(HostKey::ServiceArgument);
    OXU_LOG(LOG_INFO, QStringLiteral("Start OXU service using command = [%1 %2]\n").arg(name, argument));
    qint64 pid = 0;
    if (!CGlobal::runProcessDetached(setting(HostKey::ServiceProgramFolder), programPath(), QStringList{argument},
                                     pid)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Starting OXU service failed"));
        return 1;
    }
    m_startPending = true;
    OXU_LOG(LOG_INFO, QStringLiteral("Starting OXU service Succeeded"));
    return 0;
}

int CZQToolsLinuxServiceManager::stopService()
{
    qint64 pid = 0;
    switch (readPidFile(pid)) {
    case PidFile::Absent:
        return 1;
    case PidFile::Unreadable:
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to read the OXU service pid file %1")
                              .arg(setting(HostKey::ServicePidFile)));
        return 1;
    case PidFile::Invalid:
        OXU_LOG(LOG_INFO, QStringLiteral("The OXU service pid file %1 does not hold a process id")
                              .arg(setting(HostKey::ServicePidFile)));
        return 1;
    case PidFile::Valid:
        break;
    }
    if (!isAlive(pid)) {
        QFile::remove(setting(HostKey::ServicePidFile));
    } else if (!CGlobal::isServiceProcess(pid)) {
        // Only the service's own process may get the stop signal: a pid file
        // left by a dead service may name an unrelated process by now.
        OXU_LOG(LOG_INFO, QStringLiteral("Process %1 of the pid file is not the OXU service; no stop signal sent")
                              .arg(pid));
    } else if (kill(static_cast<pid_t>(pid), SIGUSR1) == 0) {
        m_stopPending = true;
        return 0;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Stopping OXU service failed with status = %1\n").arg(-1));
    return 1;
}
