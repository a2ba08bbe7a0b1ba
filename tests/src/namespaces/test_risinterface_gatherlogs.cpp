// Gathered logs in kelsim's BLOB store: the pieces by archive size read back
// equal, old keys replaced, the undo, and the log copy at exit in the offline
// environment. A small gather-logs script beside the program (a sandbox
// folder standing for the executable's) copies a prepared archive; the
// staged engine's scripts, which no digest covers here, must never run.
#include "tests/src/namespaces/namespaces_fixture.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/stagingfolder.h"
#include "src/namespaces/blobofflinelogupload.h"
#include "src/namespaces/loggatherer.h"

#include <QDir>
#include <QRandomGenerator>

using namespace oxutest;

namespace {

// Each test plants an archive of random bytes, has the code under test run the sandbox's gather
// script and upload the result, then reads the objects back from kelsim over HTTP and compares
// bytes, counts and log lines. The fixture's set-up redirects the global program folder and writes
// the scripts there, so it has to finish before anything is gathered. Tests that swap further
// globals (temporary folder, uploader, gatherer) put them back themselves. The key below holds the
// number of pieces as decimal text, and a reader needs it to know which numbered pieces belong
// together.
const QString kCount = "FWU_ZQPUXDETAILLOG_NCHUNKS";

class GatherLogsTest : public NamespacesTest {
protected:
    void SetUp() override
    {
        NamespacesTest::SetUp();
        // The BLOB store takes files from the program's folders only.
        staging = sandbox->sandboxed("/tmp/oxu/stagingdirectory");
        // Saved before the first assertion that can end the set-up: googletest still runs TearDown
        // after a fatal failure there, and it restores from this copy.
        savedBin = CGlobal::g_oxuBinDir;
        CGlobal::g_oxuBinDir = QDir(sandbox->path("opt/oxu/bin"));
        ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(staging));
        makeScript(staging);
    }
    void TearDown() override
    {
        CGlobal::g_oxuBinDir = savedBin;
        NamespacesTest::TearDown();
    }
    // A failed assertion here leaves only this helper, not the calling test. The owner's execute
    // bit is set explicitly because a file newly made through QFile doesn't get one.
    static void writeScript(const QString& path, const QByteArray& body)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile script(path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(body);
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The program's script copies the staging directory's archive.bin; the
    // staged ones (replaced by someone) would leave a canary.
    void makeScript(const QString& stagingDir)
    {
        // The copy goes to the working directory, and && holds the name back when cp fails, so a
        // missing archive.bin yields an error status and no archive name.
        writeScript(CGlobal::g_oxuBinDir.filePath("gatherlogs.sh"),
                    "#!/bin/sh\ncp '" + stagingDir.toUtf8() +
                        "/archive.bin' PUX_OXU_Logs_1.tar.gz && echo \"Logs in PUX_OXU_Logs_1.tar.gz\"\n");
        // It also delivers an archive and prints its name, so a run of it could pass for a proper
        // one; the canary file is what gives it away.
        const QByteArray replaced = "#!/bin/sh\ntouch '" + canary().toUtf8() +
                                    "'\ncp ../archive.bin PUX_OXU_Logs_1.tar.gz; echo PUX_OXU_Logs_1.tar.gz\n";
        writeScript(stagingDir + "/x64/gatherlogs.sh", replaced);
        writeScript(stagingDir + "/gatherlogs.sh", replaced);
    }
    QString canary() const { return sandbox->path("staged-script-ran"); }
    QDir savedBin;
    // Writes exactly the asked number of bytes and returns them for comparison. Random content
    // makes swapped or repeated pieces show up. The file is closed, and so flushed, when the
    // function returns, before a script can copy it.
    QByteArray archive(int size, const QString& stagingDir = QString())
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
        QFile f((stagingDir.isEmpty() ? staging : stagingDir) + "/archive.bin");
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return bytes;
    }
    // One object of the "tmp" namespace; null when kelsim has none.
    QByteArray blob(const QString& key)
    {
        int status = 0;
        const QJsonObject o =
            kelsim->request("GET", "/blob?namespace=tmp&key=" + key.toUtf8(), QJsonObject(), &status);
        // A missing object and a stored empty one compare equal as byte arrays, so tests that care
        // about presence ask hasBlob() instead.
        return status == 200 ? QByteArray::fromBase64(o.value("data").toString().toLatin1()) : QByteArray();
    }
    bool hasBlob(const QString& key)
    {
        int status = 0;
        kelsim->request("GET", "/blob?namespace=tmp&key=" + key.toUtf8(), QJsonObject(), &status);
        return status == 200;
    }
    // Joins pieces 0 to n-1 in order. A missing piece adds nothing, which leaves the result too
    // short wherever that piece should have held bytes.
    QByteArray pieces(int n)
    {
        QByteArray all;
        for (int i = 0; i < n; ++i)
            all += blob(QStringLiteral("FWU_ZQPUXDETAILLOG_CHUNK%1").arg(i));
        return all;
    }
    QString staging;
};

