// The adapter's single entry point: attempts and pauses, the processor's
// message id, the lock file and its wait across processes.
#include "tests/src/ris/ris_fixture.h"

#include "zqsrv/channel/chifwire.h"
#include "common/src/stopquery.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace oxutest;

namespace {

// Runs the adapter's calls against a simulated processor and judges them from three sides: the
// return code, the processor's request log and the adapter's own log. The fixture starts the
// simulator before each test; a test then plants a fault or stores a resource, makes the call and
// compares the request log with an index taken beforehand. The last message id is a static member
// of the adapter class, so it outlives a call and is shared between adapters. The lock tests add a
// second process and a thread, because the call under test blocks while the lock is held
// elsewhere.
class EntryTest : public RisTest {
protected:
    void SetUp() override
    {
        RisTest::SetUp();
        startKelsim();
    }
};

TEST_F(EntryTest, A500ThreeTimesMakesThreeAttemptsAndKeepsTheFirstMessageId)
{
    auto a = adapter();
    const int from = requests().size();
    // Two ids in one body, so that the check below can tell the first entry from the last.
    const QJsonObject info{{"error", QJsonObject{{"@Message.ExtendedInfo",
                                                   QJsonArray{QJsonObject{{"MessageId", "Oem.Kel.1.0.First"}},
                                                              QJsonObject{{"MessageId", "Oem.Kel.1.0.Second"}}}}}}};
    fault({{"status", 500}, {"count", 3}, {"path", "/redfish/v1/Systems/1/"},
           {"body", QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact))}});
    QByteArray reply;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(RC_HTTP_500, a->performRIScalls("rawpatch", "/redfish/v1/Systems/1/", reply, CHIntent()));
    // Three attempts have two pauses between them, so 40 ms asks for at least 20 ms a pause. The
    // bound is far below the 2 seconds named in the log text, so that text can't be used to work
    // out the real wait here.
    EXPECT_GE(timer.elapsed(), 40) << "two pauses of the retry setting";
    EXPECT_EQ(3, calls(from).count("PATCH /redfish/v1/Systems/1/"));
    EXPECT_TRUE(logged("REST call failed, wait 2 seconds before retrying 1 time"));
    EXPECT_TRUE(logged("REST call failed, wait 2 seconds before retrying 2 time"));
    EXPECT_FALSE(logged("retrying 3 time"));
    EXPECT_EQ("Oem.Kel.1.0.First", CRISAdapter::Kelmsgid);

    // A success leaves it; a failure with another id replaces it.
    EXPECT_EQ(0, a->performRIScalls("rawget", "/redfish/v1/Systems/1/", reply, CHIntent()));
    EXPECT_EQ("Oem.Kel.1.0.First", CRISAdapter::Kelmsgid);
    // A count of 3 keeps the fault in place for as many attempts as the 500 above was given; with
    // fewer, a retry could succeed and hide the 400.
    fault({{"status", 400}, {"messageId", "Oem.Kel.1.0.Third"}, {"count", 3}});
    EXPECT_EQ(RC_HTTP_400, a->performRIScalls("rawpatch", "/redfish/v1/Systems/1/", reply, CHIntent()));
    EXPECT_EQ("Oem.Kel.1.0.Third", CRISAdapter::Kelmsgid);
}

