// The offline install-set deploy: the reader of "installset.json" on a table
// of entries, and whole runs over the mount stand-in's table, a floppy folder
// holding the sequence and a boot medium folder with component files. Waits
// are recorded instead of served.
#include "src/queued/highsecurityofflinedeploycommandexecutor.h"

#include "tests/common/hosttools_util.h"
#include "tests/src/ris/ris_fixture.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/stagingfolder.h"
#include "src/namespaces/risinterface.h"

#include <QJsonDocument>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace oxutest;

namespace {

// Replaces the one virtual step that would take real time: wait() notes the milliseconds and
// returns at once, so a case with a wait of 2147483647 seconds still ends immediately. The
// inherited constructors let run() build it with the arguments of the class under test.
class RecordingDeploy : public CHighSecurityOfflineDeployCommandExecutor {
public:
    using CHighSecurityOfflineDeployCommandExecutor::CHighSecurityOfflineDeployCommandExecutor;
    QList<qint64> waits;

protected:
    void wait(qint64 ms) override { waits.append(ms); }
};

// Writes a list as "file|parameters|seconds" joined by "; ", so a table row can state the whole
// expected result, order included, as one literal. An empty list becomes the empty string, which
// is what the rows with rejected input expect.
QString entriesText(const QList<InstallSetEntry>& entries)
{
    QStringList out;
    // The number goes in after the two texts, at the lowest marker then left, so a file name or
    // parameter text in these tests must not contain a marker such as %1.
    for (const InstallSetEntry& e : entries)
        out << QStringLiteral("%1|%2|%3").arg(e.fileName, e.executionParameters).arg(e.waitTimeSeconds);
    return out.join(QStringLiteral("; "));
}

// The entries go in as raw text: the caller puts the commas between them, and nothing checks that
// the result is valid JSON.
QByteArray sequence(const QByteArray& entries)
{
    return "{\"Sequence\": [" + entries + "]}";
}

// Builds an entry the reader accepts. The wait is inserted unquoted, so the caller picks its JSON
// type: "\"30\"" gives a string, "30" a number. File and parameters are not escaped and must hold
// no quotes or backslashes.
QByteArray agentEntry(const char* file, const char* params, const QByteArray& wait = "\"0\"")
{
    return QByteArray("{\"UpdatableBy\": [\"RuntimeAgent\"], \"Command\": \"ApplyUpdate\", \"Filename\": \"") + file
        + "\", \"ExecutionParameters\": \"" + params + "\", \"WaitTimeSeconds\": " + wait + "}";
}

class OfflineDeployTest : public RisTest {
protected:
    void SetUp() override
    {
        RisTest::SetUp();
        sandbox->pointCommandsAt(Sandbox::sourceDir() + QStringLiteral("/sim/hosttools"));
        floppy = sandbox->path(QStringLiteral("media/usb0"));
        // Taken from the host settings rather than spelled out, so that component() writes where
        // the boot medium is configured to be.
        boot = CHostSettings::text(HostKey::OfflineBootMount);
        QString work;
        CGlobal::getTempDir(work);
        QDir().mkpath(work);
        // Derived from CGlobal::getTempDir(), with just the work folder created. The staging
        // folder itself must stay absent here, because several tests take its absence as proof
        // that a run stopped early.
        staging = QDir(work).filePath(STAGING_DIRECTORY_NAME);
        QDir().mkpath(floppy);
        // One ordinary root mount and one vfat mount at the floppy folder. With the second row
        // gone, as in the "no usb mount" case below, the run reports that it cannot detect the
        // floppy.
        mountTable("/dev/sda1 on / type ext4 (rw,relatime)\n/dev/sdb on " + floppy.toUtf8()
                   + " type vfat (rw,nosuid,uhelper=udisks2)\n");
        kel = adapter(true, false);
        ris = std::make_unique<CRISInterface>(*kel, true);
    }
    // The interface was built on the adapter, so it is released first, and both go before the base
    // fixture is torn down.
    void TearDown() override
    {
        ris.reset();
        kel.reset();
        RisTest::TearDown();
    }
    void mountTable(const QByteArray& text) { writeFile(sandbox->path(QStringLiteral("hosttools/mounts")), text); }
    void installSet(const QByteArray& json) { writeFile(floppy + QStringLiteral("/installset.json"), json); }
    // The payload names the file but not its folder, so equal content in the staging folder does
    // not tell which source folder a copy came from.
    void component(const QString& folder, const QString& name)
    {
        writeFile(boot + QLatin1Char('/') + folder + QLatin1Char('/') + name, "payload of " + name.toUtf8());
    }
    // Builds a new executor for every call, so waits holds the last run's waits alone. The floppy,
    // boot and staging folders are left as they are, which lets a test run twice over the same
    // files.
    int run(bool offline = true)
    {
        deployer = std::make_unique<RecordingDeploy>(false, false, *ris, offline);
        return deployer->execute();
    }
    bool error(const QString& text) const { return logs->has(CLogger::LOG_ERROR, text); }
    bool info(const QString& text) const { return logs->has(CLogger::LOG_INFO, text); }
    // Finds the deployed components through their info messages, in log order. Since the log
    // collects over runs, a test that runs more than once clears it in between.
    QStringList deployed() const
    {
        QStringList out;
        for (const QString& m : logs->messages(CLogger::LOG_INFO))
            if (m.startsWith(QLatin1String("Deploying component")))
                out << m;
        return out;
    }

