/*
 * Makes an image that the processor serves readable on the host by comparing the mount table from
 * before and after the insert. mountISO notes the mount points and optical devices, lets the
 * adapter insert the image, waits and reads the table again; a new mount point with a baseline
 * folder is enough, otherwise mountOwnDrive mounts the new device itself. That second way sets
 * mountedVirtualDvd, which disMount reads to decide whether to unmount before the eject. The
 * floppy lookups read the same table but keep no state.
 */
#include "src/engine/isomounter.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "src/ris/risadapter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

namespace {

// The caller's event loop keeps running while the host settles.
void waitKeepingEvents(qint64 ms)
{
    QElapsedTimer timer;
    timer.start();
    // The time left is taken from the timer in each round, so time spent in event handlers counts
    // towards the wait. With ms at 0 or below the loop does not run and no event is handled.
    for (qint64 left = ms; left > 0; left = ms - timer.elapsed()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(qMin<qint64>(left, 50)));
        // processEvents returns early when nothing is pending, so the sleep keeps the loop from
        // spinning. The lower bound matters because a handler may overrun: with ms = 120 and 130
        // elapsed the difference is -10, which as an unsigned long would be a huge sleep.
        QThread::msleep(static_cast<unsigned long>(qBound<qint64>(0, ms - timer.elapsed(), 50)));
    }
}

// Runs the mount tool without arguments (no shell) in the current folder.
// With mergeErrors its standard error is part of the listing.
bool listMountTable(QByteArray& output, bool mergeErrors)
{
    const QString tool = CHostSettings::text(HostKey::MountCommand);
    const int limit = static_cast<int>(CHostSettings::number(HostKey::MountListTimeout));
    if (mergeErrors) {
        QByteArray unused;
        return CGlobal::runProcess(QString(), tool, QStringList(), output, unused, limit);
    }
    return CGlobal::runProcess(QString(), tool, QStringList(), output, limit);
}

// The listing's lines: Latin-1 up to the first NUL, split at every carriage
// return and line feed, empty lines dropped.
QStringList tableLines(const QByteArray& output)
{
    // Without a NUL indexOf gives -1 and the whole output is used; a NUL at position 0 leaves no
    // lines at all.
    const int nul = output.indexOf('\0');
    const QString text = QString::fromLatin1(nul >= 0 ? output.left(nul) : output);
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // "a\r\nb" is first cut into "a\r" and "b", then the first into "a" and an empty piece,
        // which is dropped.
        for (const QString& piece : line.split(QLatin1Char('\r')))
            if (!piece.isEmpty())
                lines << piece;
    }
    return lines;
}

QString ownMountPoint()
{
    // The result is compared as a whole string with the folders of the mount table, so "/mnt//x/"
    // has to become "/mnt/x" to match.
    return QDir::cleanPath(CHostSettings::text(HostKey::VMediaMountPoint));
}

}  // namespace

CISOMounter::CISOMounter(CRISAdapter& adapter)
    : adapter(adapter)
{
}

CISOMounter::~CISOMounter() = default;

void CISOMounter::getDriveDetails(int& count, QStringList& mountPoints)
{
    // Set before the command runs, so a failure leaves 0 here and mountPoints as the caller passed
    // it.
    count = 0;
    QByteArray output;
    if (!listMountTable(output, true)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Failed to execute mount command"));
        return;
    }
    for (const QString& line : tableLines(output)) {
        // A table line is "SOURCE on FOLDER type ...": the folder is the third field.
        const QStringList fields = line.split(QLatin1Char(' '));
        // "sysfs on /sys type sysfs (rw)" has "/sys" at index 2. Two blanks after "on" make that
        // field empty, and the line is skipped.
        if (fields.size() < 3 || fields.at(2).isEmpty())
            continue;
        OXU_LOG(LOG_INFO, QStringLiteral("Inserting mountPath=%1").arg(fields.at(2)));
        mountPoints << fields.at(2);
        ++count;
    }
}