TEST_F(GatherLogsTest, TheArchiveIsStoredInPiecesThatReadBackEqual)
{
    struct Case {
        int size;
        int count;
        QList<int> sizes;
    } cases[] = {
        {100, 1, {100}},
        {15280, 2, {15280, 0}},
        {30561, 3, {15280, 15280, 1}},
    };
    CRISInterface& r = make(true, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const QByteArray bytes = archive(c.size);
        // Cleared every round, since the log checks below expect some messages to be absent and an
        // earlier case may have logged them.
        logs->clear();
        EXPECT_EQ(0, r.gatherOfflineLogs(staging, "Stage"));
        EXPECT_EQ(QByteArray::number(c.count), blob(kCount));
        for (int i = 0; i < c.sizes.size(); ++i)
            EXPECT_EQ(c.sizes[i], blob(QStringLiteral("FWU_ZQPUXDETAILLOG_CHUNK%1").arg(i)).size()) << i;
        EXPECT_EQ(bytes, pieces(c.count));
        EXPECT_EQ(c.count == 1, !logged("Read ")) << "one piece is the archive itself";
        EXPECT_FALSE(QFile::exists(staging + "/x64/Stage_PUX_OXU_Logs_1.tar.gz")) << "the archive is removed";
        EXPECT_FALSE(QFile::exists(staging + "/temp.txt"));
        EXPECT_FALSE(QFile::exists((staging + "/chunknumber")));
        EXPECT_EQ(c.size == 15280, logged("Reading from original file failed")) << "an empty last piece";
        EXPECT_FALSE(QFile::exists(CGlobal::g_oxuBinDir.filePath("Stage_PUX_OXU_Logs_1.tar.gz")));
    }
    EXPECT_FALSE(QFile::exists(canary())) << "a staged script ran";
}

TEST_F(GatherLogsTest, OldPiecesAreReplacedAndHigherOnesLeftAlone)
{
    CRISInterface& r = make(true, true);
    // 61121 bytes make five pieces, numbered 0 to 4, so that piece 4 lies well above what the
    // second upload writes.
    archive(4 * 15280 + 1);
    ASSERT_EQ(0, r.gatherOfflineLogs(staging, "Error"));
    ASSERT_TRUE(hasBlob("FWU_ZQPUXDETAILLOG_CHUNK4"));
    // One byte over a full piece: pieces 0 and 1 are written anew, while 2 to 4 are left from the
    // first upload.
    const QByteArray smaller = archive(15281);
    logs->clear();
    ASSERT_EQ(0, r.gatherOfflineLogs(staging, "Error"));
    EXPECT_EQ("2", blob(kCount));
    EXPECT_EQ(smaller, pieces(2));
    EXPECT_TRUE(logged("Deleted FWU_ZQPUXDETAILLOG_CHUNK1, return code=0"));
    EXPECT_TRUE(logged("Deleted FWU_ZQPUXDETAILLOG_NCHUNKS, return code=0"));
    EXPECT_TRUE(hasBlob("FWU_ZQPUXDETAILLOG_CHUNK4")) << "the count tells what belongs to the upload";
}