    QString floppy;
    QString boot;
    QString staging;
    std::unique_ptr<CRISAdapter> kel;
    std::unique_ptr<CRISInterface> ris;
    std::unique_ptr<RecordingDeploy> deployer;
};

// Calls the static reader directly, without floppy or mount table. A rejected entry is dropped
// silently and the others keep their order, duplicates included. Text with a syntax error, or with
// a root or "Sequence" of the wrong type, gives an empty list.
TEST(InstallSetReader, TakesOnlyTheAgentsApplyUpdateEntriesWithAFileAndParameters)
{
    // Waits may be strings or numbers. "soon" and 99999999999, which is above the int limit of
    // 2147483647, both read as 0, while -5 is kept as -5 and becomes zero later, in
    // waitMilliseconds().
    struct Case {
        const char* name;
        QByteArray json;
        const char* entries;
    } cases[] = {
        {"one entry", sequence(agentEntry("a.zip", "-s -f", "\"30\"")), "a.zip|-s -f|30"},
        {"any letter case", sequence(R"({"UpdatableBy": ["runtimeAGENT"], "Command": "applyupdate",
             "Filename": "a.zip", "ExecutionParameters": ""})"),
         "a.zip||0"},
        {"a second updater", sequence(R"({"UpdatableBy": ["RuntimeAgent", "Bmc"], "Command": "ApplyUpdate",
             "Filename": "a.zip", "ExecutionParameters": ""})"),
         ""},
        {"updater as plain text", sequence(R"({"UpdatableBy": "RuntimeAgent", "Command": "ApplyUpdate",
             "Filename": "a.zip", "ExecutionParameters": ""})"),
         ""},
        {"another updater", sequence(R"({"UpdatableBy": ["Uefi"], "Command": "ApplyUpdate", "Filename": "a.zip",
             "ExecutionParameters": ""})"),
         ""},
        {"another command", sequence(R"({"UpdatableBy": ["RuntimeAgent"], "Command": "Wait", "Filename": "a.zip",
             "ExecutionParameters": ""})"),
         ""},
        {"no command", sequence(R"({"UpdatableBy": ["RuntimeAgent"], "Filename": "a.zip",
             "ExecutionParameters": ""})"),
         ""},
        {"no parameters", sequence(R"({"UpdatableBy": ["RuntimeAgent"], "Command": "ApplyUpdate",
             "Filename": "a.zip"})"),
         ""},
        {"no file name", sequence(R"({"UpdatableBy": ["RuntimeAgent"], "Command": "ApplyUpdate",
             "ExecutionParameters": "-s"})"),
         ""},
        {"wait as a number", sequence(agentEntry("a.zip", "", "30")), "a.zip||30"},
        {"wait not a number", sequence(agentEntry("a.zip", "", "\"soon\"")), "a.zip||0"},
        {"wait negative", sequence(agentEntry("a.zip", "", "-5")), "a.zip||-5"},
        {"wait beyond an int", sequence(agentEntry("a.zip", "", "\"99999999999\"")), "a.zip||0"},
        {"wait absent", sequence(R"({"UpdatableBy": ["RuntimeAgent"], "Command": "ApplyUpdate",
             "Filename": "a.zip", "ExecutionParameters": "x"})"),
         "a.zip|x|0"},
        {"scalars read as text", sequence(R"({"UpdatableBy": ["RuntimeAgent"], "Command": "ApplyUpdate",
             "Filename": 42, "ExecutionParameters": true})"),
         "42|true|0"},
        {"order kept, others skipped",
         sequence(agentEntry("b.zip", "1") + ", " + R"({"UpdatableBy": ["Bmc"], "Command": "ApplyUpdate"})" + ", "
                  + agentEntry("a.zip", "2") + ", " + agentEntry("b.zip", "3")),
         "b.zip|1|0; a.zip|2|0; b.zip|3|0"},
        {"sequence not a list", R"({"Sequence": {"Filename": "a.zip"}})", ""},
        {"root a list", "[" + agentEntry("a.zip", "") + "]", ""},
        {"syntax error", "{\"Sequence\": [", ""},
        {"empty text", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that every case starts from an empty list and entries of an
        // earlier case cannot show up in the comparison.
        QList<InstallSetEntry> entries;
        CHighSecurityOfflineDeployCommandExecutor::parseInstallSet(QString::fromUtf8(c.json), entries);
        EXPECT_EQ(QString::fromLatin1(c.entries), entriesText(entries));
    }
}

