// The logger's health-log buffers: which entries are kept for which category,
// when a batch goes to the installed sink, what stays when it cannot; and the
// log copy at exit through the installed upload.
#include "common/src/global.h"
#include "common/src/healthlogsink.h"
#include "common/src/logger.h"
#include "common/src/logger_p.h"
#include "common/src/offlinelogupload.h"
#include "tests/support/sandbox.h"

#include <QFile>
#include <QList>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

using oxutest::SandboxTest;

namespace {

// Stands in for the health-log writer. It records every batch and audit event it is handed, and
// its public flags let a test make it unready, refuse a batch, or run code in the middle of a
// send.
class FakeSink : public CHealthLogSink {
public:
    struct Sent {
        QString text;
        int category;
    };
    struct Event {
        QString message;
        int code;
        QString component;
        bool isInstall;
        int mode;
        int logTo;
    };
    void open() override { ++opens; }
    bool isReady() const override { return ready; }
    bool writeLogger(const QString& text, int category) override
    {
        // The batch is recorded before the hook runs and before the answer is given, so a refused
        // batch still shows up in sent. That is how a test can compare a refused batch with the
        // buffer the logger kept.
        sent.append(Sent{text, category});
        if (duringSend)
            duringSend();
        return accept;
    }
    bool write(const QString& message, int code, const QString& component, bool isInstall, int mode,
               int logTo) override
    {
        events.append(Event{message, code, component, isInstall, mode, logTo});
        return true;
    }

    int opens = 0;
    bool ready = true;
    bool accept = true;
    // Runs while the logger is still inside its send, so a test can post from within the writer.
    // Left empty, it is skipped.
    std::function<void()> duringSend;
    QList<Sent> sent;
    QList<Event> events;
};

// Gives each test a logger with one registered file in the sandbox and the fake sink installed.
// Tests compare the logger's buffers with what lastEntry() reads back from the file, so they need
// not spell out the full layout of an entry.
class HealthLogTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The sink that was installed before is kept, so that TearDown can put it back. The fake
        // is a member of the fixture, and its address must not stay installed once the fixture is
        // gone.
        previous = CHealthLogSink::install(&sink);
        logger = std::make_unique<CLogger>(QStringLiteral("Global"), CLogger::LOG_MODE_PROCESS, true, false,
                                           CLogger::LOG_FORMAT_LINE);
        logger->initialize();
        path = sandbox->path(QStringLiteral("oxu_1.log"));
        ASSERT_TRUE(logger->registerLogFile(path, QStringLiteral("OXU Log")));
    }
    void TearDown() override
    {
        // The logger goes first, while its sink and the sandbox folder with its log file still
        // exist.
        logger.reset();
        CHealthLogSink::install(previous);
        SandboxTest::TearDown();
    }

    void post(CLogger::LogType level, const QString& message, int category)
    {
        logger->postLog(path, level, QByteArray("src/x.cpp"), 7, message, category, 3);
    }
    // The last entry as the log file holds it.
    QByteArray lastEntry() const
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        // An entry starts with '[' at the start of a line. With a single entry no "\n[" is found,
        // so -1 + 1 gives 0 and the whole file is returned. A message with a line break followed
        // by '[' would be cut short here.
        const int at = all.lastIndexOf("\n[") + 1;
        return all.mid(at);
    }

    FakeSink sink;
    CHealthLogSink* previous = nullptr;
    std::unique_ptr<CLogger> logger;
    QString path;
};

}  // namespace

TEST(HealthLogHeader, IsTheVersionPaddedTo122AndTwoLineFeeds)
{
    const QByteArray header = CLoggerPrivate::versionHeader();
    // 122 columns and two line feeds make 124. The version text takes 38 characters, which leaves
    // 84 of padding.
    ASSERT_EQ(header.size(), 124);
    EXPECT_TRUE(header.startsWith("OXU Version: 2.5.0.0.\"83\".exported.x64 "));
    EXPECT_EQ(header.left(122).trimmed(), QByteArray("OXU Version: 2.5.0.0.\"83\".exported.x64"));
    EXPECT_TRUE(header.endsWith("\n\n"));
}

