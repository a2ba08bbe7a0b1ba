// The baseline media mounter against kelsim and the simulated host: images
// made at test time (the bundle fixture's ISO, small xorriso images, an mtools
// floppy) are inserted as virtual media, show up as drives in the sandbox's
// kernel files and are mounted by the mount stand-in, so the mounter reads
// their real contents. The floppy search and the mount-table parsing also run
// on canned listings.
#include "src/engine/isomounter.h"

#include "tests/common/hosttools_util.h"
#include "tests/src/ris/ris_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

using namespace oxutest;

namespace {

#ifdef OXU_TEST_TRUST_DIR
const QString kTrust = QStringLiteral(OXU_TEST_TRUST_DIR);
#else
const QString kTrust;
#endif

const char kDvdMedia[] = "/redfish/v1/Managers/1/VirtualMedia/2/";
const char kFloppyMedia[] = "/redfish/v1/Managers/1/VirtualMedia/1/";

// Runs a test tool; its output when it failed.
QString run(const QString& program, const QStringList& args, const QString& workDir = QString())
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MTOOLS_SKIP_CHECK", "1");
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + ": " + QString::fromUtf8(p.readAll());
    return QString();
}

class MounterTest : public RisTest {
protected:
    void SetUp() override
    {
        for (const char* tool : {"xorriso", "mformat", "mcopy"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/lib/setup.sh installs it)";
        }
        RisTest::SetUp();
        sandbox->pointCommandsAt(Sandbox::sourceDir() + "/sim/hosttools");
        sandbox->set(HostKey::MediaInsertWait, 10);
        sandbox->set(HostKey::MediaOwnMountWait, 10);
        mountTable = sandbox->path("hosttools/mounts");
        dvdFolder = sandbox->path("run/media/root/BUNDLE");
        floppyFolder = sandbox->path("media/usb0");
        ownFolder = CHostSettings::text(HostKey::VMediaMountPoint);
        // The host already has a drive of its own and a few mounts.
        writeFile(CHostSettings::text(HostKey::CdromInfoFile),
                  "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\tsr0\ndrive speed:\t\t24\n");
        writeFile(CHostSettings::text(HostKey::BlockVendorFile).arg("sr0"), "HL-DT-ST\n");
        writeFile(CHostSettings::text(HostKey::BlockModelFile).arg("sr0"), "DVDRAM GH24NSD1\n");
        writeFile(mountTable, "/dev/sda1 on / type ext4 (rw,relatime)\nproc on /proc type proc (rw)\n");
        startKelsim({{"virtualMediaHost",
                      virtualMediaHost(mountTable, {{"dvdAutoMount", dvdFolder}, {"floppyAutoMount", floppyFolder}})}});
        ris = adapter();
    }
    void TearDown() override
    {
        ris.reset();
        RisTest::TearDown();
    }

    // The bundle fixture's image, made from description lines.
    QString bundleImage(const QByteArray& description = QByteArray())
    {
        if (kTrust.isEmpty())
            return QString();
        const QString out = sandbox->path("bundle");
        const QString file = sandbox->path("bundle.description");
        writeFile(file, description + "\n");
        const QString failed = run("sh", {Sandbox::sourceDir() + "/sim/bundle/make-bundle.sh",
                                          Sandbox::binaryDir() + "/sim/fakepux/fakepux", kTrust, file, out});
        EXPECT_TRUE(failed.isEmpty()) << qPrintable(failed);
        return out + "/bundle.iso";
    }
    // A small ISO 9660 image holding the given files (relative path -> content).
    QString isoImage(const QString& name, const QMap<QString, QByteArray>& files)
    {
        const QString tree = sandbox->path("images/" + name + ".tree");
        for (auto it = files.begin(); it != files.end(); ++it)
            writeFile(tree + "/" + it.key(), it.value());
        const QString image = sandbox->path("images/" + name + ".iso");
        const QString failed = run("xorriso", {"-as", "mkisofs", "-R", "-quiet", "-o", image, tree});
        EXPECT_TRUE(failed.isEmpty()) << qPrintable(failed);
        return image;
    }
    // A 1.44 MB FAT floppy image holding the given files.
    QString floppyImage(const QString& name, const QMap<QString, QByteArray>& files)
    {
        const QString image = sandbox->path("images/" + name + ".img");
        QDir().mkpath(QFileInfo(image).path());
        QString failed = run("mformat", {"-C", "-f", "1440", "-i", image, "::"});
        for (auto it = files.begin(); failed.isEmpty() && it != files.end(); ++it) {
            const QString local = sandbox->path("images/" + name + ".files/" + it.key());
            writeFile(local, it.value());
            failed = run("mcopy", {"-i", image, local, "::/" + it.key()});
        }
        EXPECT_TRUE(failed.isEmpty()) << qPrintable(failed);
        return image;
    }
    // An image URL whose path names the file; the credentials must never be logged.
    static QString urlOf(const QString& image) { return "http://imageuser:imagepass@images.test" + image; }