TEST(InstallSetReader, WaitsAreMillisecondsInSixtyFourBits)
{
    EXPECT_EQ(30000, CHighSecurityOfflineDeployCommandExecutor::waitMilliseconds(30));
    // The largest int of seconds times 1000 is 2147483647000, far beyond 32 bits, so the product
    // has to be formed in 64 bits.
    EXPECT_EQ(Q_INT64_C(2147483647000), CHighSecurityOfflineDeployCommandExecutor::waitMilliseconds(2147483647));
    EXPECT_EQ(0, CHighSecurityOfflineDeployCommandExecutor::waitMilliseconds(0));
    // The reader lets negative waits through, so this is where they turn into no wait at all.
    EXPECT_EQ(0, CHighSecurityOfflineDeployCommandExecutor::waitMilliseconds(-5));
}

TEST_F(OfflineDeployTest, OutsideTheOfflineEnvironmentNothingIsTouched)
{
    // A valid sequence and its component are in place, so the offline flag is the one thing left
    // that can stop the run.
    installSet(sequence(agentEntry("a.zip", "")));
    component("packages", "a.zip");
    EXPECT_EQ(RC_FAILURE, run(false));
    EXPECT_TRUE(info("This command is not supported; it is supported only in offline mode"));
    // Neither the mount log nor the staging folder exists afterwards, so the refusal comes before
    // both steps.
    EXPECT_FALSE(QFileInfo::exists(sandbox->path("hosttools/mount.log")));
    EXPECT_FALSE(QFileInfo::exists(staging));
}

TEST_F(OfflineDeployTest, EachListedComponentCopiedIsDeployedAndWaitedForInFileOrder)
{
    // Four entries: a.zip with a double blank in its parameters, a file that is not on the medium,
    // one with the default wait of "0", and a.zip again with other parameters and the longest
    // wait.
    installSet(sequence(agentEntry("a.zip", "-s  -f", "\"30\"") + ", " + agentEntry("missing.zip", "", "\"5\"")
                        + ", " + agentEntry("b.vmexe", "") + ", " + agentEntry("a.zip", "again", "\"2147483647\"")));
    component("packages", "a.zip");
    component("packages", "b.vmexe");
    component("packages", "unlisted.zip");
    component("zq/swpackages", "a.zip");

    // RC_FAILURE is the expected result of every run in these tests, also of those that deploy.
    // The messages, the recorded waits and the staging folder are what tell the outcomes apart.
    EXPECT_EQ(RC_FAILURE, run());
    EXPECT_TRUE(info("Floppy mounted at " + floppy));
    // Only the listed files are copied, from "packages" when it exists.
    EXPECT_EQ((QStringList{"a.zip", "b.vmexe"}), QDir(staging).entryList(QDir::Files, QDir::Name));
    EXPECT_EQ("payload of a.zip", readFile(staging + "/a.zip"));
    // The source file is still there: components are copied off the medium, not moved.
    EXPECT_TRUE(QFileInfo::exists(boot + "/packages/a.zip"));
    // The parameters split at single blanks, empty pieces kept, joined again.
    EXPECT_EQ((QStringList{"Deploying component (a.zip) with parameters (-s  -f)",
                           "Deploying component (b.vmexe) with parameters ()",
                           "Deploying component (a.zip) with parameters (again)"}),
              deployed());
    EXPECT_TRUE(error("Component missing.zip do not exist in the staging directory"));
    // 30 seconds give 30000. The missing file's 5 seconds and the zero wait of b.vmexe leave no
    // record, so a wait follows a deployed component with a positive time.
    EXPECT_EQ((QList<qint64>{30000, Q_INT64_C(2147483647000)}), deployer->waits);
    EXPECT_TRUE(QString::fromUtf8(logs->logger()->healthLogBuffer(7)).contains("Deploying component (b.vmexe)"));
}

TEST_F(OfflineDeployTest, ARunAfterAnotherReplacesTheStagedCopies)
{
    installSet(sequence(agentEntry("a.zip", "")));
    component("packages", "a.zip");
    EXPECT_EQ(RC_FAILURE, run());
    // The staging folder keeps the first run's a.zip. A copy that stopped at an existing file
    // would leave the old payload there or report a failed copy.
    writeFile(boot + "/packages/a.zip", "a newer payload");
    logs->clear();
    EXPECT_EQ(RC_FAILURE, run());
    EXPECT_FALSE(error("Unable to copy folder"));
    EXPECT_EQ(1, deployed().size());
    EXPECT_EQ("a newer payload", readFile(staging + "/a.zip"));
}

