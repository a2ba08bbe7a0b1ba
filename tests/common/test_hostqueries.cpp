/*
 * Checks the host queries of CGlobal: controller generation, boot time, system version, installed
 * package, engine build files and work folder. Most tests put a canned reply in place with
 * answer(), run one query, then compare its return value, its output argument or a static flag of
 * CGlobal. Many also read back with calls() the arguments a tool was started with. A missing tool
 * is played by pointing its command setting at a path that does not exist. Because CGlobal keeps
 * its results in static members, the fixture and resetRewriteCache() put these back between tests
 * and cases.
 */
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "tests/common/hosttools_util.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using oxutest::HostToolsTest;
using oxutest::readFile;
using oxutest::Sandbox;
using oxutest::writeFile;

namespace {

// One expected row of the settings registry. The type held in value also picks the comparison used
// in the test below, so a number must be written as qint64 and a list as QStringList.
struct KeyDefault {
    HostKey key;
    const char* qualified;
    QVariant value;
};

// The defaults of the keys of the host queries, instances, media and files.
const KeyDefault kDefaults[] = {
    {HostKey::LspciCommand, "commands/lspci", QStringLiteral("lspci")},
    {HostKey::KelPciIds, "devices/kelPciIds",
     QStringList{QStringLiteral("ffff"), QStringLiteral("ffff"), QStringLiteral("ffff"), QStringLiteral("ffff")}},
    {HostKey::VmwareCommand, "commands/vmware", QStringLiteral("vmware")},
    {HostKey::OsName, "paths/osName", QStringLiteral("VMware ESXi")},
    {HostKey::UptimeFile, "paths/uptimeFile", QStringLiteral("uptime.txt")},
    {HostKey::DmidecodeCommand, "commands/dmidecode", QStringLiteral("dmidecode")},
    {HostKey::DmidecodeTimeout, "timing/dmidecodeTimeout", qint64(300000)},
    {HostKey::EngineBuildFiles, "paths/engineBuildFiles", QStringLiteral("*pux???_b*.txt")},
    {HostKey::EngineWorkFolder, "paths/engineWorkFolder", QStringLiteral("/tmp/ZQPUX")},
    {HostKey::VmwareComponentPackages, "paths/vmwareComponentPackages",
     QStringList{QStringLiteral("*.vmexe"), QStringLiteral("*.VMEXE")}},
    {HostKey::ServicePidFile, "paths/servicePidFile", QStringLiteral("/var/run/oxud.pid")},
    {HostKey::PsCommand, "commands/ps", QStringLiteral("ps")},
    {HostKey::EngineServiceProcesses, "commands/engineServiceProcesses",
     QStringList{QStringLiteral("zqpux_service_x86"), QStringLiteral("pux_service_x86"),
                 QStringLiteral("zqpux_service_x64"), QStringLiteral("pux_service_x64")}},
    {HostKey::ServiceLockFile, "paths/serviceLockFile", QStringLiteral("service.lock")},
    {HostKey::OnDemandLockFile, "paths/onDemandLockFile", QStringLiteral("ondemand.lock")},
    {HostKey::VMediaMountPoint, "paths/vmediaMountPoint", QStringLiteral("/media/zqoxuvmediaiso")},
    {HostKey::CdromInfoFile, "devices/cdromInfo", QStringLiteral("/proc/sys/dev/cdrom/info")},
    {HostKey::BlockVendorFile, "devices/blockVendor", QStringLiteral("/sys/block/%1/device/vendor")},
    {HostKey::BlockModelFile, "devices/blockModel", QStringLiteral("/sys/block/%1/device/model")},
    {HostKey::DeviceFolder, "devices/deviceFolder", QStringLiteral("/dev")},
    {HostKey::VMediaVendors, "devices/vmediaVendors",
     QStringList{QStringLiteral("ZQ"), QStringLiteral("ZQX"), QStringLiteral("Kel"), QStringLiteral("BMC")}},
    {HostKey::VMediaModel, "devices/vmediaModel", QStringLiteral("Virtual DVD-ROM")},
    {HostKey::MountCommand, "commands/mount", QStringLiteral("mount")},
    {HostKey::UmountCommand, "commands/umount", QStringLiteral("umount")},
    {HostKey::DfCommand, "commands/df", QStringLiteral("df")},
    {HostKey::CopyRetryPause, "timing/copyRetryPause", qint64(2000)},
};

// Both flags go back together: while the calculated mark is set, isOXURewriteRequested() answers
// from the stored result and does not look at its argument.
void resetRewriteCache()
{
    CGlobal::g_oxuRewriteFlag = false;
    CGlobal::g_oxuRewriteCalculated = false;
}

}  // namespace