    QJsonObject host(const QJsonObject& switches = QJsonObject())
    {
        return switches.isEmpty() ? kelsim->get("/vmediahost") : kelsim->post("/vmediahost", switches);
    }
    QJsonArray drives() { return host().value("drives").toArray(); }
    bool inserted(const char* media) { return resource(media).value("Inserted").toBool(); }
    QStringList cdromDrives()
    {
        QStringList devices;
        CGlobal::getCDROMDevicesOnLinux(devices);
        return devices;
    }
    QByteArray table() const { return readFile(mountTable); }
    // A stand-in's calls with arguments (a mount-table listing has none).
    QStringList toolCalls(const QString& tool) const
    {
        return QString::fromUtf8(readFile(sandbox->path("hosttools/" + tool + ".log"))).split('\n', Qt::SkipEmptyParts);
    }
    // Ejects sent to the processor since request `from`.
    int ejects(int from)
    {
        int n = 0;
        const QJsonArray all = requests();
        for (int i = from; i < all.size(); ++i) {
            const QJsonObject r = all[i].toObject();
            n += r.value("method").toString() == "PATCH" && r.value("body").toString() == "{\"Image\":null}";
        }
        return n;
    }
    void cannedListing(const QByteArray& text) { writeFile(sandbox->path("hosttools/mount.out"), text); }

    std::unique_ptr<CRISAdapter> ris;
    QString mountTable;
    QString dvdFolder;
    QString floppyFolder;
    QString ownFolder;
};

TEST_F(MounterTest, ADvdInsertIsFoundWhereTheHostMountedIt)
{
    const QString image = bundleImage();
    if (image.isEmpty())
        GTEST_SKIP() << "built with trust data of its own: the bundle fixture needs the test trust set";
    host({{"autoMount", true}});
    CISOMounter mounter(*ris);
    QStringList paths{"stale entry"};
    ASSERT_EQ(0, mounter.mountISO(urlOf(image), paths, "DVD")) << qPrintable(logs->text());

    EXPECT_EQ(QStringList{dvdFolder}, paths);
    EXPECT_TRUE(QFileInfo(dvdFolder + "/packages/signed-builtin1.rpm").isFile());
    EXPECT_TRUE(inserted(kDvdMedia));
    EXPECT_EQ((QStringList{"sr0", "sr1"}), cdromDrives());
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "Found a new path"));
    // The host's own mounts were there before.
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "It was present before mount"));
    // Found without a mount of its own.
    EXPECT_EQ(QStringList(), toolCalls("mount"));
    EXPECT_FALSE(logs->anyContains("imagepass"));
    EXPECT_TRUE(logs->anyContains("http://<********>images.test"));

    // Nothing of its own to unmount: only the eject.
    ASSERT_EQ(0, mounter.disMount("DVD"));
    EXPECT_TRUE(toolCalls("umount").isEmpty());
    EXPECT_FALSE(inserted(kDvdMedia));
    EXPECT_FALSE(QFileInfo::exists(dvdFolder));
    EXPECT_FALSE(table().contains(dvdFolder.toUtf8()));
    EXPECT_EQ(QStringList{"sr0"}, cdromDrives());
}