TEST_F(GatherLogsTest, FailuresAreReportedAndAFailedUploadIsMarked)
{
    CRISInterface& r = make(true, true);

    // This must come first: the check that no count exists holds only until a later step stores
    // one.
    archive(0);
    EXPECT_EQ(RC_GATHERLOGS_EMPTY_ARCHIVE, r.gatherOfflineLogs(staging, "Stage"));
    EXPECT_FALSE(hasBlob(kCount)) << "nothing sent";

    // A piece file that cannot be made undoes the upload.
    archive(20000);
    // A directory under the piece file's name can't be opened for writing. The archive needs more
    // than 15280 bytes to get this far, as a single piece is sent without a piece file; 20000
    // gives two.
    QDir().mkpath(staging + "/temp.txt");
    EXPECT_EQ(RC_GATHERLOGS_PIECES_FAILED, r.gatherOfflineLogs(staging, "Stage"));
    EXPECT_EQ("0", blob(kCount));
    QDir(staging + "/temp.txt").removeRecursively();

    // No count file: nothing reaches the store.
    QDir().mkpath(staging + "/chunknumber/x");
    archive(100);
    EXPECT_EQ(RC_GATHERLOGS_NO_COUNT_FILE, r.gatherOfflineLogs(staging, "Stage"));
    // The "0" comes from the undone upload above, so these two steps depend on their order.
    EXPECT_EQ("0", blob(kCount)) << "left as it was";
    EXPECT_FALSE(QFile::exists(staging + "/x64/Stage_PUX_OXU_Logs_1.tar.gz"));
    QDir((staging + "/chunknumber")).removeRecursively();

    // Without the program's own script nothing runs, the staged ones neither.
    QFile::remove(CGlobal::g_oxuBinDir.filePath("gatherlogs.sh"));
    EXPECT_EQ(RC_FAILURE, r.gatherOfflineLogs(staging, "Stage"));
    EXPECT_TRUE(logged("Unable to gatherlogs"));
    EXPECT_TRUE(logs->has(CLogger::LOG_WARN, "Unable to collect logs ; gatherlogs file doesn't exist \n"));
    EXPECT_FALSE(QFile::exists(canary())) << "a staged script ran";
    QStringList none;
    EXPECT_EQ(RC_FAILURE, r.writeGatherlogsToBlob(0, staging, "x", none));
}

TEST_F(GatherLogsTest, InTheOfflineEnvironmentTheLogsAreCopiedAtExitAndReadBackEqual)
{
    const QString work = sandbox->sandboxed("/tmp/oxu/work");
    const QDir before = CGlobal::g_engineTmpDir;
    // The call under test is given no staging path, so the global temporary folder is pointed at a
    // work folder with a prepared staging directory inside.
    CGlobal::g_engineTmpDir = QDir(work);
    const QString stagingDir = work + "/" + STAGING_DIRECTORY_NAME;
    ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(stagingDir)) << "as a stage leaves it";
    // Rewrites the program's script too, which the set-up had aimed at the other staging folder.
    makeScript(stagingDir);
    const QByteArray bytes = archive(40000, stagingDir);
    CBlobOfflineLogUpload upload;
    // The installed object is a local, so the previous one has to be back before this function
    // returns, or a dangling pointer would stay behind.
    COfflineLogUpload* previous = COfflineLogUpload::install(&upload);

    // The call with the flag off goes first, since the next one stores the count whose absence is
    // checked here.
    CGlobal::writeLogsToBlobForOffline(appDir, false, true);
    EXPECT_FALSE(hasBlob(kCount)) << "only in the offline environment";
    CGlobal::writeLogsToBlobForOffline(appDir, true, true);
    // 40000 bytes are two full pieces, 30560 bytes, and a third of 9440.
    EXPECT_EQ("3", blob(kCount));
    EXPECT_EQ(bytes, pieces(3));
    EXPECT_FALSE(QFile::exists(canary())) << "a staged script ran";

    COfflineLogUpload::install(previous);
    CGlobal::g_engineTmpDir = before;
}

}  // namespace

namespace {

TEST_F(GatherLogsTest, WithoutAnInstalledGathererNothingIsGatheredAndTheFailureIsLogged)
{
    CRISInterface& r = make(true, true);
    archive(100);
    CLogGatherer* previous = CLogGatherer::install(nullptr);
    const RetCode result = r.gatherOfflineLogs(staging, "Stage");
    // Put back before any check, so a failing expectation can't leave later tests without a
    // gatherer.
    CLogGatherer::install(previous);
    EXPECT_EQ(RC_FAILURE, result);
    EXPECT_TRUE(logs->has(CLogger::LOG_ERROR, "No log gatherer is installed: no logs were gathered"));
    EXPECT_TRUE(logged("Unable to gatherlogs"));
    EXPECT_FALSE(hasBlob(kCount)) << "nothing sent";
    // Comes after the check for an absent count, because this successful run stores one.
    EXPECT_EQ(0, r.gatherOfflineLogs(staging, "Stage")) << "the program's gatherer is back";
}

}  // namespace