TEST(ToolboxHostKeysTest, DefaultsAreThoseOfTheHost)
{
    // Read the registry itself: the sandbox of the test run moves paths.
    for (const KeyDefault& d : kDefaults) {
        // Names the key in a failure message, since all rows run through the same expectations.
        SCOPED_TRACE(d.qualified);
        EXPECT_EQ(CHostSettings::qualifiedName(d.key), QString::fromLatin1(d.qualified));
        const QVariant& def = CHostSettings::info(d.key).defaultValue;
        // Lists and 64-bit numbers are compared in their own type. Everything else is compared as
        // text, and a plain int would land there too, because its type is Int and not LongLong.
        if (d.value.type() == QVariant::StringList)
            EXPECT_EQ(def.toStringList(), d.value.toStringList());
        else if (d.value.type() == QVariant::LongLong)
            EXPECT_EQ(def.toLongLong(), d.value.toLongLong());
        else
            EXPECT_EQ(def.toString(), d.value.toString());
    }
}

// Gives each test an empty engine folder inside the sandbox and undoes the changes to CGlobal's
// static members afterwards.
class HostQueryTest : public HostToolsTest {
protected:
    void SetUp() override
    {
        HostToolsTest::SetUp();
        // The folder is a static member shared by the whole test program, so the old value is kept
        // for TearDown().
        m_savedWorkFolder = CGlobal::g_engineTmpDir;
        QDir().mkpath(sandbox->path("work"));
        CGlobal::g_engineTmpDir = QDir(sandbox->path("work"));
        resetRewriteCache();
    }
    void TearDown() override
    {
        CGlobal::g_engineTmpDir = m_savedWorkFolder;
        // Set to a fixed true, not to the value found in SetUp(). Tests here leave the flag either
        // way, and later ones must not inherit that.
        CGlobal::g_isMk10orHigher = true;
        resetRewriteCache();
        HostToolsTest::TearDown();
    }
    QDir m_savedWorkFolder;
};

// The answer lands in a static flag. With placeholder ids the generation name alone decides, so
// Mk10 and Mk11 give true while Mk9 or no name gives false. With real ids set, the printed ids
// must match all four in sequence: 0709 in place of 0708 is enough for false.
TEST_F(HostQueryTest, GenerationTestFindsTheControllerIds)
{
    struct Case {
        const char* generation;  // nullptr: no generation file
        const char* ids;         // ids the stand-in prints (nullptr: the placeholders)
        QStringList setting;     // empty: the default placeholders
        bool expected;
    };
    const QStringList real{"1a2b", "3c4d", "5e6f", "0708"};
    const Case cases[] = {
        {"Mk10", nullptr, {}, true},
        {"Mk11", nullptr, {}, true},
        {"Mk9", nullptr, {}, false},
        {nullptr, nullptr, {}, false},
        {"Mk10", "1a2b 3c4d 5e6f 0708", real, true},
        // The ids must appear in order.
        {"Mk10", "3c4d 1a2b 5e6f 0708", real, false},
        {"Mk10", "1a2b 3c4d 5e6f 0709", real, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.generation ? c.generation : "none") + " " + (c.ids ? c.ids : "placeholders"));
        // Reply files outlive a loop pass, so a case that wants no file must remove what the case
        // before it left.
        QFile::remove(sim("generation"));
        QFile::remove(sim("lspci.ids"));
        if (c.generation)
            answer("generation", c.generation);
        if (c.ids)
            answer("lspci.ids", c.ids);
        // An empty list stands for the registry default. It is written explicitly, or the real ids
        // of an earlier case would stay in force.
        sandbox->set(HostKey::KelPciIds, c.setting.isEmpty() ? CHostSettings::info(HostKey::KelPciIds).defaultValue
                                                             : QVariant(c.setting));
        // The flag starts as the opposite of the expected result, so a query that never writes it
        // fails the case.
        CGlobal::g_isMk10orHigher = !c.expected;
        CGlobal::isMk10orHigher();
        EXPECT_EQ(CGlobal::g_isMk10orHigher, c.expected);
    }
    // value(0) yields an empty string when nothing was logged, so a tool that never ran fails the
    // comparison instead of reading past the list.
    EXPECT_EQ(calls("lspci").value(0), QStringLiteral("-p"));
}