TEST_F(MounterTest, TheFallbackMountsTheProcessorsDriveItself)
{
    const QString image = bundleImage("layout=zq\n");
    if (image.isEmpty())
        GTEST_SKIP() << "built with trust data of its own: the bundle fixture needs the test trust set";
    CISOMounter mounter(*ris);
    QStringList paths;
    ASSERT_EQ(0, mounter.mountISO(urlOf(image), paths, "DVD")) << qPrintable(logs->text());

    const QString device = CHostSettings::text(HostKey::DeviceFolder) + "/sr1";
    EXPECT_EQ(QStringList{ownFolder}, paths);
    EXPECT_TRUE(QFileInfo(ownFolder + "/zq/swpackages/signed-builtin1.rpm").isFile());
    EXPECT_EQ(QStringList{device + " " + ownFolder}, toolCalls("mount"));
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, QString("Mounted %1 at %2 successfully").arg(device, ownFolder)));
    // sr0 was there before the insert and is not looked at.
    EXPECT_FALSE(logs->anyContains("CDROM device sr0"));

    ASSERT_EQ(0, mounter.disMount("DVD"));
    EXPECT_EQ(QStringList{ownFolder}, toolCalls("umount"));
    EXPECT_FALSE(QFileInfo::exists(ownFolder));
    EXPECT_FALSE(table().contains(ownFolder.toUtf8()));
    EXPECT_FALSE(inserted(kDvdMedia));
    EXPECT_TRUE(drives().isEmpty());
}

// A host drive that turns up beside the processor's, listed before it: it is
// passed over and the processor's drive is the one mounted.
TEST_F(MounterTest, OfTwoNewDrivesOnlyTheProcessorsIsMounted)
{
    const QString image = isoImage("second", {{"packages/a.rpm", "a"}});
    // Once the insert has published sr1, the host lists a drive of its own
    // (sr9, another maker's) ahead of it.
    QTimer foreign;
    QObject::connect(&foreign, &QTimer::timeout, [&] {
        const QStringList listed = cdromDrives();
        if (!listed.contains("sr1") || listed.contains("sr9"))
            return;
        writeFile(CHostSettings::text(HostKey::BlockVendorFile).arg("sr9"), "ACME\n");
        writeFile(CHostSettings::text(HostKey::BlockModelFile).arg("sr9"), "DVDRAM GH24NSD1\n");
        writeFile(CHostSettings::text(HostKey::CdromInfoFile),
                  "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\tsr0\tsr9\tsr1\n");
    });
    foreign.start(0);
    CISOMounter mounter(*ris);
    QStringList paths;
    const int result = mounter.mountISO(urlOf(image), paths, "DVD");
    foreign.stop();
    ASSERT_EQ(0, result) << qPrintable(logs->text());

    const QString device = CHostSettings::text(HostKey::DeviceFolder) + "/sr1";
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "Device sr9 is not an Kel virtual device\n")) << qPrintable(logs->text());
    EXPECT_EQ(QStringList{device + " " + ownFolder}, toolCalls("mount"));
    EXPECT_EQ(QStringList{ownFolder}, paths);
    EXPECT_EQ("a", readFile(ownFolder + "/packages/a.rpm"));
    EXPECT_TRUE(inserted(kDvdMedia));

    ASSERT_EQ(0, mounter.disMount("DVD"));
    EXPECT_FALSE(QFileInfo::exists(ownFolder));
    EXPECT_FALSE(inserted(kDvdMedia));
    EXPECT_EQ((QStringList{"sr0", "sr9"}), cdromDrives()) << "the host's own drive stays";
}

