/*
 * Checks how CGlobal lists CD-ROM drives, recognises a virtual DVD by vendor and model, and mounts
 * and unmounts devices and ISO images. The tests write kernel-style files into the sandbox, read
 * the arguments given to mount and umount through calls(), and set the exit status of those tools
 * with answer(). A mount makes the folder it needs, and an unmount removes only a folder that a
 * mount made. Tests of the removal therefore mount first.
 */
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "tests/common/hosttools_util.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using oxutest::HostToolsTest;
using oxutest::writeFile;

class MediaTest : public HostToolsTest {
protected:
    // Read from the settings at each call, so a test that changes the mount point sees the new
    // path at once.
    QString mountPoint() const { return CHostSettings::text(HostKey::VMediaMountPoint); }
    // Writes the two files that identify a block device. A null array means the file is missing,
    // which is a different case from a file with blank content.
    void device(const QString& name, const QByteArray& vendor, const QByteArray& model)
    {
        if (!vendor.isNull())
            writeFile(sandbox->sandboxed("/sys/block/" + name + "/device/vendor"), vendor);
        if (!model.isNull())
            writeFile(sandbox->sandboxed("/sys/block/" + name + "/device/model"), model);
    }
};

TEST_F(MediaTest, CdromDrivesComeFromTheDriveNameLine)
{
    const QString info = sandbox->sandboxed("/proc/sys/dev/cdrom/info");
    EXPECT_EQ(CHostSettings::text(HostKey::CdromInfoFile), info);

    QStringList devices{"old"};
    CGlobal::getCDROMDevicesOnLinux(devices);  // no file: unchanged
    EXPECT_EQ(devices, QStringList{"old"});

    writeFile(info, "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\nDrive Name:\t\tsr1\tsr0\n"
                    "drive speed:\t\t1\t24\n");
    // The old list is replaced, not extended, and the drives keep the order of the line.
    CGlobal::getCDROMDevicesOnLinux(devices);
    EXPECT_EQ(devices, (QStringList{"sr1", "sr0"}));

    // The label matches in lower case too. A line that names no drive empties the list, whereas a
    // file without the line, as in the next case, leaves it alone.
    writeFile(info, "CD-ROM information\ndrive name:\t\t\n");
    devices = QStringList{"old"};
    CGlobal::getCDROMDevicesOnLinux(devices);
    EXPECT_TRUE(devices.isEmpty());

    writeFile(info, "CD-ROM information\n");
    devices = QStringList{"old"};
    CGlobal::getCDROMDevicesOnLinux(devices);
    EXPECT_EQ(devices, QStringList{"old"});
}

