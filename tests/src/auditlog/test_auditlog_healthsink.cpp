// The logger's health-log buffers through the audit writer's sink, against
// the simulated processor: warnings and errors arrive in its server health log
// in batches, whole and in order; audit events go through the same sink.
#include "tests/support/log_capture.h"
#include "tests/zqsrv/healthlog_reader.h"
#include "tests/zqsrv/kelsim_fixture.h"

#include "common/src/global.h"
#include "common/src/healthlogsink.h"
#include "common/src/logger_p.h"
#include "src/auditlog/auditlog.h"
#include "src/auditlog/auditloghealthsink.h"
#include "src/auditlog/systemlog.h"
#include "zqsrv/blackbox/blackbox.h"
#include "zqsrv/channel/chif.h"
#include "zqsrv/security/chifsec.h"

#include <QList>
#include <gtest/gtest.h>
#include <memory>

using oxutest::hexBytes;
using oxutest::Kelsim;

namespace {

// Takes the place of syslog and keeps each message in order. Priority, identity and facility are
// dropped, so tests can compare only the text and the number of lines.
class QuietSystemLog : public CSystemLogSink {
public:
    void open(const QByteArray&, int, int) override {}
    void write(int, const QByteArray& message) override { lines.append(message); }
    void close() override {}
    QList<QByteArray> lines;
};

// One batch as the health log holds it: the text of its pieces joined.
struct Batch {
    // Every piece of a batch overwrites this, so the last piece's code is the one reported.
    int code = 0;
    QByteArray text;
};

// Wires the logger to the simulated processor through a real audit writer. Both sinks are
// process-wide, so each test puts the earlier ones back.
class HealthSinkTest : public oxutest::SandboxTest {
protected:
    // A failed assertion in here skips the test body, but TearDown still runs, so it must cope
    // with members that are still null.
    void SetUp() override
    {
        SandboxTest::SetUp();
        oxutest::useShortChannelPauses(*sandbox);
        // Installed before the writer exists, so nothing the writer sends to the system log can
        // get past the recorder.
        previousSystemLog = CSystemLogSink::install(&systemLog);
        log = std::make_unique<oxutest::LogCapture>(sandbox->path(QStringLiteral("oxu_1.log")));
        kelsim = std::make_unique<Kelsim>(*sandbox);
        CGlobal::isAuto = false;
        ASSERT_TRUE(kelsim->start()) << kelsim->output().constData();
        ChifInitialize(nullptr);
        writer = std::make_unique<CAuditLog>();
        ASSERT_TRUE(writer->isReady());
        sink = std::make_unique<CAuditLogHealthSink>(writer.get());
        previousSink = CHealthLogSink::install(sink.get());
    }

    void TearDown() override
    {
        // Unhook the sink before destroying it, or the logger could call a dead object. The sink
        // goes before the writer because it was built on a raw pointer to it.
        CHealthLogSink::install(previousSink);
        sink.reset();
        writer.reset();
        // Initialisation is counted, and one terminate call may not bring the count to zero. Both
        // libraries are wound down fully while the simulator still runs, so the next test starts
        // from nothing.
        while (zqsrv::blackbox::initCount() > 0)
            TerminateBlackboxLibrary();
        while (zqsrv::chif::initCount() > 0)
            ChifTerminate();
        kelsim.reset();
        zqsrv::chifsec::resetForTests();
        log.reset();
        // The recorder is a member of this fixture, so the global pointer must not outlive it.
        CSystemLogSink::install(previousSystemLog);
        SandboxTest::TearDown();
    }

