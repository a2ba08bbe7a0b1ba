// Engine runs against fakepux: what the engine is given (arguments, working
// folder, environment, decoded input text), the exit-code table, the time
// limit, and that no secret is left in a log or a file.
#include "common/src/stagingfolder.h"
#include "src/engine/enginechecks.h"
#include "src/engine/enginerun.h"
#include "src/engine/engineinput.h"
#include "src/engine/gatherlogs.h"
#include "tests/src/engine/engine_fixture.h"
#include "tests/support/listing_turn.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutex>

#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using enginetest::EngineTest;

namespace {

struct Composed {
    RetCode result;
    QString text;
    QStringList args;
    QString key;
};

}  // namespace

class EngineRunTest : public EngineTest {
protected:
    // The order the adapter's stage, install and verify use the pieces in.
    Composed runMode(const QString& mode, const EngineInputOptions& base, bool tpm, int timeoutMs = 30000,
                     const EngineProgressPost& post = EngineProgressPost())
    {
        EngineInputOptions o = base;
        o.mode = mode;
        o.debranded = debranded;
        o.stagingDir = staging;
        o.sourcePath = bundle;
        Composed c;
        QString text;
        updateTPMFlag(tpm, o.zqpuxVersion, c.args, text);
        text += prepareInputFileContents(o);
        c.text = text;
        const QString path = inputFilePath(staging, mode);
        EXPECT_EQ(createEncryptedInputFile(text, path, c.key), 0);
        getCommandArgList(c.args, path, mode, false);
        EngineRun run;
        run.stagingDir = staging;
        run.build = EngineBuild(debranded);
        run.args = c.args;
        run.timeoutMs = timeoutMs;
        run.stdinText = c.key;
        run.rootDir = mode == QLatin1String("Stage") ? bundle : QString();
        run.secrets = QStringList{o.userName, o.password};
        run.post = post;
        c.result = runZQPUX(run);
        return c;
    }
};

TEST_F(EngineRunTest, EngineGetsItsArgumentsFolderRootAndDecodedTextInBothBuilds)
{
    for (bool build : {false, true}) {
        makeTree(build);
        QFile::remove(recordFile());
        scenario("exit=0");
        EngineInputOptions o;
        o.zqpuxVersion = "8.1";
        o.userName = "admin";
        o.password = "pa55word";
        for (const char* mode : {"Stage", "Deploy", "Verify"}) {
            const Composed c = runMode(QLatin1String(mode), o, true);
            EXPECT_EQ(c.result, RC_ENGINE_SUCCESS) << mode;
            const QList<enginetest::FakepuxRun> all = runs();
            ASSERT_FALSE(all.isEmpty());
            const enginetest::FakepuxRun r = all.last();
            EXPECT_EQ(r.decode, "ok") << mode;
            EXPECT_EQ(r.key, "line of 32");
            EXPECT_EQ(r.mode, QLatin1String(mode));
            EXPECT_EQ(r.args, c.args) << mode;
            EXPECT_EQ(r.text, c.text) << mode;
            EXPECT_TRUE(r.text.endsWith("KEL_PASSWORD=pa55word\n[END]"));
            EXPECT_EQ(r.cwd, QDir(staging + "/x64").canonicalPath());
            const QString root = (build ? "PUX_ROOT=" : "ZQPUX_ROOT=") + bundle;
            EXPECT_EQ(r.env.contains(root), QLatin1String(mode) == QLatin1String("Stage")) << mode;
        }
        QDir(staging).removeRecursively();
    }
}

TEST_F(EngineRunTest, ExitStatusesMapByTheTable)
{
    makeTree(false);
    const struct {
        int exit;
        RetCode code;
    } cases[] = {{0, RC_ENGINE_SUCCESS},
                 {1, RC_ENGINE_SUCCESS_REBOOT_REQUIRED},
                 {3, RC_ENGINE_ALREADY_UP_TO_DATE},
                 {255, RC_ENGINE_GENERAL_FAILURE},
                 {254, RC_ENGINE_BAD_PARAMETER},
                 {253, RC_COMPONENT_FAILED_TO_DEPLOY},
                 {252, RC_FAILURE},
                 {2, RC_FAILURE}};
    for (const auto& c : cases) {
        scenario(QStringLiteral("exit=%1").arg(c.exit));
        EXPECT_EQ(runMode("Verify", EngineInputOptions(), false).result, c.code) << c.exit;
    }
    const struct {
        int status;
        RetCode code;
    } negative[] = {{-1, RC_ENGINE_GENERAL_FAILURE}, {-2, RC_ENGINE_BAD_PARAMETER},
                    {-3, RC_COMPONENT_FAILED_TO_DEPLOY}, {-4, RC_FAILURE}};
    for (const auto& c : negative)
        EXPECT_EQ(validateCommandResponse(c.status), c.code) << c.status;
}

TEST_F(EngineRunTest, HangingEngineIsKilledAtTheLimitAndTheWatcherStops)
{
    // The engine's service shows in the machine's process listing, which the
    // instance tests read too: take turns with them.
    const oxutest::ListingTurn turn(oxutest::ListingTurn::Kind::RunsEngineLookAlikes);
    makeTree(false);
    scenario("run_ms=60000\nexit=0");
    int posts = 0;
    const Composed c = runMode("Deploy", EngineInputOptions(), false, 1500,
                               [&posts](const QString&, const QString&) { ++posts; });
    EXPECT_EQ(c.result, RC_FAILURE);
    // Neither the engine nor its service is left running.
    QDirIterator it("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        QFile cmdline(it.next() + "/cmdline");
        if (cmdline.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(cmdline.readAll().contains(QFile::encodeName(staging))) << it.filePath().toStdString();
        }
    }
}