TEST_F(HealthLogTest, EntriesGoToTheBufferOfTheirCategory)
{
    // In category 0 the level decides: INFO is not kept, WARN and ERROR go to buffer 7. Category 6
    // shares buffer 7, while 1, 7 and 8 have their own. Categories 5, 2 and -1 are kept nowhere,
    // and for 2 even a warning does not change that.
    const struct {
        CLogger::LogType level;
        int category;
        int buffer;  // 0: none
    } rows[] = {
        {CLogger::LOG_INFO, 0, 0},  {CLogger::LOG_WARN, 0, 7},  {CLogger::LOG_ERROR, 0, 7},
        {CLogger::LOG_INFO, 1, 1},  {CLogger::LOG_INFO, 6, 7},  {CLogger::LOG_INFO, 7, 7},
        {CLogger::LOG_ERROR, 8, 8}, {CLogger::LOG_INFO, 5, 0},  {CLogger::LOG_WARN, 2, 0},
        {CLogger::LOG_INFO, -1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "level " << row.level << " category " << row.category);
        // A fresh logger for each row, so that no buffer still holds an entry of the row before.
        logger = std::make_unique<CLogger>(QStringLiteral("Global"), CLogger::LOG_MODE_PROCESS, true, false,
                                           CLogger::LOG_FORMAT_LINE);
        logger->initialize();
        ASSERT_TRUE(logger->registerLogFile(path, QStringLiteral("OXU Log")));
        post(row.level, QStringLiteral("the message"), row.category);
        for (int b : {1, 7, 8}) {
            // The first entry of a buffer brings the version header with it, so a buffer with one
            // entry is exactly the header plus the text written to the file.
            const QByteArray kept = logger->healthLogBuffer(b);
            if (b == row.buffer)
                EXPECT_EQ(kept, CLoggerPrivate::versionHeader() + lastEntry()) << "buffer " << b;
            else
                EXPECT_TRUE(kept.isEmpty()) << "buffer " << b;
        }
    }
}

TEST_F(HealthLogTest, EntriesForAnUnregisteredFileAreNotBuffered)
{
    // Level and category would both put this entry into buffer 7. Only the file name, which was
    // never registered, keeps it out.
    logger->postLog(sandbox->path("other.log"), CLogger::LOG_ERROR, QByteArray("x.cpp"), 1, "lost", 7, 3);
    EXPECT_TRUE(logger->healthLogBuffer(7).isEmpty());
}

TEST_F(HealthLogTest, NothingIsSentBeforeTheWriterIsMade)
{
    // Forty warnings pass the 1024 bytes that would otherwise start a send. Posting alone does not
    // open the sink; postLogsToVTL() and postEventLog() do.
    for (int i = 0; i < 40; ++i)
        post(CLogger::LOG_WARN, QStringLiteral("warning %1").arg(i), 0);
    EXPECT_GT(logger->healthLogBuffer(7).size(), 1024);
    EXPECT_EQ(sink.opens, 0) << "the flush check never makes the writer";
    EXPECT_TRUE(sink.sent.isEmpty());
}

TEST_F(HealthLogTest, ABufferGoesOnceItHoldsMoreThan1024Bytes)
{
    logger->postLogsToVTL();  // makes the writer; nothing to send yet
    ASSERT_EQ(sink.opens, 1);
    ASSERT_TRUE(sink.sent.isEmpty());

    QByteArray expected;
    // Posts one entry at a time until a batch goes out, which pins the limit from both sides:
    // every buffer still held has at most 1024 bytes, and the one sent has more.
    while (sink.sent.isEmpty()) {
        // Taken before the post, because a successful send empties the buffer and its content
        // could not be read afterwards.
        const QByteArray before = logger->healthLogBuffer(7);
        post(CLogger::LOG_ERROR, QStringLiteral("an error that is kept for the health log"), 0);
        if (sink.sent.isEmpty()) {
            ASSERT_LE(logger->healthLogBuffer(7).size(), 1024);
        } else {
            // The entry that crosses the limit is part of the batch. An empty buffer would have
            // been given the header first, so the expected text starts with it in that case.
            expected = (before.isEmpty() ? CLoggerPrivate::versionHeader() : before) + lastEntry();
        }
    }
    ASSERT_EQ(sink.sent.size(), 1);
    EXPECT_EQ(sink.sent[0].category, 7);
    EXPECT_GT(expected.size(), 1024);
    EXPECT_EQ(sink.sent[0].text.toUtf8(), expected);
    EXPECT_TRUE(logger->healthLogBuffer(7).isEmpty());

    post(CLogger::LOG_ERROR, QStringLiteral("next"), 0);
    EXPECT_TRUE(logger->healthLogBuffer(7).startsWith(CLoggerPrivate::versionHeader()))
        << "a new batch starts with the header again";
}