// The listing before the insert does not end in time, the one after does:
// every mount point then listed counts as new, in listing order.
TEST_F(MounterTest, AfterAFailedFirstListingEveryListedMountPointIsNew)
{
    const QString image = isoImage("first-listing", {{"packages/a.rpm", "a"}});
    const QString tool = sandbox->path("bin/mount-first-slow");
    const QString once = sandbox->path("bin/mount-listed-once");
    writeFile(tool, "#!/bin/sh\nif [ $# -eq 0 ] && [ ! -e '" + QFile::encodeName(once) + "' ]; then\n  : > '" +
                        QFile::encodeName(once) + "'\n  exec sleep 30\nfi\nexec '" +
                        QFile::encodeName(Sandbox::sourceDir() + "/sim/hosttools/mount") + "' \"$@\"\n");
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    sandbox->set(HostKey::MountCommand, tool);
    // Long enough for the stand-in's listing on a loaded machine; the first
    // listing sleeps far past it.
    sandbox->set(HostKey::MountListTimeout, 2000);
    host({{"autoMount", true}});

    CISOMounter mounter(*ris);
    QStringList paths;
    ASSERT_EQ(0, mounter.mountISO(urlOf(image), paths, "DVD")) << qPrintable(logs->text());
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "Failed to execute mount command"));
    EXPECT_EQ((QStringList{"/", "/proc", dvdFolder}), paths);
    EXPECT_FALSE(logs->has(CLogger::LOG_INFO, "It was present before mount"));
    EXPECT_EQ(0, mounter.disMount("DVD"));
}

