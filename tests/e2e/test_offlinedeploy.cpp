// The offline environment's deploy as the offline image runs it: the install
// set arrives on the processor's virtual floppy (a FAT image inserted through
// kelsim, which the simulated host mounts on a usb folder), the components
// lie on the boot medium, and "MORAINE=1 oxu /deploy offlinehighsecurity"
// copies and walks them.
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace oxutest {
namespace {

// Runs the offline deploy against kelsim and judges it by the files in the staging folder, the log
// and the requests kelsim served. SetUp fixes the paths of the simulated mount table, floppy
// folder, boot medium and staging folder, insertFloppy turns an install set into a mounted image,
// and deployOffline runs the command with MORAINE set. The set has to be inserted, and the
// packages written below boot, before the run that is to find them. The remaining helpers read the
// log and the request list back in a form that can be compared exactly.
const QByteArray kFloppyMedia = "/redfish/v1/Managers/1/VirtualMedia/1/";

// Sets MORAINE for the runs started in its scope.
class OfflineEnvironment {
public:
    OfflineEnvironment() : m_had(qEnvironmentVariableIsSet("MORAINE")), m_value(qgetenv("MORAINE"))
    {
        qputenv("MORAINE", "1");
    }
    ~OfflineEnvironment()
    {
        if (m_had)
            qputenv("MORAINE", m_value);
        else
            qunsetenv("MORAINE");
    }

private:
    // Kept apart from the value because qgetenv returns an empty array both for an unset and for
    // an empty variable; the destructor needs to tell the two apart.
    bool m_had;
    QByteArray m_value;
};

QByteArray agentEntry(const char* file, const char* params)
{
    // The arguments are pasted into the JSON unescaped, so they must hold no quotes or
    // backslashes.
    return QByteArray("{\"UpdatableBy\": [\"RuntimeAgent\"], \"Command\": \"ApplyUpdate\", \"Filename\": \"") + file
        + "\", \"ExecutionParameters\": \"" + params + "\", \"WaitTimeSeconds\": \"0\"}";
}

class OfflineDeploy : public OxuTest {
protected:
    void SetUp() override
    {
        // Checked before the base SetUp, so a machine without the tools skips the test before any
        // sandbox or kelsim work is done.
        const QString missing = missingFloppyTool();
        if (!missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing) << " is not installed (scripts/lib/setup.sh installs it)";
        OxuTest::SetUp();
        mountTable = sandbox->path(QStringLiteral("hosttools/mounts"));
        floppyFolder = sandbox->path(QStringLiteral("media/usb0"));
        boot = CHostSettings::text(HostKey::OfflineBootMount);
        staging = sandbox->sandboxed(QStringLiteral("/var/tmp/oxu")) + QStringLiteral("/stagingdirectory");
        // Takes the two paths set above, so it has to follow them; the mount line and the folder
        // checked in insertFloppy are the ones named here.
        startKelsimWithFloppy(mountTable, floppyFolder);
        storeCredentials();
    }
    // Inserts a 1.44 MB FAT image holding installset.json as the virtual floppy.
    void insertFloppy(const QByteArray& installSet)
    {
        const QString image = sandbox->path(QStringLiteral("images/installset.img"));
        const QString local = sandbox->path(QStringLiteral("images/files/installset.json"));
        write(local, installSet);
        // Returns the reason of a failure as text; an empty string means the image was made.
        const QString failed = makeFloppyImage(image, {local});
        ASSERT_TRUE(failed.isEmpty()) << qPrintable(failed);
        int status = 0;
        // The image path is joined straight to the host name, so it must begin with a slash.
        kelsim->request("PATCH", kFloppyMedia,
                        QJsonObject{{"Image", QStringLiteral("http://images.test") + image}, {"Inserted", true}},
                        &status);
        ASSERT_EQ(200, status);
        // Looked at directly after the PATCH, without waiting: the mount has to be in place by the
        // time kelsim answers.
        ASSERT_TRUE(read(mountTable).contains(" on " + floppyFolder.toUtf8() + " type vfat"))
            << read(mountTable).constData();
        ASSERT_TRUE(QFileInfo::exists(floppyFolder + QStringLiteral("/installset.json")));
    }
    OxuRun deployOffline()
    {
        // Lives until run has returned, so the variable is put back before the caller goes on.
        OfflineEnvironment offline;
        return run({QStringLiteral("/deploy"), QStringLiteral("offlinehighsecurity")});
    }
    QStringList deployed() const
    {
        // Each line is cut at the matched words, which drops whatever the log puts in front and
        // lets tests compare whole strings.
        QStringList out;
        for (const QString& line : logText().split(QLatin1Char('\n'))) {
            const int at = line.indexOf(QLatin1String("Deploying component"));
            if (at >= 0)
                out << line.mid(at);
        }
        return out;
    }
    // Writes of the program's namespaces that kelsim served.
    QStringList namespaceWrites(int from)
    {
        // The argument is a request count taken earlier; entries start with the method, so
        // everything but a GET counts as a write.
        QStringList out;
        for (const QString& r : requests().mid(from))
            if (!r.startsWith(QLatin1String("GET ")) && r.contains(QLatin1String("/zqoxu/")))
                out << r;
        return out;
    }

    QString mountTable;
    QString floppyFolder;
    QString boot;
    QString staging;
};

// Five names cover the ways a package can fare: two are listed for the agent and present, one is
// listed for the Bmc, one is listed but absent, and one is present but unlisted. Just the first
// two may reach the staging folder.
TEST_F(OfflineDeploy, TheInstallSetOnTheFloppyIsCopiedAndWalkedInOrder)
{
    insertFloppy("{\"Sequence\": [" + agentEntry("driver-a.zip", "-s -f") + ", "
                 + R"({"UpdatableBy": ["Bmc"], "Command": "ApplyUpdate", "Filename": "bmc.fwpkg",
                      "ExecutionParameters": ""})"
                 + ", " + agentEntry("missing.zip", "") + ", " + agentEntry("tool.vmexe", "") + "]}");
    write(boot + QStringLiteral("/packages/driver-a.zip"), "payload a");
    write(boot + QStringLiteral("/packages/tool.vmexe"), "payload tool");
    write(boot + QStringLiteral("/packages/unlisted.zip"), "not listed");
    write(boot + QStringLiteral("/packages/bmc.fwpkg"), "not the agent's");
    // Counted after the floppy was inserted, so the requests of the setup stay out of the
    // comparison at the end.
    const int before = requests().size();

    const OxuRun r = deployOffline();
    ASSERT_TRUE(r.finished);
    // The command always ends with 1 and prints nothing of its own.
    EXPECT_EQ(1, r.exitCode) << r.out.constData();
    EXPECT_FALSE(r.out.contains("Deploying")) << r.out.constData();

    // Sorted by name, so this shows which files were copied; the order of the walk is checked
    // through the log below.
    EXPECT_EQ((QStringList{"driver-a.zip", "tool.vmexe"}), QDir(staging).entryList(QDir::Files, QDir::Name));
    EXPECT_EQ("payload a", read(staging + QStringLiteral("/driver-a.zip")));
    // The package is copied, not moved: the boot medium still holds it.
    EXPECT_TRUE(QFileInfo::exists(boot + QStringLiteral("/packages/driver-a.zip")));
    EXPECT_EQ((QStringList{"Deploying component (driver-a.zip) with parameters (-s -f)",
                           "Deploying component (tool.vmexe) with parameters ()"}),
              deployed())
        << qPrintable(logText().right(4000));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Floppy mounted at ") + floppyFolder));
    // A missing component does not end the walk, as tool.vmexe, listed after it, was still
    // deployed.
    EXPECT_TRUE(log.contains(QStringLiteral("Component missing.zip do not exist in the staging directory")));
    // Nothing is written to the program's namespaces.
    EXPECT_EQ(QStringList(), namespaceWrites(before));
}

