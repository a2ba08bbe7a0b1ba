// Engine log gathering with fakepux's gatherlogs.sh: the archive name rule,
// the prefixed rename, the move into the log-archive folder and its pruning.
#include "common/src/global.h"
#include "src/engine/gatherlogs.h"
#include "tests/src/engine/engine_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

using enginetest::EngineTest;

TEST(EngineGatherLogs, ArchiveNameIsOneTokenEndingInZipOrTarGz)
{
    const struct {
        const char* output;
        const char* name;
    } cases[] = {
        {"ZQPUX_Logs_20200101.zip\n", "ZQPUX_Logs_20200101.zip"},
        {"Logs archived to /var/tmp/x/PUX_OXU_Logs_1.tar.gz\ndone", "PUX_OXU_Logs_1.tar.gz"},
        {"first PUX_OXU_Logs_a.tar.gz then ZQPUX_Logs_b.zip", "PUX_OXU_Logs_a.tar.gz"},
        {"PUX_OXU_Logs_1.tar.gz.part", ""},
        {"PUX_OXU_Logs_ 1.zip", ""},
        {"PUX_OXU_Logs_1.zip\nsecond line.tar.gz", "PUX_OXU_Logs_1.zip"},
        {"ZQPUX_Logs_x\nmore.zip", ""},
        {"PUX_OXU_Logs_../../etc/evil.zip", ""},
        {"PUX_OXU_Logs_1.TAR.GZ", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gatheredArchiveName(QLatin1String(c.output)), QLatin1String(c.name)) << c.output;
}

TEST_F(EngineTest, GatheredArchiveIsRenamedMovedAndPrunedToSix)
{
    makeTree(true);
    const QString work = sandbox->path("work");
    QDir().mkpath(work);
    CGlobal::g_tmpDir = QDir(work);
    CGlobal::g_engineTmpDir = QDir(work);
    const QString logs = work + "/logs";
    QDir().mkpath(logs);
    for (int i = 0; i < 6; ++i) {
        const QString old = logs + QStringLiteral("/Stage_PUX_OXU_Logs_old%1.tar.gz").arg(i);
        writeFile(old, "old");
        setModified(old, -1000 + i);
    }
    writeFile(logs + "/unrelated.txt", "stays");
    writeFile(staging + "/gatherlogs.name", "PUX_OXU_Logs_1.tar.gz");
    writeFile(staging + "/gatherlogs.status", "1");  // the exit status is not looked at

    QString archive;
    ASSERT_TRUE(gatherLogs("Deploy", true, true, staging, archive, false, true));
    EXPECT_EQ(archive, QDir(staging).absolutePath() + "/Deploy_PUX_OXU_Logs_1.tar.gz");
    EXPECT_FALSE(QFile::exists(archive));
    EXPECT_TRUE(QFile::exists(logs + "/Deploy_PUX_OXU_Logs_1.tar.gz"));
    EXPECT_FALSE(QFile::exists(logs + "/Stage_PUX_OXU_Logs_old0.tar.gz"));
    EXPECT_TRUE(QFile::exists(logs + "/Stage_PUX_OXU_Logs_old1.tar.gz"));
    EXPECT_TRUE(QFile::exists(logs + "/unrelated.txt"));
    EXPECT_EQ(QString::fromUtf8(readFile(staging + "/gatherlogs.log")).trimmed(),
              "--debuglogdir " + QDir(work).canonicalPath() + "/pux");
}

TEST_F(EngineTest, ZipArchiveIsRenamedButStaysBeside)
{
    makeTree(false);
    writeFile(staging + "/gatherlogs.name", "ZQPUX_Logs_20200101.zip");
    QString archive;
    ASSERT_TRUE(gatherLogs("Verify", true, true, staging, archive, true, false));
    EXPECT_TRUE(QFile::exists(staging + "/Verify_ZQPUX_Logs_20200101.zip"));
    EXPECT_EQ(QString::fromUtf8(readFile(staging + "/gatherlogs.log")).trimmed(), "-oxulogs");
}

TEST_F(EngineTest, GatheringFailsWithoutScriptArchiveNameOrArchive)
{
    makeTree(false);
    QString archive = "unchanged";
    // Only the engine's script exists and it is not wanted; none lies beside the test program.
    EXPECT_FALSE(gatherLogs("Stage", false, false, staging, archive, false, false));
    // Output that names no archive.
    writeFile(staging + "/gatherlogs.out", "nothing collected\n");
    EXPECT_FALSE(gatherLogs("Stage", true, false, staging, archive, false, false));
    // A named archive that is not there cannot take its new name.
    writeFile(staging + "/gatherlogs.out", "PUX_OXU_Logs_missing.tar.gz\n");
    EXPECT_FALSE(gatherLogs("Stage", true, false, staging, archive, false, false));
    EXPECT_EQ(archive, "unchanged");
    QFile::remove(staging + "/gatherlogs.sh");
    EXPECT_FALSE(gatherLogs("Stage", true, false, staging + "/x64", archive, false, false));
}
