// Virtual-media devices and mounting.
#include "common/src/global.h"

#include "common/src/hostsettings.h"
#include "common/src/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// Folders that a mount of this process made for its mount point, deepest
// first, so that a failed mount or the unmount removes exactly those.
QStringList& createdFolders()
{
    static QStringList folders;
    return folders;
}

QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Makes a mount point with its missing parents and remembers what was made.
bool makeMountPoint(const QString& mountPoint)
{
    const QString target = cleanAbsolute(mountPoint);
    QStringList missing;
    for (QString p = target; !QFileInfo::exists(p) && p != QLatin1String("/"); p = QFileInfo(p).path())
        missing << p;
    if (!QDir().mkpath(target) || !QFileInfo(target).isDir())
        return false;
    QStringList& created = createdFolders();
    for (const QString& folder : missing) {
        if (!created.contains(folder))
            created << folder;
    }
    return true;
}

// Removes the folders a mount made for this mount point: the mount point and,
// with parents set, the parents made with it. Only empty folders go.
bool removeMadeFolders(const QString& mountPoint, bool parents)
{
    const QString target = cleanAbsolute(mountPoint);
    QStringList& created = createdFolders();
    if (!created.contains(target))
        return true;
    bool removed = true;
    for (QString p = target; created.contains(p); p = QFileInfo(p).path()) {
        if (rmdir(QFile::encodeName(p).constData()) != 0) {
            removed = false;
            break;
        }
        created.removeAll(p);
        if (!parents)
            break;
    }
    if (!removed)
        OXU_LOG(LOG_INFO, QStringLiteral("Removing path [%1] failed").arg(mountPoint));
    return removed;
}

// A device's short name as the kernel lists it: one path step, nothing more.
bool isShortName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

// Runs mount or umount as the shell form "<tool> <args> &>/dev/null" did.
int runLogged(HostKey tool, const QStringList& args, const QString& message)
{
    const QString program = CHostSettings::text(tool);
    const QString command = (QStringList(program) << args << QStringLiteral("&>/dev/null")).join(QLatin1Char(' '));
    OXU_LOG(LOG_INFO, message.arg(command));
    return CGlobal::executeProgram(command, program, args, true, nullptr, true);
}

int mountAt(const QStringList& sourceArgs, const QString& mountPoint, const QString& message)
{
    if (!makeMountPoint(mountPoint)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Creating path [%1] failed").arg(mountPoint));
        return -1;
    }
    const int status = runLogged(HostKey::MountCommand, QStringList(sourceArgs) << cleanAbsolute(mountPoint), message);
    if (status != 0) {
        OXU_LOG(LOG_INFO, QStringLiteral("Mount command failed with status [%1]").arg(status));
        removeMadeFolders(mountPoint, true);
    }
    return status;
}

}  // namespace

void CGlobal::getCDROMDevicesOnLinux(QStringList& devices)
{
    const QString infoFile = CHostSettings::text(HostKey::CdromInfoFile);
    QStringList lines;
    if (readLinuxFile(infoFile, lines) != 0)
        return;
    OXU_LOG(LOG_INFO, QStringLiteral("Searching file [%1] contents").arg(infoFile));
    for (const QString& line : lines) {
        OXU_LOG(LOG_INFO, QStringLiteral("Line %1").arg(line));
        if (line.startsWith(QStringLiteral("drive name:"), Qt::CaseInsensitive))
            devices = line.section(QLatin1Char(':'), 1, 1).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Found [%1] number of CDROm devices").arg(devices.size()));
}

int CGlobal::isVMediaDevice(QString& device)
{
    // The name becomes part of the /sys paths below.
    if (!isShortName(device))
        return 1;
    QStringList vendor;
    QStringList model;
    if (readLinuxFile(CHostSettings::text(HostKey::BlockVendorFile).arg(device), vendor) != 0 ||
        readLinuxFile(CHostSettings::text(HostKey::BlockModelFile).arg(device), model) != 0)
        return 1;
    const QString details = QStringLiteral("CDROM device %1 vendor %2 model %3")
                                .arg(device, vendor.join(QLatin1Char(' ')), model.join(QLatin1Char(' ')));
    OXU_LOG(LOG_INFO, details);
    if (CHostSettings::list(HostKey::VMediaVendors).contains(vendor.first()) &&
        model.first() == CHostSettings::text(HostKey::VMediaModel)) {
        device = CHostSettings::text(HostKey::DeviceFolder) + QLatin1Char('/') + device;
        OXU_LOG(LOG_INFO, QStringLiteral("Found Kel virtual media created device at %1").arg(device));
        return 0;
    }
    OXU_LOG(LOG_ERROR, QStringLiteral("Mounted devices does not match Kel virtual media"));
    OXU_LOG(LOG_ERROR, details);
    return 1;
}

int CGlobal::mountNewDeviceOnLinux(QString device)
{
    // The caller confirms the mount in the host's mount list; a failed mount
    // only shows there and in the log.
    const int status = mountAt(QStringList{cleanAbsolute(device)}, CHostSettings::text(HostKey::VMediaMountPoint),
                               QStringLiteral("Mounting virtual media using command [%1]"));
    return status < 0 ? 1 : 0;
}

bool CGlobal::unMountNewDeviceOnLinux(QString mountPoint)
{
    const int status = runLogged(HostKey::UmountCommand, QStringList{cleanAbsolute(mountPoint)},
                                 QStringLiteral("Unmounting virtual media using command [%1]"));
    OXU_LOG(LOG_INFO, QStringLiteral("Unmount command returned %1").arg(status));
    if (status != 0)
        return false;
    return removeMadeFolders(mountPoint, false);
}

int CGlobal::mountISOInLinux(QString imageFile, QString mountPoint)
{
    const int status = mountAt(QStringList{QStringLiteral("-o"), QStringLiteral("loop"), cleanAbsolute(imageFile)},
                               mountPoint, QStringLiteral("Mounting ISO using command [%1]"));
    return status == 0 ? 0 : 1;
}