int CISOMounter::mountISO(QString imageUrl, QStringList& mountPaths, QString mediaType)
{
    // getDriveDetails appends to its list, so without this reset a second call on the same mounter
    // would compare against the mount points of the first.
    driveCountBeforeMount = 0;
    driveCountAfterMount = 0;
    drivesBeforeMount.clear();
    drivesAfterMount.clear();
    mountPaths.clear();

    // Only this copy is masked, for the log; the insert below gets imageUrl unchanged.
    QString shownUrl = imageUrl;
    CGlobal::maskUsernameAndPassword(shownUrl);
    OXU_LOG(LOG_INFO, QStringLiteral("Inserting %1 as %2 virtual media").arg(shownUrl, mediaType));

    // Both the mount points and the devices must be noted before the insert, since afterwards
    // nothing tells a new entry from an old one.
    getDriveDetails(driveCountBeforeMount, drivesBeforeMount);
    OXU_LOG(LOG_INFO, QStringLiteral("driveCountBeforeMount=%1").arg(driveCountBeforeMount));
    QStringList devicesBefore;
    CGlobal::getCDROMDevicesOnLinux(devicesBefore);

    const RetCode inserted = adapter.mountISOViaKEL(imageUrl, mediaType);
    // A busy processor keeps its own code so that the caller can tell it apart; every other failed
    // insert becomes RC_FAILURE.
    if (inserted == RC_VIRTUAL_MEDIA_MAX_CONNECTIONS) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Kel Virtual Media is busy\n"));
        return RC_VIRTUAL_MEDIA_MAX_CONNECTIONS;
    }
    if (inserted != RC_OK) {
        OXU_LOG(LOG_INFO, QStringLiteral("Failed to mount iso\n"));
        return RC_FAILURE;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Waiting 15s for the OS to detect the mounted device"));
    // The length comes from the MediaInsertWait setting. Reading the table too early would miss a
    // mount that the host is still making.
    waitKeepingEvents(CHostSettings::number(HostKey::MediaInsertWait));
    OXU_LOG(LOG_INFO, QStringLiteral("ISO Mounted successfully\n"));

    getDriveDetails(driveCountAfterMount, drivesAfterMount);
    OXU_LOG(LOG_INFO, QStringLiteral("driveCountAfterMount=%1").arg(driveCountAfterMount));
    // The search runs only when the count rose: 12 before and 13 after are searched, 12 and 12 go
    // straight to mountOwnDrive. New points without a baseline stay in mountPaths, and the own
    // mount point is then appended after them.
    if (driveCountBeforeMount < driveCountAfterMount && newMountPointHoldsBaseline(mountPaths))
        return RC_OK;
    return mountOwnDrive(mediaType, devicesBefore, mountPaths);
}

// Collects the mount points the insert added into mountPaths; true when one
// of them holds a baseline folder.
bool CISOMounter::newMountPointHoldsBaseline(QStringList& mountPaths)
{
    for (int i = 0; i < driveCountAfterMount && i < drivesAfterMount.size(); ++i) {
        const QString& point = drivesAfterMount.at(i);
        OXU_LOG(LOG_INFO, QStringLiteral("Checking whether %1 is there in drivesBeforeMount").arg(point));
        if (drivesBeforeMount.contains(point)) {
            OXU_LOG(LOG_INFO, QStringLiteral("It was present before mount"));
            continue;
        }
        OXU_LOG(LOG_INFO, QStringLiteral("Found a new path"));
        mountPaths << point;
    }
    if (mountPaths.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("Error in getting drive letter\n"));
        return false;
    }
    const QStringList baselineFolders = CHostSettings::list(HostKey::BaselineFolders);
    // One match is enough, but mountPaths keeps all the new points, so the caller still has to
    // find which of them holds the baseline.
    for (const QString& point : mountPaths) {
        for (const QString& folder : baselineFolders) {
            if (QFileInfo(point + QLatin1Char('/') + folder).isDir())
                return true;
        }
    }
    return false;
}