TEST_F(HealthLogTest, AFailedOrImpossibleSendKeepsTheBufferWhole)
{
    logger->postLogsToVTL();
    // The buffer is not emptied between the two rounds. The second starts with one already over
    // the limit, so each of its posts tries to send again.
    for (bool ready : {false, true}) {
        SCOPED_TRACE(ready ? "send refused" : "writer not ready");
        sink.ready = ready;
        sink.accept = false;
        // Forgets earlier attempts, so that the check on sent below counts this round only.
        sink.sent.clear();
        for (int i = 0; i < 30; ++i)
            post(CLogger::LOG_INFO, QStringLiteral("installer line %1").arg(i), 8);
        const QByteArray kept = logger->healthLogBuffer(8);
        EXPECT_GT(kept.size(), 1024);
        EXPECT_TRUE(kept.startsWith(CLoggerPrivate::versionHeader()));
        EXPECT_TRUE(kept.endsWith(lastEntry()));
        // An unready writer is not handed anything, while a refusing one gets the batch and turns
        // it down.
        EXPECT_EQ(sink.sent.isEmpty(), !ready);
        if (ready) {
            // The last attempt carried the whole buffer, newest entry included, and the refusal
            // removed nothing from it.
            EXPECT_EQ(sink.sent.last().text.toUtf8(), kept);
        }
    }
    // Once the writer accepts, a single explicit hand-off clears what both rounds gathered.
    sink.accept = true;
    logger->postLogsToVTL();
    EXPECT_TRUE(logger->healthLogBuffer(8).isEmpty());
}

TEST_F(HealthLogTest, PostLogsToVTLSendsEveryNonEmptyBufferInOrder)
{
    // Posted in the order 8, 1, 7 but sent as 1, 7, 8: the buffers' order counts, not the order of
    // posting.
    post(CLogger::LOG_INFO, "installer", 8);
    post(CLogger::LOG_INFO, "component", 1);
    post(CLogger::LOG_WARN, "service", 0);
    logger->postLogsToVTL();
    ASSERT_EQ(sink.sent.size(), 3);
    EXPECT_EQ(sink.sent[0].category, 1);
    EXPECT_EQ(sink.sent[1].category, 7);
    EXPECT_EQ(sink.sent[2].category, 8);
    EXPECT_TRUE(sink.sent[0].text.contains("component"));
    EXPECT_TRUE(sink.sent[2].text.contains("installer"));
    for (int b : {1, 7, 8})
        EXPECT_TRUE(logger->healthLogBuffer(b).isEmpty());

    logger->postLogsToVTL();
    EXPECT_EQ(sink.sent.size(), 3) << "empty buffers send nothing";
    EXPECT_EQ(sink.opens, 1) << "the writer is made once per logger";
}

TEST_F(HealthLogTest, WithoutASinkOrAWorkerTheHandOffDoesNothing)
{
    CHealthLogSink::install(nullptr);
    post(CLogger::LOG_WARN, "kept", 0);
    logger->postLogsToVTL();
    logger->postEventLog("event", 0, "", false, 3, 1);
    // With no sink to take it, the warning must stay in its buffer and not be dropped as if it had
    // been sent.
    EXPECT_FALSE(logger->healthLogBuffer(7).isEmpty());

    CLogger idle;  // no worker
    idle.postLogsToVTL();
    idle.postEventLog("event", 0, "", false, 3, 1);
    CHealthLogSink::install(&sink);
    EXPECT_EQ(sink.opens, 0);
    EXPECT_TRUE(sink.events.isEmpty());
}

TEST_F(HealthLogTest, EntriesTheWriterLogsDuringASendStayForTheNextBatch)
{
    logger->postLogsToVTL();
    // The writer logs a warning while it sends: no second send starts inside
    // the first, and the warning is not lost with the sent batch.
    sink.duringSend = [this] { post(CLogger::LOG_WARN, QStringLiteral("Describe code failed."), 0); };
    // The bound on i ends the loop if no batch ever goes out; the size check below then fails the
    // test instead of leaving it hanging.
    for (int i = 0; sink.sent.isEmpty() && i < 100; ++i)
        post(CLogger::LOG_WARN, QStringLiteral("a warning of some length %1").arg(i), 0);
    ASSERT_EQ(sink.sent.size(), 1);
    EXPECT_FALSE(sink.sent[0].text.contains("Describe code failed."));
    // The hook's warning belongs to buffer 7, the very one being sent. It must survive the
    // clearing that follows the send, and it opens a new batch with its own header.
    const QByteArray kept = logger->healthLogBuffer(7);
    EXPECT_TRUE(kept.startsWith(CLoggerPrivate::versionHeader()));
    EXPECT_TRUE(kept.contains("Describe code failed."));
}