// What a new mount point holds decides whether the host's mount is taken or
// the drive is mounted a second time at the program's own folder.
TEST_F(MounterTest, ANewMountPointCountsOnlyWithABaselineFolder)
{
    struct Case {
        const char* name;
        QMap<QString, QByteArray> files;
        bool ownMount;
    };
    const QList<Case> cases{
        {"packages", {{"packages/a.rpm", "a"}}, false},
        {"zq-swpackages", {{"zq/swpackages/a.rpm", "a"}}, false},
        {"swpackages-alone", {{"swpackages/a.rpm", "a"}}, true},
        {"no-baseline", {{"readme.txt", "r"}}, true},
        // "packages" must be a folder.
        {"packages-file", {{"packages", "not a folder"}}, true},
    };
    host({{"autoMount", true}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString image = isoImage(c.name, c.files);
        CISOMounter mounter(*ris);
        QStringList paths;
        ASSERT_EQ(0, mounter.mountISO(urlOf(image), paths, "DVD")) << qPrintable(logs->text());
        const QStringList expected = c.ownMount ? QStringList{dvdFolder, ownFolder} : QStringList{dvdFolder};
        EXPECT_EQ(expected, paths);
        if (c.ownMount) {
            EXPECT_TRUE(QFileInfo(ownFolder + "/" + c.files.firstKey()).exists());
        }
        EXPECT_EQ(0, mounter.disMount("DVD"));
        EXPECT_FALSE(QFileInfo::exists(ownFolder));
        EXPECT_TRUE(drives().isEmpty());
    }
}

// Every way mountISO fails, with what it logs and where the medium is left.
TEST_F(MounterTest, FailuresGiveTheirResultAndLeaveNoMediumInserted)
{
    struct Case {
        const char* name;
        std::function<QString()> arrange;  // the image URL
        const char* mediaType;
        int result;
        CLogger::LogType level;
        QString logged;
        bool ejectSent;
        QStringList paths;  // what mountPaths holds afterwards
    };
    const QList<Case> cases{
        {"busy",
         [&] {
             kelsim->post("/mediafaults", QJsonObject{{"busy", true}});
             return urlOf(isoImage("busy", {{"packages/a.rpm", "a"}}));
         },
         "DVD", RC_VIRTUAL_MEDIA_MAX_CONNECTIONS, CLogger::LOG_ERROR, "Kel Virtual Media is busy\n", false, {}},
        {"insert refused",
         [&] {
             fault({{"status", 400}, {"method", "PATCH"}, {"count", 3}});
             return urlOf(isoImage("refused", {{"packages/a.rpm", "a"}}));
         },
         "DVD", 1, CLogger::LOG_INFO, "Failed to mount iso\n", false, {}},
        {"no new device", [&] { return urlOf(sandbox->path("images/missing.iso")); }, "DVD", 1, CLogger::LOG_INFO,
         "No new Virtual DVD-ROM devices are created", true, {}},
        {"new device not the processor's",
         [&] {
             host({{"vendor", "ACME"}});
             return urlOf(isoImage("acme", {{"packages/a.rpm", "a"}}));
         },
         "DVD", 1, CLogger::LOG_INFO, "Device sr1 is not an Kel virtual device\n", true, {}},
        // The floppy's new mount point stays listed, though the medium is gone again.
        {"floppy without a baseline",
         [&] {
             host({{"autoMount", true}});
             return urlOf(floppyImage("cfg", {{"installset.json", "{}"}}));
         },
         "Floppy", 1, CLogger::LOG_INFO, "No new Virtual DVD-ROM devices are created", true, {floppyFolder}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString url = c.arrange();
        logs->clear();
        const int from = requests().size();
        CISOMounter mounter(*ris);
        QStringList paths{"left from before"};
        EXPECT_EQ(c.result, mounter.mountISO(url, paths, c.mediaType));
        EXPECT_EQ(c.paths, paths);
        EXPECT_TRUE(logs->has(c.level, c.logged)) << qPrintable(logs->text());
        EXPECT_FALSE(inserted(c.mediaType == QLatin1String("DVD") ? kDvdMedia : kFloppyMedia));
        EXPECT_EQ(c.ejectSent ? 1 : 0, ejects(from)) << qPrintable(calls(from).join(','));
        EXPECT_TRUE(drives().isEmpty());
        EXPECT_TRUE(toolCalls("mount").isEmpty());
        EXPECT_FALSE(QFileInfo::exists(floppyFolder));
        EXPECT_FALSE(QFileInfo::exists(ownFolder));

        kelsim->post("/mediafaults", QJsonObject{{"busy", false}});
        fault({});
        host({{"vendor", "Kel"}, {"autoMount", false}});
    }
}

TEST_F(MounterTest, TheFloppySearchFindsTheInstallSetOnTheAutoMountedFloppy)
{
    host({{"autoMount", true}});
    const QString image = floppyImage("installset", {{"installset.json", "{\"Sequence\": []}"}});
    ASSERT_EQ(0, ris->mountISOViaKEL(urlOf(image), "Floppy"));
    ASSERT_TRUE(table().contains(" on " + floppyFolder.toUtf8() + " type vfat"));

    // The listing stays in memory: nothing is written to the current folder.
    const QString cwd = sandbox->path("cwd");
    QDir().mkpath(cwd);
    const QString previous = QDir::currentPath();
    QDir::setCurrent(cwd);
    QString path;
    const bool found = CISOMounter::findFloppyMountedPath(path, {"installset.json"});
    QDir::setCurrent(previous);
    EXPECT_TRUE(found);
    EXPECT_EQ(floppyFolder, path);
    EXPECT_EQ("{\"Sequence\": []}", readFile(path + "/installset.json"));
    EXPECT_TRUE(QDir(cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "Available mount points for usb are " + floppyFolder));

    ASSERT_EQ(0, ris->disMountISO("Floppy"));
    EXPECT_FALSE(CISOMounter::findFloppyMountedPath(path, {"installset.json"}));
    EXPECT_TRUE(path.isEmpty());
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "No mount points available for usb"));
}

TEST_F(MounterTest, WithoutAutoMountTheFloppyIsNotFound)
{
    const QString image = floppyImage("installset", {{"installset.json", "{}"}});
    ASSERT_EQ(0, ris->mountISOViaKEL(urlOf(image), "Floppy"));
    // The drive is there, with no CD-ROM entry, but nothing is mounted.
    const QJsonArray published = drives();
    ASSERT_EQ(1, published.size());
    EXPECT_EQ("sda", published[0].toObject().value("name").toString());
    EXPECT_EQ(QStringList{"sr0"}, cdromDrives());
    QString path;
    EXPECT_FALSE(CISOMounter::findFloppyMountedPath(path, {"installset.json"}));
}