TEST_F(EngineRunTest, MissingEngineGivesOne)
{
    QDir().mkpath(staging + "/x64");
    EngineRun run;
    run.stagingDir = staging;
    run.args = QStringList{"-inputfileenc", staging + "/none.txt"};
    run.timeoutMs = 5000;
    run.stdinText = "00112233445566778899aabbccddeeff";
    EXPECT_EQ(runZQPUX(run), RC_FAILURE);
}

TEST_F(EngineRunTest, OutputIsMaskedAndNoSecretIsLeftInALogOrFile)
{
    oxutest::LogCapture log(sandbox->path("oxu_1.log"));
    makeTree(true);
    scenario("exit=0\nstdout=fetching https://admin:pa55word@10.0.0.1/bundle.iso\n"
             "stderr=KEL_PASSWORD=pa55word rejected for user admin");
    EngineInputOptions o;
    o.zqpuxVersion = "8.2";
    o.userName = "admin";
    o.password = "pa55word";
    const Composed c = runMode("Stage", o, false);
    ASSERT_EQ(c.result, RC_ENGINE_SUCCESS);
    QFile::remove(staging + "/x64/fakepux.scenario");  // the test's own words for the engine
    EXPECT_TRUE(log.anyContains("https://<********>10.0.0.1/bundle.iso"));
    EXPECT_TRUE(log.anyContains("KEL_PASSWORD=<********>"));
    EXPECT_EQ(filesContaining("pa55word"), QStringList());
    EXPECT_EQ(filesContaining(c.key.toLatin1()), QStringList());
    EXPECT_EQ(filesContaining("[TARGETS]"), QStringList());
}

TEST(EngineOutputMask, MasksUriCredentialsCredentialKeysAndSecrets)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"get http://u:p@host/x done", "get http://<********>host/x done"},
        {"get https://u:p@ss@host/x", "get https://<********>host/x"},
        {"KEL_USERNAME=root\nnext", "KEL_USERNAME=<********>\nnext"},
        {"kel_password = x y", "kel_password =<********>"},
        {"the key 00ff is here", "the key <********> is here"},
        {"plain https://host/path", "plain https://host/path"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskEngineOutput(QLatin1String(c.in), QStringList{"00ff", QString()}), QLatin1String(c.out)) << c.in;
}

TEST_F(EngineRunTest, CacheFilesTheEngineLeavesAreRemovedBelowTheStagingDirectory)
{
    makeTree(false);
    scenario("exit=0\ncache_files=1");
    ASSERT_EQ(runMode("Stage", EngineInputOptions(), false).result, RC_ENGINE_SUCCESS);
    ASSERT_TRUE(QFile::exists(staging + "/x64/db/cache/inventory.pdb-wal"));
    EXPECT_TRUE(removeDbCacheFiles(staging));
    EXPECT_FALSE(QFile::exists(staging + "/x64/db/cache/inventory.pdb-wal"));
    EXPECT_FALSE(QFile::exists(staging + "/x64/zqpuxdb.pdb-shm"));
    EXPECT_TRUE(QFile::exists(staging + "/x64/zqpux_bin_x64"));
}

TEST_F(EngineRunTest, NothingStagedRunsFromAFolderSomeoneElseCouldHaveChanged)
{
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void()> alter;
        bool needsRoot;
    };
    const Case cases[] = {
        {"a named pipe beside the engine",
         [this] {
             ASSERT_EQ(::mkfifo(QFile::encodeName(staging + "/x64/zqpux_service_x64.pipe").constData(), 0600), 0);
         },
         false},
        {"a link below the folder",
         [this] { ASSERT_TRUE(QFile::link("/etc/hostname", staging + "/hostname")); }, false},
        {"a script its group may change",
         [this] {
             ASSERT_EQ(::chmod(QFile::encodeName(staging + "/gatherlogs.sh").constData(), 0775), 0);
         },
         false},
        {"the folder open to others",
         [this] { ASSERT_EQ(::chmod(QFile::encodeName(staging).constData(), 0755), 0); }, false},
        {"the marker gone",
         [this] { ASSERT_TRUE(QFile::remove(staging + "/" + CStagingFolder::markerName())); },
         false},
        {"another user's engine",
         [this] {
             ASSERT_EQ(::chown(QFile::encodeName(staging + "/x64/zqpux_bin_x64").constData(), 65534, 65534), 0);
         },
         true},
    };
    const auto verifyRun = [this] {
        EngineInputOptions o;
        o.mode = "Verify";
        o.stagingDir = staging;
        EngineRun run;
        prepareRun(o, run);
        return runZQPUX(run);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root)
            continue;
        QDir(staging).removeRecursively();
        makeTree(false);
        scenario("version=Puxware 8.1");
        writeFile(staging + "/gatherlogs.name", "ZQPUX_Logs_1.zip");
        c.alter();
        EXPECT_EQ(verifyRun(), RC_FAILURE);
        QString answer;
        EXPECT_FALSE(queryEngineVersion(staging, EngineBuild(false), answer));
        QString archive;
        EXPECT_FALSE(gatherStagedLogs([](const QString&) { return 0; }, "Verify", false, staging, archive, false));
        EXPECT_TRUE(runs().isEmpty()) << "the engine ran";
        EXPECT_FALSE(QFile::exists(staging + "/gatherlogs.log")) << "the staged script ran";
    }
    // The same tree, the program's alone, runs.
    QDir(staging).removeRecursively();
    makeTree(false);
    scenario("version=Puxware 8.1");
    QString answer;
    EXPECT_TRUE(queryEngineVersion(staging, EngineBuild(false), answer));
    EXPECT_NE(verifyRun(), RC_FAILURE);
    EXPECT_EQ(runs().size(), 1);
}