TEST_F(HostQueryTest, GenerationTestWithoutLspciSaysOlder)
{
    sandbox->set(HostKey::LspciCommand, sandbox->path("no/such/lspci"));
    // Starts as true so that the false below must come from the failed query.
    CGlobal::g_isMk10orHigher = true;
    CGlobal::isMk10orHigher();
    EXPECT_FALSE(CGlobal::g_isMk10orHigher);
}

TEST_F(HostQueryTest, ChannelDriverIsThePackageKel)
{
    // No package list has been provided yet, so the driver counts as absent.
    EXPECT_FALSE(CGlobal::isCHIFDriverAvailable());
    answer("esxcli.vibs", "other\nkel\n");
    EXPECT_TRUE(CGlobal::isCHIFDriverAvailable());
    // Two entries for the two queries so far: the answer is asked for each time and not
    // remembered.
    EXPECT_EQ(calls("esxcli"), (QStringList{"software vib get -n kel", "software vib get -n kel"}));
    sandbox->set(HostKey::EsxcliCommand, sandbox->path("no/such/esxcli"));
    EXPECT_FALSE(CGlobal::isCHIFDriverAvailable());
}

// The uptime is given in microseconds: 86400000000 is 86400 seconds, so the boot was one day ago.
// 999999 is less than one second and is reported as failure, as is text that is no number. Blanks
// around the digits do no harm.
TEST_F(HostQueryTest, BootTimeIsNowLessTheUptime)
{
    struct Case {
        const char* uptime;
        bool expected;
        qint64 secondsAgo;
    };
    const Case cases[] = {
        {"86400000000\n", true, 86400},
        {"999999", false, 0},
        {"  5000000 ", true, 5},
        {"not a number", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uptime);
        answer("uptime", c.uptime);
        QDateTime boot;
        const QDateTime before = QDateTime::currentDateTime();
        EXPECT_EQ(CGlobal::getLastBootTime(boot), c.expected);
        const QDateTime after = QDateTime::currentDateTime();
        // Also holds for the cases that return false: once the tool has delivered some text, the
        // time is set, to about now. Only a failing tool leaves it alone, as the next test shows.
        ASSERT_TRUE(boot.isValid());
        // The program reads the clock somewhere between before and after.
        EXPECT_LE(boot.secsTo(before), c.secondsAgo + 1);
        // One second of slack each way covers whole-second rounding. For 5000000 the distance to
        // before may be at most 6 seconds and the distance to after at least 4.
        EXPECT_GE(boot.secsTo(after), c.secondsAgo - 1);
        // The uptime file stays in the work folder.
        EXPECT_EQ(readFile(sandbox->path("work/uptime.txt")), QByteArray(c.uptime));
    }
    EXPECT_EQ(calls("esxcli").value(0), QStringLiteral("system stats uptime get"));
}

TEST_F(HostQueryTest, BootTimeFailureLeavesTheTimeAlone)
{
    // A fixed date far from now makes any write to the argument visible.
    const QDateTime fixed(QDate(2020, 1, 2), QTime(3, 4, 5));
    QDateTime boot = fixed;
    EXPECT_FALSE(CGlobal::getLastBootTime(boot));  // no uptime: esxcli fails
    EXPECT_EQ(boot, fixed);
    sandbox->set(HostKey::EsxcliCommand, sandbox->path("no/such/esxcli"));
    EXPECT_FALSE(CGlobal::getLastBootTime(boot));
    EXPECT_EQ(boot, fixed);
}

