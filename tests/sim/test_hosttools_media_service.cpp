// The mount, umount and systemctl stand-ins: what later tests of media and of
// the service rely on them to answer.
#include "common/src/childprocess.h"
#include "common/src/global.h"
#include "tests/common/hosttools_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

using oxutest::HostToolsTest;
using oxutest::readFile;
using oxutest::tree;
using oxutest::writeFile;

namespace {

int run(const QString& program, const QStringList& args, QByteArray* output = nullptr)
{
    CChildProcess::Options o;
    o.program = QFile::encodeName(program);
    for (const QString& a : args)
        o.args << QFile::encodeName(a);
    o.error = CChildProcess::Output::Merge;
    o.timeoutMs = 60000;
    const CChildProcess::Result r = CChildProcess::run(o);
    if (output)
        *output = r.output;
    return r.started && r.finished && r.exitedNormally() ? r.exitCode() : -1;
}

}  // namespace

// Prepares a fresh image and an empty mount point for each test, so no test sees what another one
// mounted.
class MountStandInTest : public HostToolsTest {
protected:
    void SetUp() override
    {
        HostToolsTest::SetUp();
        // Skipping leaves SetUp here, with image and folder still empty, and the test body is not
        // run.
        if (QStandardPaths::findExecutable("xorriso").isEmpty())
            GTEST_SKIP() << "xorriso is not installed (scripts/lib/setup.sh installs it)";
        // An image made here, read back by a tool of its own.
        const QString content = sandbox->path("content");
        writeFile(content + "/packages/a.txt", "alpha\n");
        // At 5000 bytes the file spans three of the image's 2048-byte blocks, so its content shows
        // whether more than one block comes back intact.
        writeFile(content + "/zq/swpackages/b.bin", QByteArray(5000, 'b'));
        writeFile(content + "/installset.json", "{}\n");
        image = sandbox->path("bundle.iso");
        ASSERT_EQ(run("xorriso", {"-as", "mkisofs", "-r", "-V", "BUNDLE", "-o", image, content}), 0);
        folder = sandbox->path("mnt/iso");
        // The mount point has to exist beforehand; a missing one is refused, as a later test
        // checks.
        QDir().mkpath(folder);
    }
    QString mount() const { return CHostSettings::text(HostKey::MountCommand); }
    QString umount() const { return CHostSettings::text(HostKey::UmountCommand); }
    // Called without arguments, mount prints its table. The check is not fatal because a fatal one
    // cannot be used in a function that returns a value.
    QByteArray table() const
    {
        QByteArray out;
        EXPECT_EQ(run(mount(), {}, &out), 0);
        return out;
    }

    QString image;
    QString folder;
};

TEST_F(MountStandInTest, ImageIsExtractedListedAndTakenAwayAgain)
{
    EXPECT_EQ(table(), "");
    ASSERT_EQ(run(mount(), {"-o", "loop", image, folder}), 0);
    EXPECT_EQ(tree(folder), (QStringList{"installset.json", "packages", "packages/a.txt", "zq", "zq/swpackages",
                                         "zq/swpackages/b.bin"}));
    EXPECT_EQ(readFile(folder + "/packages/a.txt"), "alpha\n");
    EXPECT_EQ(readFile(folder + "/zq/swpackages/b.bin"), QByteArray(5000, 'b'));
    // The mount point is the third field of its line, as in the host's table.
    EXPECT_EQ(table(), (image + " on " + folder + " type iso9660 (ro)\n").toUtf8());

    QByteArray out;
    // The folder is already in use, so a second mount on it is refused with 32, the usual exit
    // code of mount for a failed mount.
    EXPECT_EQ(run(mount(), {image, folder}, &out), 32) << out.constData();
    // The trailing slash is not in the recorded mount point, yet the entry must still be found.
    EXPECT_EQ(run(umount(), {folder + "/"}), 0);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QDir(folder).isEmpty());
    EXPECT_EQ(table(), "");
    // table() had called mount before this, yet the image is the first recorded call: bare
    // listings are not among the calls.
    EXPECT_EQ(calls("mount").first(), "-o loop " + image + " " + folder);
}

