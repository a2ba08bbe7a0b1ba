// The gathered-log upload from a staging folder the user chose: the BLOB
// store takes the piece-count file from the staging folder once the
// namespace layer knows the folder is the program's own (marked), and from
// no unmarked folder; a folder someone else owns, can write or planted
// something in is written into by neither road, the stage's nor the exit's.
// A gatherer of the test's own stands in for the engine's script, so only
// the folder's admission is under test.
#include "tests/src/namespaces/namespaces_fixture.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/offlinelogupload.h"
#include "common/src/stagingfolder.h"
#include "src/namespaces/blobofflinelogupload.h"
#include "src/namespaces/loggatherer.h"
#include "tests/src/namespaces/fixed_archive_gatherer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace oxutest;

namespace {

const QString kCount = "FWU_ZQPUXDETAILLOG_NCHUNKS";

// Holds what both tests share: a gatherer registered for the whole program while a test runs, and
// helpers that spoil a folder and record what is in it. The helpers let a test compare a folder
// before and after a refused upload.
class ChosenStagingUploadTest : public NamespacesTest {
protected:
    void SetUp() override
    {
        NamespacesTest::SetUp();
        // install hands back the gatherer it replaces, which is kept for TearDown to put back.
        previous = CLogGatherer::install(&gatherer);
    }
    void TearDown() override
    {
        // The registered pointer is to a member of this fixture, so it has to be taken out before
        // the fixture is destroyed; otherwise later code could call a dead object.
        CLogGatherer::install(previous);
        NamespacesTest::TearDown();
    }
    // Any status other than 200 gives an empty array, so a blob that was never stored and one
    // stored empty look the same to the caller.
    QByteArray blob(const QString& key)
    {
        int status = 0;
        const QJsonObject o =
            kelsim->request("GET", "/blob?namespace=tmp&key=" + key.toUtf8(), QJsonObject(), &status);
        return status == 200 ? QByteArray::fromBase64(o.value("data").toString().toLatin1()) : QByteArray();
    }
    // Every entry below folder with its kind, mode, size and inode, links
    // not followed: anything made, removed, replaced or written shows.
    static QStringList snapshot(const QString& folder)
    {
        QStringList entries;
        // Without the System flag Qt leaves out pipes and broken links, and without Hidden the dot
        // files, so a planted entry could go unrecorded. The folder itself is not an entry, only
        // what lies below it.
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Zeroed first, so an entry that lstat cannot read gives the same text each time
            // instead of stack garbage.
            struct stat st {};
            ::lstat(QFile::encodeName(path).constData(), &st);
            entries << QStringLiteral("%1 %2 %3 %4 %5")
                           .arg(path)
                           .arg(st.st_mode, 0, 8)
                           .arg(st.st_uid)
                           .arg(st.st_size)
                           .arg(st.st_ino);
        }
        // The iterator promises no order, so two snapshots of an unchanged folder compare equal
        // only once sorted.
        entries.sort();
        return entries;
    }
    // A folder outside with a file a planted link points at.
    QString outside()
    {
        const QString folder = sandbox->path("outside");
        QDir().mkpath(folder);
        QFile victim(folder + "/victim");
        // An existing victim is left alone, so a repeated call changes neither its content nor its
        // inode.
        if (!victim.exists() && victim.open(QIODevice::WriteOnly))
            victim.write("keep");
        return folder;
    }
    static void link(const QString& target, const QString& at)
    {
        // A failed ASSERT in a helper returns from the helper only. That form of return also needs
        // a void function, which is why these helpers give nothing back.
        ASSERT_EQ(0, ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData())) << at.toStdString();
    }
    // A plain open of a pipe for writing waits until a reader comes, so code that opened the
    // planted pipe that way would hang here rather than fail.
    static void pipe(const QString& at) { ASSERT_EQ(0, ::mkfifo(QFile::encodeName(at).constData(), 0600)); }
    // lchown changes a link itself and not its target. Giving a file to another user needs
    // privilege, so without it the rows that use this stop at the ASSERT.
    static void chown(const QString& at) { ASSERT_EQ(0, ::lchown(QFile::encodeName(at).constData(), 65534, 65534)); }
    // chmod sets the mode exactly as given, whereas the mode passed to mkdir is cut down by the
    // umask.
    static void chmod(const QString& at, mode_t mode) { ASSERT_EQ(0, ::chmod(QFile::encodeName(at).constData(), mode)); }

    FixedArchive gatherer;
    CLogGatherer* previous = nullptr;
};