TEST_F(HostQueryTest, UptimeFileIsNeverWrittenThroughALink)
{
    const QString outside = sandbox->path("outside.txt");
    writeFile(outside, "keep");
    // The link sits exactly where the query stores its output, so a plain write would go through
    // it and overwrite the outside file.
    ASSERT_TRUE(QFile::link(outside, sandbox->path("work/uptime.txt")));
    answer("uptime", "7000000");
    QDateTime boot;
    EXPECT_TRUE(CGlobal::getLastBootTime(boot));
    EXPECT_EQ(readFile(outside), QByteArray("keep"));
    // The link itself is gone: a regular file has taken its place, and the query still succeeded.
    EXPECT_FALSE(QFileInfo(sandbox->path("work/uptime.txt")).isSymLink());
}

// The output is cut at single blanks and the third piece is the version, without its line end. In
// "one  two" the double blank makes an empty second piece, so "two" is the third. Fewer than three
// pieces give false and leave the version untouched.
TEST_F(HostQueryTest, OperatingSystemVersionIsTheThirdWord)
{
    struct Case {
        const char* output;  // nullptr: the stand-in's own answer
        bool expected;
        const char* version;
    };
    const Case cases[] = {
        {nullptr, true, "8.0.2"},
        {"one two three\n", true, "three"},
        {"one  two", true, "two"},  // empty pieces count
        {"", false, "unchanged"},
        {"VMware ESXi", false, "unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output ? c.output : "stand-in");
        QFile::remove(sim("vmware.out"));
        if (c.output)
            answer("vmware.out", c.output);
        QString name;
        QString version = QStringLiteral("unchanged");
        EXPECT_EQ(CGlobal::getOSDetails(name, version), c.expected);
        // Expected in the failing cases too: the name comes from the setting OsName and not from
        // the tool's output.
        EXPECT_EQ(name, QStringLiteral("VMware ESXi"));
        EXPECT_EQ(version, QString::fromLatin1(c.version));
    }
    EXPECT_EQ(calls("vmware").value(0), QStringLiteral("-v"));
}

// Parts are compared as numbers, so 2.5.10 is higher than 2.5.0. A missing third part counts as
// zero, which makes 2.5 the same version, and whatever follows the third part is ignored, as in
// 2.5.0-90 and 2.5.0.7. Text without numbers is neither higher nor the same.
TEST(VersionTest, ComparesWithTwoFiveZero)
{
    struct Case {
        const char* version;
        bool higher;
        bool same;
    };
    const Case cases[] = {
        {"2.5.1", true, false},   {"2.6", true, false},      {"3.0.0", true, false},
        {"2.5.0-90", false, true}, {"2.5.0", false, true},    {"2.4.9", false, false},
        {"2.5", false, true},      {"", false, false},        {"x.y.z", false, false},
        {"2.5.10", true, false},   {"1.9.9", false, false},   {"2.5.0.7", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(CGlobal::isHigherVersion(QString::fromLatin1(c.version)), c.higher);
        EXPECT_EQ(CGlobal::isOXUSameVersion(QString::fromLatin1(c.version)), c.same);
    }
}

// Two conditions must hold: the file carries version 2.5.0 and its build exceeds the installed
// one. 90 over 83 is a rewrite, 90 over 90 is not, and 2.6.0-95 fails on the version although 95
// is higher than 83.
TEST_F(HostQueryTest, RewriteIsAHigherBuildOfThisVersion)
{
    struct Case {
        const char* package;
        const char* installed;  // rpm's answer
        bool expected;
    };
    const Case cases[] = {
        {"/b/oxu-2.5.0-90.linux.x86_64.rpm", "2.5.0\n83.el8\n", true},
        {"/b/oxu-2.5.0-90.linux.x86_64.rpm", "2.5.0\n90.el8\n", false},
        {"/b/oxu-2.6.0-95.linux.x86_64.rpm", "2.5.0\n83.el8\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package + std::string(" over ") + c.installed);
        resetRewriteCache();
        // The log is emptied for each case so that exactly one entry can be expected at the end.
        QFile::remove(sim("rpm.log"));
        answer("rpm.out", c.installed);
        EXPECT_EQ(CGlobal::isOXURewriteRequested(QString::fromLatin1(c.package)), c.expected);
        // The next question names build 99, which is above both installed builds. In the two cases
        // that expect false, a fresh evaluation would therefore turn the answer to true.
        EXPECT_TRUE(CGlobal::g_oxuRewriteCalculated);
        // The decision is cached: no second query.
        EXPECT_EQ(CGlobal::isOXURewriteRequested(QStringLiteral("/b/oxu-2.5.0-99.linux.rpm")), c.expected);
        // The doubled backslashes hand rpm a literal \n, which rpm itself turns into line breaks.
        // That puts version and release on separate lines, as in the canned answers.
        EXPECT_EQ(calls("rpm"), QStringList{QStringLiteral("-q --qf %{VERSION}\\n%{RELEASE}\\n oxu")});
    }
}

TEST_F(HostQueryTest, RewriteQueryFailureIsAskedAgain)
{
    // The real rpm on an empty sandbox database: the package is not installed.
    if (!QFileInfo(QStringLiteral("/usr/bin/rpm")).isExecutable())
        GTEST_SKIP() << "Debian's rpm is not installed";
    EXPECT_FALSE(CGlobal::isOXURewriteRequested(QStringLiteral("/b/oxu-2.5.0-90.linux.x86_64.rpm")));
    // A failed query returns false without marking the result as calculated, so a passing failure
    // is not kept as the decision.
    EXPECT_FALSE(CGlobal::g_oxuRewriteCalculated);
    EXPECT_FALSE(CGlobal::isOXURewriteRequested(QStringLiteral("/b/oxu-2.5.0-90.linux.x86_64.rpm")));
    // Two questions, two runs of rpm: nothing was cached in between.
    EXPECT_EQ(calls("rpm").size(), 2);
    // A file name without the package's name gives no build numbers.
    answer("rpm.out", "2.5.0\n83\n");
    EXPECT_FALSE(CGlobal::isOXURewriteRequested(QStringLiteral("/b/other-2.5.0-90.rpm")));
    EXPECT_FALSE(CGlobal::g_oxuRewriteCalculated);
}

TEST_F(HostQueryTest, RewriteReadsTheRealPackageDatabase)
{
    if (!QFileInfo(QStringLiteral("/usr/bin/rpmbuild")).isExecutable())
        GTEST_SKIP() << "Debian's rpm is not installed";
    // Build an empty package "oxu" 2.5.0-83 and record it in the sandbox database.
    const QString top = sandbox->path("rpmbuild");
    // The release 83.el8 carries a suffix, so the query must take the build number 83 from its
    // front.
    writeFile(top + "/SPECS/oxu-package.in", "Name: oxu\nVersion: 2.5.0\nRelease: 83.el8\nSummary: test\nLicense: none\n"
                                       "BuildArch: noarch\n%description\ntest\n%files\n");
    QProcess build;
    build.start(QStringLiteral("/usr/bin/rpmbuild"),
                {"--quiet", "--define", "_topdir " + top, "--define", "_tmppath " + top + "/tmp", "--define",
                 "_dbpath " + sandbox->path("hosttools/rpmdb"), "-bb", top + "/SPECS/oxu-package.in"});
    // Also false when the program could not be started. The assertion stops the test here, as the
    // steps below need the built package.
    ASSERT_TRUE(build.waitForFinished(60000));
    ASSERT_EQ(build.exitCode(), 0) << build.readAllStandardError().constData();
    QProcess install;
    // Runs through the configured command, as the query does, so both work on the same database.
    // With --justdb only the database entry is made and no files are installed.
    install.start(CHostSettings::text(HostKey::RpmCommand),
                  {"-i", "--justdb", "--nodeps", top + "/RPMS/noarch/oxu-2.5.0-83.el8.noarch.rpm"});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().constData();

    EXPECT_TRUE(CGlobal::isOXURewriteRequested(QStringLiteral("/b/oxu-2.5.0-90.linux.x86_64.rpm")));
    // Without the reset the second question would get the cached true.
    resetRewriteCache();
    EXPECT_FALSE(CGlobal::isOXURewriteRequested(QStringLiteral("/b/oxu-2.5.0-83.linux.x86_64.rpm")));
    // Build 83 over 83 is a real "no": false as with a failure, but this time marked as
    // calculated.
    EXPECT_TRUE(CGlobal::g_oxuRewriteCalculated);
}

// The version is the text after "pux" in the part before the first "_": zqpux740_b12.txt gives
// 740. The pattern wants exactly three characters there, so zqpux8000_b1.txt is passed over. Files
// are taken in name order, which puts pux800 ahead of zqpux740.
TEST_F(HostQueryTest, EngineBuildFilesTellTheEngine)
{
    struct Case {
        QStringList files;
        RetCode expected;
        QStringList versions;
    };
    const Case cases[] = {
        {{"zqpux740_b12.txt"}, RC_PUX_PREVIOUS_VERSION, {"740"}},
        {{"zqpux740_b12.txt", "pux800_b3.txt"}, RC_PUX_DEBRANDED_VERSION, {"800", "740"}},  // name order
        {{}, RC_PUX_PREVIOUS_VERSION, {}},
        // "pux" only after the first "_": nothing collected for that file.
        {{"zq_pux800_b1.txt"}, RC_PUX_PREVIOUS_VERSION, {}},
        // The pattern ignores case, the split does not.
        {{"ZQPUX800_B1.TXT", "zqpux799_b1.txt"}, RC_PUX_PREVIOUS_VERSION, {"799"}},
        {{"zqpux8000_b1.txt", "readme.txt"}, RC_PUX_PREVIOUS_VERSION, {}},
    };
    // Numbers the folders, so each case sees its own files and none from the case before.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.join(",").toStdString());
        const QString dir = sandbox->path(QStringLiteral("stage%1").arg(n++));
        QDir().mkpath(dir);
        for (const QString& f : c.files)
            writeFile(dir + "/" + f, "x");
        // The leftover entry must vanish even when no file matches, which shows that the list is
        // cleared first.
        QStringList versions{"old"};
        EXPECT_EQ(CGlobal::readPUXVersion(dir, versions), c.expected);
        EXPECT_EQ(versions, c.versions);
    }
    QStringList versions;
    // A folder that does not exist gives the same code as one without build files.
    EXPECT_EQ(CGlobal::readPUXVersion(sandbox->path("missing"), versions), RC_PUX_PREVIOUS_VERSION);
}

TEST_F(HostQueryTest, EngineWorkFolderIsRemovedButNeverFollowed)
{
    const QString tmp = sandbox->sandboxed("/tmp");
    // The default path is moved below the sandbox, so the removal cannot reach the real /tmp.
    EXPECT_EQ(CHostSettings::text(HostKey::EngineWorkFolder), tmp + "/ZQPUX");
    EXPECT_TRUE(CGlobal::removeZqpuxDir(true));  // nothing to remove

    writeFile(tmp + "/ZQPUX/localhost/report.xml", "r");
    // The folder holds a subfolder with a file, so the removal has to be recursive.
    EXPECT_TRUE(CGlobal::removeZqpuxDir(false));
    EXPECT_FALSE(QFileInfo::exists(tmp + "/ZQPUX"));

    // Named alike in other letter case: another folder, left where it is.
    writeFile(tmp + "/zqpux/x", "r");
    EXPECT_TRUE(CGlobal::removeZqpuxDir(true));
    EXPECT_TRUE(QFileInfo::exists(tmp + "/zqpux/x"));

    // A link in its place is refused, and what it points at stays.
    writeFile(sandbox->path("elsewhere/keep.txt"), "k");
    ASSERT_TRUE(QFile::link(sandbox->path("elsewhere"), tmp + "/ZQPUX"));
    // A refused link is reported as false, unlike a missing folder, which counts as success above.
    EXPECT_FALSE(CGlobal::removeZqpuxDir(true));
    EXPECT_TRUE(QFileInfo::exists(sandbox->path("elsewhere/keep.txt")));
}

// Returns 0 when a generation was found and 1 otherwise. On 1 the argument keeps its value, so
// callers must look at the return value before using the text.
TEST_F(HostQueryTest, SystemGenerationFromTheProductName)
{
    QString generation = QStringLiteral("none");
    EXPECT_EQ(CGlobal::getSystemGeneration(generation), 1);  // a product name without a generation
    EXPECT_EQ(generation, QStringLiteral("none"));
    answer("generation", "Mk11");
    EXPECT_EQ(CGlobal::getSystemGeneration(generation), 0);
    EXPECT_EQ(generation, QStringLiteral("Mk11"));
    EXPECT_EQ(calls("dmidecode").value(0), QStringLiteral("-t 1"));

    answer("dmidecode.out", "System Information\n\tManufacturer: X\n");
    // Put back because the successful call above left Mk11 in it.
    generation = QStringLiteral("none");
    EXPECT_EQ(CGlobal::getSystemGeneration(generation), 1);
    answer("dmidecode.out", "System Information\n\tProduct Name: Tower Server\n");
    EXPECT_EQ(CGlobal::getSystemGeneration(generation), 1);
    EXPECT_EQ(generation, QStringLiteral("none"));
    sandbox->set(HostKey::DmidecodeCommand, sandbox->path("no/such/dmidecode"));
    EXPECT_EQ(CGlobal::getSystemGeneration(generation), 1);
}

// Here true means failure: the call returns false only when exactly one file matches, and only
// then sets the name. No match and two matches both return true and leave the name as it was.
TEST_F(HostQueryTest, OneVmwareComponentPackageIsExpected)
{
    const QString dir = sandbox->path("vm");
    QDir().mkpath(dir);
    QString name = QStringLiteral("unchanged");
    EXPECT_TRUE(CGlobal::getvmexeName(dir, name));
    // Upper-case ending on purpose: the default patterns list *.vmexe and *.VMEXE, so both
    // spellings count.
    writeFile(dir + "/Driver.VMEXE", "x");
    writeFile(dir + "/notes.txt", "x");
    EXPECT_FALSE(CGlobal::getvmexeName(dir, name));
    EXPECT_EQ(name, QStringLiteral("Driver.VMEXE"));
    writeFile(dir + "/other.vmexe", "x");
    name = QStringLiteral("unchanged");
    EXPECT_TRUE(CGlobal::getvmexeName(dir, name));
    EXPECT_EQ(name, QStringLiteral("unchanged"));
}

TEST_F(HostQueryTest, ToolThatOutlivesItsLimitIsEnded)
{
    const QString tool = sandbox->path("bin/lspci");
    const QString pidFile = sandbox->path("lspci.pid");
    // The script notes its own process id and then uses exec, so sleep takes over that same
    // process. The noted id is thus the one the query started, not that of a shell around it.
    writeFile(tool, QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec sleep 30\n").arg(pidFile).toUtf8());
    ASSERT_TRUE(QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    sandbox->set(HostKey::LspciCommand, tool);
    // The limit has to run out before the 30 second sleep does, or the tool would end by itself
    // and prove nothing.
    sandbox->set(HostKey::SystemCommandTimeout, 300);
    answer("generation", "Mk10");
    CGlobal::isMk10orHigher();
    EXPECT_FALSE(CGlobal::g_isMk10orHigher);
    const qint64 pid = readFile(pidFile).trimmed().toLongLong();
    // An empty or missing id file converts to 0, which would make the check below meaningless.
    ASSERT_GT(pid, 0);
    // Giving up on the answer is not enough: the process must be gone when the query returns.
    EXPECT_FALSE(CGlobal::isProcessRunning(pid));
}