// The host did not show the baseline: mount the processor's new virtual
// DVD-ROM drive at the program's own mount point.
int CISOMounter::mountOwnDrive(const QString& mediaType, const QStringList& devicesBefore, QStringList& mountPaths)
{
    OXU_LOG(LOG_INFO,
            QStringLiteral("No new mount points found, checking whether any new Virtual DVD-ROM device is created\n"));
    QStringList devices;
    CGlobal::getCDROMDevicesOnLinux(devices);
    // What remains are the devices the insert added: sr0 before and sr0, sr1 after leave sr1.
    for (const QString& present : devicesBefore)
        devices.removeAll(present);
    if (devices.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("No new Virtual DVD-ROM devices are created"));
        // The medium is already inserted at this point, so each failing way out of this method
        // ejects it. The eject's result is dropped and the caller gets the reason for the mount
        // failure.
        adapter.disMountISO(mediaType);
        return RC_FAILURE;
    }

    // The list is not empty here, so the first round replaces this value. If two devices are
    // refused, the code of the second is returned.
    int lastTest = RC_FAILURE;
    for (QString device : devices) {
        lastTest = CGlobal::isVMediaDevice(device);
        if (lastTest != 0) {
            OXU_LOG(LOG_INFO, QStringLiteral("Device %1 is not an Kel virtual device\n").arg(device));
            continue;
        }
        const QString mountPoint = ownMountPoint();
        // The first device that passes the test decides the outcome: a failure from here on
        // returns and no further device is tried.
        const int mounted = CGlobal::mountNewDeviceOnLinux(device);
        if (mounted != 0) {
            adapter.disMountISO(mediaType);
            return mounted;
        }
        waitKeepingEvents(CHostSettings::number(HostKey::MediaOwnMountWait));
        getDriveDetails(driveCountAfterMount, drivesAfterMount);
        // A zero from the mount call is not enough; the mount point must also appear in the host's
        // table.
        if (!drivesAfterMount.contains(mountPoint)) {
            OXU_LOG(LOG_INFO,
                    QStringLiteral("Error while mounting the Kel virtual device %1 at %2\n").arg(device, mountPoint));
            adapter.disMountISO(mediaType);
            return RC_FAILURE;
        }
        OXU_LOG(LOG_INFO, QStringLiteral("Mounted %1 at %2 successfully").arg(device, mountPoint));
        mountPaths << mountPoint;
        // Set only after the table has confirmed the mount, because disMount unmounts on the
        // strength of this flag.
        mountedVirtualDvd = true;
        return RC_OK;
    }
    // A medium nobody can read would stay inserted and keep the processor's
    // virtual media taken.
    OXU_LOG(LOG_INFO, QStringLiteral("None of the new devices is a Kel virtual device, ejecting the medium"));
    adapter.disMountISO(mediaType);
    return lastTest;
}

int CISOMounter::disMount(QString mediaType)
{
    // The unmount comes first so that the medium is not ejected under a mounted file system. Its
    // result is not examined, and the eject follows in either case.
    if (mountedVirtualDvd)
        CGlobal::unMountNewDeviceOnLinux(ownMountPoint());
    return adapter.disMountISO(mediaType);
}

int CISOMounter::disMountLeftOver(QString mediaType)
{
    // This mounter did not mount it: the host's mount table tells.
    int count = 0;
    QStringList points;
    // If the table cannot be read, points stays empty and only the eject is done.
    getDriveDetails(count, points);
    if (points.contains(ownMountPoint())) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unmounting %1 that an interrupted run left mounted").arg(ownMountPoint()));
        if (!CGlobal::unMountNewDeviceOnLinux(ownMountPoint()))
            OXU_LOG(LOG_ERROR, QStringLiteral("Unmounting %1 failed").arg(ownMountPoint()));
    }
    return adapter.disMountISO(mediaType);
}

QString CISOMounter::getFloppyDevicePath()
{
    OXU_LOG(LOG_INFO, QStringLiteral("Determining the mounted floppy device location"));
    QByteArray output;
    // Standard error is left out here, so an error text that mentions "usb" cannot pass for a
    // mount line.
    if (!listMountTable(output, false)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Mount Command error, the floppy device path could not be found. "
                                          "Configure Staging will fail."));
        return QString();
    }
    // As "mount | grep usb | cut -d ' ' -f 3" would give it: a line without a
    // blank whole, else its third field; each followed by a blank.
    QString points;
    for (const QString& line : tableLines(output)) {
        if (!line.contains(QLatin1String("usb")))
            continue;
        const QStringList fields = line.split(QLatin1Char(' '));
        // "/dev/sdb1 on /media/usb0 type vfat" adds "/media/usb0 ", while a line of two fields
        // adds just the blank.
        points += (fields.size() == 1 ? line : fields.value(2)) + QLatin1Char(' ');
    }
    return points;
}

bool CISOMounter::findFloppyMountedPath(QString& mountPath, QStringList nameFilters)
{
    // Trimming drops the closing blank, and also turns a result made only of blanks into "no mount
    // point".
    mountPath = getFloppyDevicePath().trimmed();
    if (mountPath.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("No mount points available for usb"));
        return false;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Available mount points for usb are %1").arg(mountPath));
    const QStringList candidates =
        mountPath.contains(QLatin1Char(' ')) ? mountPath.split(QLatin1Char(' ')) : QStringList{mountPath};
    mountPath = findCorrectFloppyMountPath(candidates, nameFilters);
    return true;
}

QString CISOMounter::findCorrectFloppyMountPath(QStringList candidates, QStringList nameFilters)
{
    for (const QString& candidate : candidates) {
        // An empty field of the table is no folder; read as one it would be
        // the current folder.
        if (candidate.isEmpty())
            continue;
        // A folder that does not exist lists no files, so the search moves on. Subfolders are not
        // searched, the filters ignore case, and an empty filter list accepts any file.
        if (!QDir(candidate).entryList(nameFilters, QDir::Files | QDir::NoDotAndDotDot).isEmpty())
            return candidate;
    }
    return QString();
}