TEST_F(OfflineDeploy, WithoutTheFloppyOrOutsideTheOfflineEnvironmentNothingIsCopied)
{
    // Present for both runs, so an empty staging folder cannot be put down to a missing package.
    write(boot + QStringLiteral("/packages/driver-a.zip"), "payload a");

    // No floppy inserted: no usb mount point.
    const OxuRun none = deployOffline();
    ASSERT_TRUE(none.finished);
    EXPECT_EQ(1, none.exitCode) << none.out.constData();
    EXPECT_TRUE(logText().contains(QStringLiteral("Unable to detect floppy mount location")));
    EXPECT_FALSE(QFileInfo::exists(staging + QStringLiteral("/driver-a.zip")));

    // The floppy is there, but the run is not in the offline environment.
    insertFloppy("{\"Sequence\": [" + agentEntry("driver-a.zip", "") + "]}");
    // Started without OfflineEnvironment, which is the difference from deployOffline.
    const OxuRun online = run({QStringLiteral("/deploy"), QStringLiteral("offlinehighsecurity")});
    ASSERT_TRUE(online.finished);
    EXPECT_EQ(1, online.exitCode) << online.out.constData();
    EXPECT_TRUE(logText().contains(QStringLiteral("This command is not supported; it is supported only in offline "
                                                  "mode")));
    EXPECT_FALSE(QFileInfo::exists(staging + QStringLiteral("/driver-a.zip")));
    EXPECT_TRUE(deployed().isEmpty());
}

}  // namespace
}  // namespace oxutest