TEST_F(MediaTest, VirtualDvdIsTheVendorAndModelExactly)
{
    struct Case {
        const char* name;
        QByteArray vendor;  // null: no file
        QByteArray model;
        int expected;
    };
    // Trailing blanks and any line after the first are ignored, but case and the full model text
    // count: "bmc" and "Virtual DVD" do not match. A missing or blank file is no match either.
    const Case cases[] = {
        {"sr0", "BMC", "Virtual DVD-ROM", 0},
        {"sr1", "ZQ      \n", "Virtual DVD-ROM \n", 0},  // as the kernel pads them
        {"sr2", "Kel", "Virtual DVD-ROM\nsecond line", 0},
        {"sr3", "bmc", "Virtual DVD-ROM", 1},
        {"sr4", "BMC", "Virtual DVD", 1},
        {"sr5", "Other", "Virtual DVD-ROM", 1},
        {"sr6", QByteArray(), "Virtual DVD-ROM", 1},
        {"sr7", "ZQX", QByteArray(), 1},
        {"sr8", "ZQX", "\n\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device(QString::fromLatin1(c.name), c.vendor, c.model);
        QString dev = QString::fromLatin1(c.name);
        EXPECT_EQ(CGlobal::isVMediaDevice(dev), c.expected);
        // The name is both input and output. On a match "sr0" becomes the sandbox's "/dev/sr0";
        // otherwise it stays as given.
        EXPECT_EQ(dev, c.expected == 0 ? sandbox->sandboxed("/dev/") + c.name : QString::fromLatin1(c.name));
    }
}

TEST_F(MediaTest, DeviceNameCannotLeaveTheDeviceFolders)
{
    // A vendor and model that would match, reachable only by climbing out.
    writeFile(sandbox->sandboxed("/sys/x/device/vendor"), "BMC");
    writeFile(sandbox->sandboxed("/sys/x/device/model"), "Virtual DVD-ROM");
    // "/sys/block/../x" leads to the matching files written above, so a result of 1 for "../x"
    // shows that the name itself was refused.
    for (const char* name : {"../x", "..", "", "a/b"}) {
        SCOPED_TRACE(name);
        QString dev = QString::fromLatin1(name);
        EXPECT_EQ(CGlobal::isVMediaDevice(dev), 1);
        EXPECT_EQ(dev, QString::fromLatin1(name));
    }
}

TEST_F(MediaTest, MountAndUnmountTheVirtualDvd)
{
    EXPECT_EQ(mountPoint(), sandbox->sandboxed("/media/zqoxuvmediaiso"));
    EXPECT_FALSE(QFileInfo::exists(mountPoint()));

    EXPECT_EQ(CGlobal::mountNewDeviceOnLinux(QStringLiteral("/dev/sr0")), 0);
    EXPECT_TRUE(QFileInfo(mountPoint()).isDir());
    EXPECT_EQ(calls("mount"), QStringList{"/dev/sr0 " + mountPoint()});

    EXPECT_TRUE(CGlobal::unMountNewDeviceOnLinux(mountPoint()));
    EXPECT_EQ(calls("umount"), QStringList{mountPoint()});
    EXPECT_FALSE(QFileInfo::exists(mountPoint()));
    // Only the mount point goes, not the folders above it.
    EXPECT_TRUE(QFileInfo(sandbox->sandboxed("/media")).isDir());
}

TEST_F(MediaTest, FailedMountLeavesNoMountPoint)
{
    // A folder no path setting names, so the sandbox does not make it.
    sandbox->set(HostKey::VMediaMountPoint, sandbox->path("vmedia/media/zqoxuvmediaiso"));
    // Makes the mount tool fail with status 32. The call still gives 0, but it clears away the
    // folders it made.
    answer("mount.status", "32");
    EXPECT_EQ(CGlobal::mountNewDeviceOnLinux(QStringLiteral("/dev/sr0")), 0);  // the caller checks the mount list
    EXPECT_EQ(calls("mount").size(), 1);
    EXPECT_FALSE(QFileInfo::exists(mountPoint()));
    EXPECT_FALSE(QFileInfo::exists(sandbox->path("vmedia")));  // made by the call, removed again

    // A folder that was there before the call stays.
    writeFile(sandbox->path("vmedia/other"), "x");
    // "vmedia" now exists because of the other file in it, so the call makes, and takes away
    // again, only "media" and the mount point below it.
    EXPECT_EQ(CGlobal::mountNewDeviceOnLinux(QStringLiteral("/dev/sr0")), 0);
    EXPECT_FALSE(QFileInfo::exists(mountPoint()));
    EXPECT_FALSE(QFileInfo::exists(sandbox->path("vmedia/media")));
    EXPECT_TRUE(QFileInfo::exists(sandbox->path("vmedia/other")));
}

TEST_F(MediaTest, MountPointThatCannotBeMadeGivesOne)
{
    // A plain file in the parent's place makes creating the folder fail even for root, which
    // missing permissions would not.
    writeFile(sandbox->path("blocked"), "a file where the folder should be");
    sandbox->set(HostKey::VMediaMountPoint, sandbox->path("blocked/zqoxuvmediaiso"));
    EXPECT_EQ(CGlobal::mountNewDeviceOnLinux(QStringLiteral("/dev/sr0")), 1);
    EXPECT_EQ(CGlobal::mountISOInLinux(sandbox->path("b.iso"), mountPoint()), 1);
    // Without a folder to mount on, neither call gets as far as running the mount tool.
    EXPECT_TRUE(calls("mount").isEmpty());
}

TEST_F(MediaTest, FailedUnmountKeepsTheFolder)
{
    EXPECT_EQ(CGlobal::mountNewDeviceOnLinux(QStringLiteral("/dev/sr0")), 0);
    answer("umount.status", "32");
    EXPECT_FALSE(CGlobal::unMountNewDeviceOnLinux(mountPoint()));
    EXPECT_TRUE(QFileInfo(mountPoint()).isDir());
    // Without the status file umount succeeds again. The failed attempt must not have forgotten
    // that a mount made this folder, or the second one would leave it behind.
    QFile::remove(sim("umount.status"));
    EXPECT_TRUE(CGlobal::unMountNewDeviceOnLinux(mountPoint()));
    EXPECT_FALSE(QFileInfo::exists(mountPoint()));
}

TEST_F(MediaTest, UnmountRemovesOnlyAFolderAMountMade)
{
    // Someone else's folder (or one left by another process) is unmounted but kept.
    const QString folder = sandbox->path("mnt/theirs");
    QDir().mkpath(folder);
    // For a folder that no mount made, a successful umount is enough for true, although the folder
    // stays.
    EXPECT_TRUE(CGlobal::unMountNewDeviceOnLinux(folder));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(calls("umount"), QStringList{folder});

    // A mount point that still holds something is never emptied.
    EXPECT_EQ(CGlobal::mountNewDeviceOnLinux(QStringLiteral("/dev/sr0")), 0);
    writeFile(mountPoint() + "/still-mounted.txt", "x");
    // The umount tool itself succeeds here; the result is false because the folder is not empty.
    // Deleting it with its content could destroy files on a medium that is still mounted.
    EXPECT_FALSE(CGlobal::unMountNewDeviceOnLinux(mountPoint()));
    EXPECT_TRUE(QFileInfo::exists(mountPoint() + "/still-mounted.txt"));
}

TEST_F(MediaTest, ImageIsLoopMounted)
{
    const QString image = sandbox->path("bundle.iso");
    const QString target = sandbox->path("iso/mnt");
    EXPECT_EQ(CGlobal::mountISOInLinux(image, target), 0);
    EXPECT_EQ(calls("mount"), QStringList{"-o loop " + image + " " + target});
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_TRUE(CGlobal::unMountNewDeviceOnLinux(target));
    EXPECT_FALSE(QFileInfo::exists(target));

    answer("mount.status", "1");
    // Unlike mountNewDeviceOnLinux(), this call reports a failed mount with 1.
    EXPECT_EQ(CGlobal::mountISOInLinux(image, target), 1);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(QFileInfo::exists(sandbox->path("iso")));
}