// The two results that end the call at once: an empty stored object gives 19, the value of
// RC_HTTP_204, and a 401 gives 21. Neither may reach the retry message.
TEST_F(EntryTest, FinalResultsMakeOneAttempt)
{
    ASSERT_EQ(200, put("/redfish/v1/systems/1/zqserversettings/tasksettings/", QJsonObject()));
    auto a = adapter();
    struct Case {
        QJsonObject fault;
        const char* path;
        int expected;
    } cases[] = {
        {{}, "/redfish/v1/systems/1/zqserversettings/tasksettings/", 19},
        {{{"status", 401}, {"count", 2}, {"path", "/redfish/v1/Systems/1/"}}, "/redfish/v1/Systems/1/", 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        fault(c.fault);
        // The log is emptied for each case, so the absence check below speaks of this case alone.
        logs->clear();
        QByteArray reply;
        EXPECT_EQ(c.expected, a->performRIScalls("rawget", c.path, reply, CHIntent()));
        EXPECT_FALSE(logged("REST call failed"));
    }
}

TEST_F(EntryTest, APostWhoseReplyWasLostIsNotSentAgain)
{
    sandbox->set(HostKey::SmifRedfishTimeout, 1000);
    ASSERT_EQ(200, put("/redfish/v1/Systems/1/Jobs/", QJsonObject{{"Name", "Jobs"}}));
    auto a = adapter();
    QByteArray reply;
    // A successful call before the fault is set shows that the connection works, so the failure
    // further down comes from the dropped reply.
    ASSERT_EQ(0, a->performRIScalls("rawget", "/redfish/v1/Systems/1/", reply, CHIntent()));
    const int from = requests().size();
    logs->clear();
    // The processor carries out the POST; its reply never arrives.
    kelsim->post("/faults", QJsonObject{{"drop", true}, {"command", chifwire::smif::kCmdBlob}});
    // No HTTP status came back: the write maps to "other".
    EXPECT_EQ(RC_HTTP_OTHER, a->performRIScalls("rawpost", "/redfish/v1/Systems/1/Jobs/", reply, CHIntent()));
    // Exactly one: 0 would mean that the POST never reached the processor, 2 that it was repeated
    // and could have created a second job.
    EXPECT_EQ(1, calls(from).count("POST /redfish/v1/Systems/1/Jobs/"));
    EXPECT_FALSE(logged("REST call failed"));
    EXPECT_TRUE(logged("The reply to a POST was lost; it is not sent again"));
    // Another request goes through at once.
    EXPECT_EQ(0, a->performRIScalls("rawget", "/redfish/v1/Systems/1/Jobs/", reply, CHIntent()));
}

TEST_F(EntryTest, AConsoleReadLeavesTheMessageIdAWriteTakesIt)
{
    auto a = adapter();
    // The id is static and may hold a value from an earlier test, so it is seeded with a known one
    // first.
    CRISAdapter::Kelmsgid = QStringLiteral("Earlier");
    const QByteArray path = "/redfish/v1/systems/1/zqserversettings/tasksettings/";
    fault({{"status", 404}, {"messageId", "Oem.Kel.1.0.Missing"}, {"count", 3}, {"method", "GET"}});
    QByteArray reply;
    EXPECT_EQ(RC_HTTP_404, a->performRIScalls("rawget", path, reply, CHIntent()));
    EXPECT_EQ("Earlier", CRISAdapter::Kelmsgid);
    // Same path, status and id as for the read; the method is what differs, so it alone decides
    // whether the id is taken.
    fault({{"status", 404}, {"messageId", "Oem.Kel.1.0.Missing"}, {"count", 3}, {"method", "PATCH"}});
    EXPECT_EQ(RC_HTTP_404, a->performRIScalls("rawpatch", path, reply, CHIntent()));
    EXPECT_EQ("Oem.Kel.1.0.Missing", CRISAdapter::Kelmsgid);
}

TEST_F(EntryTest, GetParsesFromTheFirstBraceAndKeepsTheRecordOnFailure)
{
    auto a = adapter();
    // Parsing starts at the first brace: the seven letters before it are skipped and N reads as 2.
    fault({{"status", 200}, {"body", "garbage{\"Name\":\"x\",\"N\":2}"}});
    QSharedPointer<CHIntent> out;
    ASSERT_EQ(0, a->executeRawGetCommand("/redfish/v1/Systems/1/", out));
    bool ok = false;
    EXPECT_EQ(2, out->gi("N", ok));

    fault({{"status", 200}, {"body", "{not json"}});
    // Comparing shared pointers compares addresses, so the check below proves that the caller's
    // pointer was not replaced by a new record.
    QSharedPointer<CHIntent> kept = out;
    EXPECT_EQ(RC_FAILURE, a->executeRawGetCommand("/redfish/v1/Systems/1/", out));
    EXPECT_EQ(kept, out);
}

TEST_F(EntryTest, WithoutALockFileEveryCallFailsAtOnce)
{
    // The empty folder leaves the adapter without a place for its lock file. The constructor just
    // logs this; the failure reaches the caller with the first call.
    CRISAdapter a(QString(), false, true);
    EXPECT_TRUE(logged("Unable to get temp path"));
    QByteArray reply;
    EXPECT_EQ(RC_FAILURE, a.performRIScalls("rawget", "/redfish/v1/Systems/1/", reply, CHIntent()));
    QString state;
    EXPECT_EQ(RC_FAILURE, a.getSecurityStatus(state));
    EXPECT_TRUE(state.isEmpty());
    EXPECT_TRUE(logged("Unable to lock kelrest.lock"));
    EXPECT_FALSE(logged("REST call failed"));
    EXPECT_TRUE(requests().isEmpty());
}

TEST_F(EntryTest, TheLockFileLiesBesideTheBinFolder)
{
    auto a = adapter(true, false);
    EXPECT_EQ(installRoot + "/kelrest.lock", a->lockFilePath());
    struct stat st {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(a->lockFilePath()).constData(), &st));
    // st_mode also carries the file type, so a regular file reads 0100700; the mask leaves 0700,
    // access for the owner alone.
    EXPECT_EQ(0700u, st.st_mode & 0777u);
}