    // Installation records: 0, piece flag, GUID, 0, text, 0; a batch ends with flag 3.
    QList<Batch> batches()
    {
        // The whole log is read again on each call, so a later call returns the earlier batches
        // too. Pieces with no closing flag after them are left out.
        QList<Batch> out;
        Batch current;
        for (const QJsonObject& record : oxutest::healthLogEntries(*sandbox, QStringLiteral("record"))) {
            // The length check comes first because the bytes at 0 and 1 are read directly. Records
            // that do not begin with 0 are skipped.
            const QByteArray data = hexBytes(record.value(QStringLiteral("data")));
            if (data.size() < 4 || data.at(0) != 0)
                continue;
            // The search from offset 2 finds the zero that ends the GUID. With a 36-character GUID
            // that zero is at 38 and the text starts at 39; a next zero at 49 gives 10 bytes of
            // text.
            const int textStart = data.indexOf('\0', 2) + 1;
            current.code = record.value(QStringLiteral("code")).toInt();
            current.text += data.mid(textStart, data.indexOf('\0', textStart) - textStart);
            if (data.at(1) == 3) {
                out.append(current);
                current = Batch();
            }
        }
        return out;
    }

    QuietSystemLog systemLog;
    CSystemLogSink* previousSystemLog = nullptr;
    CHealthLogSink* previousSink = nullptr;
    std::unique_ptr<oxutest::LogCapture> log;
    std::unique_ptr<Kelsim> kelsim;
    std::unique_ptr<CAuditLog> writer;
    std::unique_ptr<CAuditLogHealthSink> sink;
};

}  // namespace

TEST_F(HealthSinkTest, WarningsAndErrorsReachTheHealthLogInBatches)
{
    CLogger* logger = log->logger();
    logger->postLogsToVTL();  // the application's first hand-off makes the writer
    QByteArray written;
    for (int i = 0; i < 60; ++i) {
        // Counted in UTF-8 bytes, not characters, because the tail is cut from the UTF-8 form
        // below.
        const qint64 before = log->text().toUtf8().size();
        OXU_LOG(LOG_WARN, QStringLiteral("warning number %1 of the run").arg(i));
        written += log->text().toUtf8().mid(before);
    }
    const QList<Batch> early = batches();
    ASSERT_GE(early.size(), 2) << "sent while the run goes on, not only at its end";
    EXPECT_LT(early.size(), 20) << "in batches, not entry by entry";
    for (const Batch& b : early) {
        // Size shows that entries were gathered: one warning line alone is far shorter than this.
        EXPECT_GT(b.text.size(), 1024);
        EXPECT_TRUE(b.text.startsWith(CLoggerPrivate::versionHeader()));
        EXPECT_EQ(b.code, 6) << "on-demand logs";
    }

    // Hands over what is still buffered. The second reading covers the whole run, and the header
    // that opens each batch is cut off before comparing.
    logger->postLogsToVTL();
    QByteArray received;
    for (const Batch& b : batches())
        received += b.text.mid(CLoggerPrivate::versionHeader().size());
    // The writer's own information lines are not health-log entries.
    EXPECT_EQ(QString::fromUtf8(received), QString::fromUtf8(written).remove(QRegularExpression(
                                                 "\\[INFO\\] :: [^\\n]*\\n\\n")));
}

TEST_F(HealthSinkTest, ServiceLogsAndInstallerLogsKeepTheirCodeTypes)
{
    // With this flag set, an ordinary entry goes out under code 7; the first test has it clear and
    // gets 6.
    CGlobal::isAuto = true;
    log->logger()->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_ERROR, "x.cpp", 1, "service failure", 0, 3);
    // The 8 before the last argument gives this entry its own code, and it is sent although its
    // level is only information.
    log->logger()->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, "x.cpp", 2, "installer step", 8, 3);
    log->logger()->postLogsToVTL();
    const QList<Batch> sent = batches();
    // One hand-off yields two batches, since entries with different codes do not share one.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].code, 7);
    EXPECT_TRUE(sent[0].text.contains("service failure"));
    EXPECT_EQ(sent[1].code, 8);
    EXPECT_TRUE(sent[1].text.contains("installer step"));
    // SetUp clears the flag as well, which covers an assertion that ends this test early.
    CGlobal::isAuto = false;
}