// One way to spoil a staging folder. plant runs after the folder has been prepared and found
// Ready, so the spoiled detail is the only reason left for a refusal.
struct Planted {
    const char* name;
    std::function<void(const QString& folder, const QString& outside)> plant;
};

}  // namespace

TEST_F(ChosenStagingUploadTest, TheLogsAreStoredFromAMarkedStagingFolderTheUserChoseAndFromNoUnmarkedOne)
{
    CRISInterface& r = make(true, true);
    // Outside the work folder and <TempFolder>/oxu, as /set stagingdirectory leaves it.
    const QString unmarked = sandbox->path("srv/plain/stage");
    ASSERT_TRUE(QDir().mkpath(unmarked));
    EXPECT_NE(0, r.gatherOfflineLogs(unmarked, "Stage"));
    EXPECT_TRUE(blob(kCount).isEmpty() || blob(kCount) == "0") << "nothing stored from a folder not ours";

    const QString chosen = sandbox->path("srv/updates/stage");
    // The test does not make this folder itself: prepare has to create the path as well as mark
    // it.
    ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(chosen));
    ASSERT_EQ(0, r.gatherOfflineLogs(chosen, "Stage")) << qPrintable(logs->text().right(3000));
    EXPECT_EQ("2", blob(kCount));
    // Pieces are numbered from 0, so a count of 2 means CHUNK0 and CHUNK1, and joined in that
    // order they must give the archive back byte for byte.
    EXPECT_EQ(gatherer.bytes, blob("FWU_ZQPUXDETAILLOG_CHUNK0") + blob("FWU_ZQPUXDETAILLOG_CHUNK1"));
    EXPECT_FALSE(QFile::exists(chosen + "/chunknumber"));
}

TEST_F(ChosenStagingUploadTest, AStagingFolderSomeoneElseOwnsCanWriteOrPlantedInIsNotWrittenInto)
{
    const Planted cases[] = {
        {"a marked folder of another user", [](const QString& f, const QString&) { chown(f); }},
        {"a marked folder others may write", [](const QString& f, const QString&) { chmod(f, 0777); }},
        {"a folder below it others may write",
         [](const QString& f, const QString&) {
             // The staging folder keeps its own good mode here, so the check has to look below the
             // top folder to refuse this row.
             ASSERT_TRUE(QDir().mkpath(f + "/x64"));
             chmod(f + "/x64", 0777);
         }},
        {"a file below it of another user",
         [](const QString& f, const QString&) {
             QFile file(f + "/temp.txt");
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.close();
             chown(f + "/temp.txt");
         }},
        {"a link where the count file goes",
         [](const QString& f, const QString& out) { link(out + "/victim", f + "/chunknumber"); }},
        {"a link where the archive goes",
         [](const QString& f, const QString& out) { link(out + "/victim", f + "/Stage_logs.tar.gz"); }},
        {"a named pipe where the count file goes", [](const QString& f, const QString&) { pipe(f + "/chunknumber"); }},
        {"a named pipe where the piece file goes", [](const QString& f, const QString&) { pipe(f + "/temp.txt"); }},
    };
    CRISInterface& r = make(true, true);
    const QString out = outside();
    int row = 0;
    for (const Planted& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a folder of its own, srv/1/stage up to srv/8/stage, so nothing planted by
        // one row can cause the refusal in the next.
        const QString folder = sandbox->path(QStringLiteral("srv/%1/stage").arg(++row));
        ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(folder));
        c.plant(folder, out);
        // Taken after planting, so the planted entry belongs to the expected state and must
        // survive the refusal untouched.
        const QStringList before = snapshot(folder);
        const QStringList outsideBefore = snapshot(out);
        gatherer.calls = 0;
        logs->clear();

        EXPECT_EQ(RC_FAILURE, r.gatherOfflineLogs(folder, "Stage"));
        EXPECT_EQ(0, gatherer.calls) << "nothing gathered into the folder";
        EXPECT_EQ(before, snapshot(folder));
        EXPECT_EQ(outsideBefore, snapshot(out));
        // Exactly one error line is wanted. The reason after the colon differs by row and is not
        // compared.
        EXPECT_EQ(1, logs->countStarting(CLogger::LOG_ERROR,
                                         "Unable to gatherlogs: the staging directory " + folder + " cannot be used: "))
            << qPrintable(logs->text().right(2000));
    }
    EXPECT_TRUE(blob(kCount).isEmpty()) << "nothing stored";
}