TEST_F(HealthLogTest, AnUnreachableHealthLogKeepsOnlyTheNewestText)
{
    const QString line = QString(200, QLatin1Char('x'));
    // 6000 entries of more than 200 characters come to over 1.2 million bytes. No writer has been
    // made, so nothing is sent and the limit alone holds the buffer down.
    for (int i = 0; i < 6000; ++i)
        post(CLogger::LOG_INFO, line + QString::number(i), 1);
    const QByteArray kept = logger->healthLogBuffer(1);
    EXPECT_LE(kept.size(), CLoggerPrivate::kBufferLimit);
    // One entry is far shorter than 1000 bytes, so dropping whole lines to make room leaves less
    // than that unused. A larger gap would mean that too much was thrown away.
    EXPECT_GT(kept.size(), CLoggerPrivate::kBufferLimit - 1000);
    EXPECT_TRUE(kept.startsWith(CLoggerPrivate::versionHeader()));
    EXPECT_TRUE(kept.endsWith(lastEntry()));
    // Trimming spares the header and cuts behind it, so the text right after it must be the start
    // of an entry and not the rest of a broken one.
    EXPECT_TRUE(kept.mid(CLoggerPrivate::versionHeader().size()).startsWith("[INFO] :: "))
        << "whole lines are dropped from the front";
}

TEST_F(HealthLogTest, AZeroCharacterInAMessageHidesNothingAfterIt)
{
    // Code that treats the text as a C string would stop at the zero character and lose the rest
    // of the batch. It is expected as the four visible characters \x00, with the second entry
    // intact behind it.
    post(CLogger::LOG_WARN, QStringLiteral("before") + QChar(0) + QStringLiteral("after"), 0);
    post(CLogger::LOG_WARN, QStringLiteral("next entry"), 0);
    logger->postLogsToVTL();
    ASSERT_EQ(sink.sent.size(), 1);
    EXPECT_TRUE(sink.sent[0].text.contains("before\\x00after")) << "shown, not dropped";
    EXPECT_TRUE(sink.sent[0].text.contains("next entry"));
}

TEST_F(HealthLogTest, AuditEventsAreForwardedWhole)
{
    logger->postEventLog("Component installed", 1, "firmware-x", true, 3, 1);
    // An audit event opens the writer by itself; postLogsToVTL() was not called before.
    EXPECT_EQ(sink.opens, 1);
    ASSERT_EQ(sink.events.size(), 1);
    const FakeSink::Event& e = sink.events[0];
    EXPECT_EQ(e.message, "Component installed");
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.component, "firmware-x");
    EXPECT_TRUE(e.isInstall);
    EXPECT_EQ(e.mode, 3);
    EXPECT_EQ(e.logTo, 1);
}

namespace {

// Records the arguments of each copy. The mk10 flag is stored as a word, so that a whole call can
// be compared as one string list.
class FakeUpload : public COfflineLogUpload {
public:
    int gatherOfflineLogs(const QString& appDir, bool mk10, const QString& stagingDir, const QString& prefix) override
    {
        calls.append(QStringList{appDir, mk10 ? "mk10" : "older", stagingDir, prefix});
        return 62;
    }
    QList<QStringList> calls;
};

}  // namespace

TEST_F(HealthLogTest, LogsAreCopiedAtExitOnlyInTheOfflineEnvironment)
{
    FakeUpload upload;
    COfflineLogUpload* before = COfflineLogUpload::install(&upload);
    // The work folder is shared by the whole process, so it is saved here and put back at the end.
    const QDir workBefore = CGlobal::g_engineTmpDir;
    CGlobal::g_engineTmpDir = QDir(sandbox->path("work"));

    // The second argument decides whether anything is copied, the third is passed on as the mk10
    // flag.
    CGlobal::writeLogsToBlobForOffline("/opt/oxu/bin", false, true);
    EXPECT_TRUE(upload.calls.isEmpty());
    CGlobal::writeLogsToBlobForOffline("/opt/oxu/bin", true, true);
    CGlobal::writeLogsToBlobForOffline("/opt/oxu/bin", true, false);
    ASSERT_EQ(upload.calls.size(), 2);
    // The caller gives neither the staging folder nor the prefix: the first is "stagingdirectory"
    // below the work folder, the second is "Error".
    EXPECT_EQ(upload.calls[0],
              (QStringList{"/opt/oxu/bin", "mk10", sandbox->path("work") + "/stagingdirectory", "Error"}));
    EXPECT_EQ(upload.calls[1][1], "older");

    COfflineLogUpload::install(nullptr);
    CGlobal::writeLogsToBlobForOffline("/opt/oxu/bin", true, true);  // nothing installed: nothing happens

    // The fake is a local object, so its address has to be replaced before the test returns.
    COfflineLogUpload::install(before);
    CGlobal::g_engineTmpDir = workBefore;
}