TEST_F(MountStandInTest, ToolboxMountsADeviceThatIsTheImage)
{
    // A virtual drive in the sandbox's device folder that stands for the image.
    const QString device = CHostSettings::text(HostKey::DeviceFolder) + "/sr0";
    QDir().mkpath(QFileInfo(device).path());
    ASSERT_TRUE(QFile::link(image, device));
    const QString mountPoint = CHostSettings::text(HostKey::VMediaMountPoint);
    EXPECT_EQ(CGlobal::mountNewDeviceOnLinux(device), 0);
    EXPECT_EQ(readFile(mountPoint + "/packages/a.txt"), "alpha\n");
    EXPECT_EQ(table(), (device + " on " + mountPoint + " type iso9660 (ro)\n").toUtf8());
    EXPECT_TRUE(CGlobal::unMountNewDeviceOnLinux(mountPoint));
    // Unlike a plain umount, which leaves the emptied folder, the toolbox function removes the
    // mount point as well.
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
    EXPECT_EQ(table(), "");
}

TEST_F(MountStandInTest, WhatCannotBeMounted)
{
    // Long enough to reach past byte 32768, where an ISO 9660 image has its first descriptor; the
    // bytes there are just not one.
    writeFile(sandbox->path("not-an-image"), QByteArray(40000, 'x'));
    struct Case {
        const char* what;
        QString source;
        QString target;
        int status;
    };
    const Case cases[] = {
        {"not an image", sandbox->path("not-an-image"), folder, 32},
        {"no mount point", image, sandbox->path("absent"), 32},
        {"a source the sandbox lacks: recorded only", sandbox->path("dev/sr9"), folder, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(mount(), {c.source, c.target}), c.status);
        // Checked for the third row too: it reports success, but nothing is listed or extracted.
        EXPECT_EQ(table(), "");
        EXPECT_TRUE(QDir(folder).isEmpty());
    }
}

// Built on the plain fixture, since no image is needed; it therefore runs without xorriso as well.
TEST_F(HostToolsTest, SystemctlKeepsTheEnabledUnits)
{
    const QString systemctl = CHostSettings::text(HostKey::SystemctlCommand);
    ASSERT_EQ(systemctl, oxutest::Sandbox::sourceDir() + "/sim/hosttools/systemctl");
    const QString unit = sandbox->path("units/oxu.service");
    QByteArray out;
    EXPECT_EQ(run(systemctl, {"enable", unit}, &out), 1);  // no such unit file
    EXPECT_TRUE(out.contains("does not exist")) << out.constData();
    writeFile(unit, "[Service]\n");
    EXPECT_EQ(run(systemctl, {"enable", unit}), 0);
    EXPECT_EQ(run(systemctl, {"enable", unit}), 0);
    // The unit was enabled twice but is kept once, under its file name and not the path it was
    // given by.
    EXPECT_EQ(readFile(sim("systemctl.enabled")), "oxu.service\n");
    EXPECT_EQ(run(systemctl, {"is-enabled", "oxu.service"}, &out), 0);
    EXPECT_EQ(out, "enabled\n");
    EXPECT_EQ(run(systemctl, {"disable", unit}), 0);
    // A disabled unit is reported both ways, by exit code 1 and by the printed word.
    EXPECT_EQ(run(systemctl, {"is-enabled", "oxu.service"}, &out), 1);
    EXPECT_EQ(out, "disabled\n");
    EXPECT_EQ(run(systemctl, {"start", "oxu.service"}), 1);  // not simulated: a test must not rely on it
    // All seven calls are here in order, including the first "enable" that failed and the "start"
    // that is not simulated.
    EXPECT_EQ(calls("systemctl"), (QStringList{"enable " + unit, "enable " + unit, "enable " + unit,
                                               "is-enabled oxu.service", "disable " + unit,
                                               "is-enabled oxu.service", "start oxu.service"}));
}