TEST_F(ChosenStagingUploadTest, AtExitTheWorkFoldersStagingFolderIsMadeByTheRulesOrTheCopyIsRefused)
{
    struct Case {
        const char* name;
        std::function<void(const QString& staging, const QString& outside)> plant;
        bool stored;
    } cases[] = {
        {"never made", [](const QString&, const QString&) {}, true},
        {"a link to a folder elsewhere", [](const QString& s, const QString& out) { link(out, s); }, false},
        {"a folder of another user",
         [](const QString& s, const QString&) {
             ASSERT_TRUE(QDir().mkpath(s));
             chown(s);
         },
         false},
    };
    // This local object is registered for the whole program, so the earlier one is put back at the
    // end, before this one goes out of scope.
    CBlobOfflineLogUpload upload;
    COfflineLogUpload* previousUpload = COfflineLogUpload::install(&upload);
    const QDir savedWork = CGlobal::g_engineTmpDir;
    const QString out = outside();
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString work = sandbox->path(QStringLiteral("work%1/oxu").arg(++row));
        ASSERT_TRUE(QDir().mkpath(work));
        // mkpath leaves the mode to the umask; a private work folder makes sure that a refusal
        // comes from the staging folder inside it.
        chmod(work, 0700);
        CGlobal::g_engineTmpDir = QDir(work);
        const QString staging = work + "/" + STAGING_DIRECTORY_NAME;
        c.plant(staging, out);
        const QStringList outsideBefore = snapshot(out);
        gatherer.calls = 0;
        logs->clear();
        // The first row stores a count, which the refused rows would otherwise read back as their
        // own. The status is ignored because the blob may not exist.
        kelsim->request("DELETE", "/blob?namespace=tmp&key=" + kCount.toUtf8(), QJsonObject());

        CGlobal::writeLogsToBlobForOffline(appDir, true, true);
        EXPECT_EQ(c.stored ? 1 : 0, gatherer.calls);
        EXPECT_EQ(c.stored ? QByteArray("2") : QByteArray(), blob(kCount)) << qPrintable(logs->text().right(2000));
        EXPECT_EQ(outsideBefore, snapshot(out));
        EXPECT_EQ(c.stored ? 0 : 1, logs->countStarting(CLogger::LOG_ERROR,
                                                        "The gathered logs are not copied to the blob: the staging "
                                                        "directory " + staging + " cannot be used: "));
        // The folder made on the way out must also pass the check for a later use, not just serve
        // this one upload.
        if (c.stored) {
            EXPECT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::checkForUse(staging));
        }
    }
    CGlobal::g_engineTmpDir = savedWork;
    COfflineLogUpload::install(previousUpload);
}