// Another process holds the lock until its standard input closes.
void holdLock(QProcess& holder, const QString& path)
{
    // flock holds the lock while cat runs, and cat ends at end of input, so a test frees the lock
    // with closeWriteChannel().
    holder.start(QStringLiteral("flock"), {QStringLiteral("-x"), path, QStringLiteral("cat")});
    ASSERT_TRUE(holder.waitForStarted());
    // flock prints nothing: wait until the lock is really taken.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        // A flock belongs to the open file description. A fresh open therefore competes with the
        // holder, and when the probe does get the lock, the close gives it back at once.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        if (!free)
            break;
        QThread::msleep(10);
    }
}

TEST_F(EntryTest, ASecondProcessWaitsForTheLock)
{
    auto a = adapter();
    QProcess holder;
    holdLock(holder, a->lockFilePath());
    const int before = requests().size();
    std::atomic<bool> done{false};
    // A plain variable suffices because it is read after join(). It starts as a failure, so the 0
    // expected below must come from the call.
    RetCode result = RC_FAILURE;
    std::thread call([&] {
        QByteArray reply;
        result = a->performRIScalls("rawget", "/redfish/v1/Systems/1/", reply, CHIntent());
        done = true;
    });
    // Time for the thread to reach the lock. That it is unfinished and the request log has not
    // grown shows that the lock is taken before anything is sent.
    QThread::msleep(300);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(before, requests().size());
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(5000));
    call.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(before + 1, requests().size());
}

// The service's stop reaches a call that waits for the lock another process
// holds: the call fails without sending anything and the lock stays the holder's.
TEST_F(EntryTest, AStopEndsTheWaitForTheLock)
{
    auto a = adapter();
    QProcess holder;
    holdLock(holder, a->lockFilePath());
    // The flag is atomic because the test thread sets it while the calling thread polls it.
    struct FlagStop : CStopQuery {
        std::atomic<bool> asked{false};
        bool stopRequested() const override { return asked.load(); }
    } stop;
    CStopQuery* previous = CStopQuery::install(&stop);
    const int before = requests().size();
    std::atomic<bool> done{false};
    // Starts as success, the reverse of the test above, so the failure expected below must come
    // from the call.
    RetCode result = RC_OK;
    std::thread call([&] {
        QByteArray reply;
        result = a->performRIScalls("rawget", "/redfish/v1/Systems/1/", reply, CHIntent());
        done = true;
    });
    QThread::msleep(200);
    EXPECT_FALSE(done.load());
    stop.asked = true;
    // Joined while the holder still holds the lock: only the stop can end the wait.
    call.join();
    // The stop object is a local of this test. The earlier query goes back in after the join, when
    // the call no longer asks, and before the object is destroyed.
    CStopQuery::install(previous);
    EXPECT_EQ(RC_FAILURE, result);
    EXPECT_EQ(before, requests().size());
    EXPECT_TRUE(logged("Stop requested while waiting for kelrest.lock"));
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(5000));
}

}  // namespace