TEST_F(HealthSinkTest, AuditEventsGoToTheSystemLogAndTheHealthLog)
{
    // No hand-off call follows: an event reaches both logs at once instead of waiting in the
    // buffers.
    log->logger()->postEventLog("Service started", 0, QString(), false, 3, 1);
    ASSERT_EQ(systemLog.lines.size(), 1);
    EXPECT_EQ(systemLog.lines[0], QByteArray("Service started"));
    const QList<QJsonObject> records = oxutest::healthLogEntries(*sandbox, QStringLiteral("record"));
    ASSERT_EQ(records.size(), 1);
    // The added zero byte checks that the text is the last field of the record and is terminated.
    EXPECT_TRUE(hexBytes(records[0].value(QStringLiteral("data"))).endsWith(QByteArray("Service started") + '\0'));
    EXPECT_EQ(records[0].value(QStringLiteral("code")).toInt(), 2) << "information event";
}

namespace {

// A file name as the console could write it: a line feed with a forged entry,
// a carriage return, a window-title and a clear-screen sequence, an eight-bit CSI.
const QString kHostileName = QStringLiteral("pkg.rpm\n[ERROR] :: Dec-27-2026 10:00:00:000 am :: [x.cpp:1] :: forged"
                                            "\r\x1b]0;owned\x07\x1b[2J") +
                             QChar(0x9b) + QStringLiteral("31m");

// No control character but the line feeds and tabs of the writer's own layout,
// and no line that starts like an entry but the entries' own first lines.
void expectInert(const QString& text, int entries, const char* where)
{
    SCOPED_TRACE(where);
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Covers 0x00 to 0x1f except line feed and tab, then 0x7f, then 0x80 to 0x9f. The name's
        // 0x9b falls in the last range; a letter such as 0xe9 passes.
        EXPECT_FALSE((u < 0x20 && u != '\n' && u != '\t') || u == 0x7f || (u >= 0x80 && u <= 0x9f))
            << "control character " << u;
    }
    // Without multiline mode "^" matches only at the start of the text, so the line-feed
    // alternative finds the later lines. A forged entry that kept its line feed would raise the
    // count from 1 to 2.
    EXPECT_EQ(entries, text.count(QRegularExpression(QStringLiteral("(^|\n)\\[ERROR\\]"))));
    EXPECT_TRUE(text.contains(QStringLiteral("forged\\r\\x1b]0;owned\\x07\\x1b[2J\\x9b31m"))) << "whole, escaped";
}

}  // namespace

TEST_F(HealthSinkTest, OutsideTextIsInertInTheLogFileTheHealthLogAndTheSystemLog)
{
    CLogger* logger = log->logger();
    logger->postLogsToVTL();
    // Characters this time, because the cut below is made on the string itself.
    const qint64 before = log->text().size();
    OXU_LOG(LOG_ERROR, QStringLiteral("Failed to install %1").arg(kHostileName));
    expectInert(log->text().mid(before), 1, "log file");
    logger->postLogsToVTL();
    QByteArray received;
    for (const Batch& b : batches())
        received += b.text;
    expectInert(QString::fromUtf8(received), 1, "health log batches");

    // The same text is posted with the name as an extra argument and without it, so both forms are
    // checked.
    logger->postEventLog(QStringLiteral("Installing %1").arg(kHostileName), 0, kHostileName, true, 3, 1);
    logger->postEventLog(QStringLiteral("Installing %1").arg(kHostileName), 0, QString(), false, 3, 1);
    ASSERT_EQ(2, systemLog.lines.size());
    for (const QByteArray& line : systemLog.lines) {
        const QString text = QString::fromUtf8(line);
        EXPECT_FALSE(text.contains('\n')) << "one record";
        EXPECT_TRUE(text.contains(QStringLiteral("pkg.rpm\\n[ERROR]"))) << qPrintable(text);
        // Zero entries are expected, as a system-log line carries the bare message and its
        // "[ERROR]" is no longer at a line start.
        expectInert(text, 0, "system log");
    }
    // Joins the raw bytes of all records, the earlier batch included, so the escape byte must be
    // absent from every field and not just from the text.
    QByteArray events;
    for (const QJsonObject& record : oxutest::healthLogEntries(*sandbox, QStringLiteral("record")))
        events += hexBytes(record.value(QStringLiteral("data")));
    EXPECT_TRUE(events.contains("forged\\r\\x1b]0;owned\\x07\\x1b[2J\\x9b31m"));
    EXPECT_FALSE(events.contains('\x1b'));
}