// The mount points of a listing: the third blank-separated field of each line.
TEST_F(MounterTest, TheListingYieldsTheThirdFieldOfEachLine)
{
    struct Case {
        const char* name;
        QByteArray listing;
        QStringList points;
    };
    const QList<Case> cases{
        {"lines ended by CR LF and LF", "a on /x type t\r\nb on /y type t\n\n", {"/x", "/y"}},
        {"fewer than three fields", "two fields\nc on /z type t\n", {"/z"}},
        // Single blanks separate: a double blank leaves an empty third field.
        {"empty third field", "a on  type t\n", {}},
        {"leading blank on a later line", "x on /first t\n on /lead type t\n", {"/first", "/lead"}},
        {"text after a NUL byte is no listing", QByteArray("a on /n type t\n", 15) + QByteArray(1, '\0') + "b on /after t\n",
         {"/n"}},
        {"empty listing", "", {}},
    };
    CISOMounter mounter(*ris);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cannedListing(c.listing);
        int count = -1;
        QStringList points{"kept"};
        mounter.getDriveDetails(count, points);
        EXPECT_EQ(c.points.size(), count);
        EXPECT_EQ(QStringList{"kept"} + c.points, points);
    }
}

// Which USB mount point the floppy search settles on, from canned listings.
TEST_F(MounterTest, TheFloppySearchTakesTheFirstUsbMountPointHoldingTheFile)
{
    const QString first = sandbox->path("m/usb1");
    const QString second = sandbox->path("m/usb2");
    QDir().mkpath(first);
    writeFile(second + "/installset.json", "{}");
    writeFile(second + "/other.txt", "");
    // The current folder holds a match too: it must never stand in for a mount point.
    const QString cwd = sandbox->path("cwd");
    writeFile(cwd + "/installset.json", "{}");
    const QByteArray usb1 = "/dev/sdb on " + first.toUtf8() + " type vfat (rw)\n";
    const QByteArray usb2 = "/dev/sdc on " + second.toUtf8() + " type vfat (rw)\n";
    struct Case {
        const char* name;
        QByteArray listing;
        QStringList filters;
        bool found;
        QString path;
    };
    const QList<Case> cases{
        {"the second of two holds it", "/dev/sda1 on / type ext4 (rw)\n" + usb1 + usb2, {"installset.json"}, true, second},
        {"a wildcard filter", usb2, {"*.json"}, true, second},
        {"neither holds it", usb1 + usb2, {"missing.json"}, true, QString()},
        {"a folder of that name is no match", usb1 + usb2, {"m"}, true, QString()},
        {"an empty field between them is skipped", usb1 + "usbfs on  type usbfs (rw)\n" + usb2, {"installset.json"},
         true, second},
        {"no usb line", "/dev/sda1 on / type ext4 (rw)\n", {"installset.json"}, false, QString()},
        {"grep is case-sensitive", "/dev/sdb on /m/USB type vfat (rw)\n", {"installset.json"}, false, QString()},
    };
    const QString previous = QDir::currentPath();
    QDir::setCurrent(cwd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cannedListing(c.listing);
        QString path = "stale";
        EXPECT_EQ(c.found, CISOMounter::findFloppyMountedPath(path, c.filters));
        EXPECT_EQ(c.path, path);
    }
    QDir::setCurrent(previous);
    EXPECT_EQ(QStringList{"installset.json"}, QDir(cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot));
}

TEST_F(MounterTest, AListingThatDoesNotEndInTimeCountsAsEmpty)
{
    const QString tool = sandbox->path("bin/mount");
    writeFile(tool, "#!/bin/sh\nexec sleep 30\n");
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    sandbox->set(HostKey::MountCommand, tool);
    sandbox->set(HostKey::MountListTimeout, 200);
    CISOMounter mounter(*ris);
    int count = -1;
    QStringList points;
    mounter.getDriveDetails(count, points);
    EXPECT_EQ(0, count);
    EXPECT_TRUE(points.isEmpty());
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "Failed to execute mount command"));
    EXPECT_EQ(QString(), CISOMounter::getFloppyDevicePath());
    EXPECT_TRUE(logs->has(CLogger::LOG_ERROR, "Mount Command error, the floppy device path could not be found. "
                                              "Configure Staging will fail."));
}

}  // namespace