// The components run from the work folder's staging folder only while it is
// the program's alone: a folder another user made or others may write, a
// link in its place or planted inside it, and nothing is deployed.
TEST_F(OfflineDeployTest, NothingIsDeployedFromAStagingFolderSomeoneElseCouldHaveChanged)
{
    installSet(sequence(agentEntry("a.zip", "")));
    component("packages", "a.zip");
    // The target of both links below. It has to stay empty, which shows that no component was
    // copied through a link.
    const QString outside = sandbox->path(QStringLiteral("outside"));
    QDir().mkpath(outside);
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"another user's folder",
         [&] {
             QDir().mkpath(staging);
             // Giving a folder to another user needs root rights on Linux, so this case does too.
             ASSERT_EQ(0, ::chown(QFile::encodeName(staging).constData(), 65534, 65534));
         }},
        {"a folder others may write",
         [&] {
             QDir().mkpath(staging);
             // Set with chmod because the mode of a newly made folder is cut by the umask.
             ASSERT_EQ(0, ::chmod(QFile::encodeName(staging).constData(), 0777));
         }},
        {"a link in its place", [&] { ASSERT_TRUE(QFile::link(outside, staging)); }},
        {"a link planted inside",
         [&] {
             // The folder is first brought into the state the program accepts, so the planted link
             // is the sole reason left to refuse it.
             ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(staging));
             ASSERT_TRUE(QFile::link(outside, staging + QStringLiteral("/planted")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the link case's link without touching its target. On a real folder this call
        // fails without effect and the next line clears the folder, so the order matters.
        QFile::remove(staging);
        QDir(staging).removeRecursively();
        // A failed ASSERT inside the lambda leaves the lambda alone; the test is marked failed but
        // the run below still takes place.
        c.arrange();
        logs->clear();
        EXPECT_EQ(RC_FAILURE, run());
        EXPECT_TRUE(deployed().isEmpty());
        EXPECT_TRUE(logs->anyContains(QStringLiteral("cannot be used"))) << qPrintable(logs->text().right(2000));
        EXPECT_TRUE(QDir(outside).isEmpty());
    }
}

TEST_F(OfflineDeployTest, WithoutPackagesTheComponentsComeFromTheSwpackagesFolder)
{
    installSet(sequence(agentEntry("a.zip", "")));
    component("zq/swpackages", "a.zip");
    EXPECT_EQ(RC_FAILURE, run());
    EXPECT_EQ(1, deployed().size());
    EXPECT_EQ("payload of a.zip", readFile(staging + "/a.zip"));

    QDir(boot + "/zq").removeRecursively();
    // The copy staged by the first run must go, so that the second run, with neither source folder
    // left, has nothing to deploy.
    QDir(staging).removeRecursively();
    logs->clear();
    EXPECT_EQ(RC_FAILURE, run());
    EXPECT_TRUE(error("Unable to copy folder"));
    EXPECT_TRUE(deployed().isEmpty());
}

TEST_F(OfflineDeployTest, AMissingFloppyOrSequenceEndsTheRunWithItsMessage)
{
    const QByteArray others =
        sequence(R"({"UpdatableBy": ["Bmc"], "Command": "ApplyUpdate", "Filename": "a.zip", "ExecutionParameters": ""})");
    // An empty table keeps the mount table that is already there. The row that replaces it stands
    // last, since nothing restores the floppy's mount afterwards; a new row that needs the floppy
    // belongs before it.
    struct Case {
        const char* name;
        QByteArray table;
        QByteArray installSet;  // empty: no file
        QString error;
    } cases[] = {
        {"no sequence file", "", "", "Could not find the installset.json file in all available mount paths"},
        {"only other updaters", "", others,
         "No component found in installset.json or error while parsing file; file content: "
             + QString::fromUtf8(others)},
        {"not JSON", "", "Sequence:", "No component found in installset.json or error while parsing file; file "
                                      "content: Sequence:"},
        {"no usb mount", "/dev/sda1 on / type ext4 (rw)\n", "", "Unable to detect floppy mount location"},
    };
    component("packages", "a.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.table.isEmpty())
            mountTable(c.table);
        // Clears the sequence the previous row wrote, otherwise a row without one would read the
        // old text.
        QFile::remove(floppy + "/installset.json");
        if (!c.installSet.isEmpty())
            installSet(c.installSet);
        logs->clear();
        EXPECT_EQ(RC_FAILURE, run());
        EXPECT_TRUE(error(c.error)) << qPrintable(logs->text());
        EXPECT_TRUE(deployed().isEmpty());
        // The staging folder is not even created when the floppy or a usable sequence is missing.
        EXPECT_FALSE(QFileInfo::exists(staging));
    }
}

}  // namespace
