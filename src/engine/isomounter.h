// CISOMounter: brings an image that the management processor serves as
// virtual media into the host's file system and takes it out again. The
// processor inserts the image; the mounter then finds a mount point the host
// made by itself that holds a baseline, or else mounts the processor's new
// virtual DVD-ROM drive itself. The static floppy operations find where the
// processor's virtual USB floppy is mounted and which mount point holds a
// wanted file.
//
// Each command that needs a bundle or a floppy (stage, recover, configure,
// import of the configuration from a bundle, the status report, the offline
// install-set deploy) builds its own mounter on the process's CRISAdapter.
#pragma once

#include <QString>
#include <QStringList>

class CRISAdapter;

class CISOMounter {
public:
    explicit CISOMounter(CRISAdapter& adapter);
    // Leaves the medium as it is: callers eject with disMount.
    ~CISOMounter();
    CISOMounter(const CISOMounter&) = delete;
    CISOMounter& operator=(const CISOMounter&) = delete;

    // 0 when the medium's contents are reachable under mountPaths, 28 when the
    // processor's virtual media is busy, otherwise a failure. mediaType is
    // "DVD" or "Floppy".
    int mountISO(QString imageUrl, QStringList& mountPaths, QString mediaType);
    // Unmounts what mountISO mounted itself, then has the processor eject the
    // medium; the eject's result.
    int disMount(QString mediaType);
    // For a medium that a cut-off run inserted: unmounts the program's own
    // mount point when the host's mount table lists it, then has the
    // processor eject the medium; the eject's result.
    int disMountLeftOver(QString mediaType);
    // Lists the host's mount points: count is set to the number listed, which
    // are appended to mountPoints.
    void getDriveDetails(int& count, QStringList& mountPoints);

    // The mount points of the mount-table lines that mention "usb", each
    // followed by a blank; empty when there is none or the table cannot be read.
    static QString getFloppyDevicePath();
    // mountPath becomes the first USB mount point that holds a file matching
    // nameFilters (empty when none does); false when no USB mount point is listed.
    static bool findFloppyMountedPath(QString& mountPath, QStringList nameFilters);
    // The first candidate folder that holds a plain file matching one of the
    // filters, or an empty string.
    static QString findCorrectFloppyMountPath(QStringList candidates, QStringList nameFilters);

private:
    bool newMountPointHoldsBaseline(QStringList& mountPaths);
    int mountOwnDrive(const QString& mediaType, const QStringList& devicesBefore, QStringList& mountPaths);

    CRISAdapter& adapter;
    int driveCountBeforeMount = 0;
    int driveCountAfterMount = 0;
    QStringList drivesBeforeMount;
    QStringList drivesAfterMount;
    bool mountedVirtualDvd = false;
};
