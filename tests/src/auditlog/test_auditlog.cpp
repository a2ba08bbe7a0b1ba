// The audit writer against the simulated processor: what reaches the system
// log, which descriptors and records reach the server health log, and how it
// behaves when the health log cannot be reached.
#include "tests/src/auditlog/syslog_values.h"
#include "tests/support/log_capture.h"
#include "tests/zqsrv/healthlog_reader.h"
#include "tests/zqsrv/kelsim_fixture.h"

#include "common/src/global.h"
#include "src/auditlog/auditlog.h"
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

// The writeLogger and write tests pass no GUID, yet expect this one in their records, so the
// writer must obtain the same value by itself in the test environment.
const QByteArray kGuid("1b4e28ba-2fa1-11d2-883f-0016d3cca427");

// Keeps what the writer sends to the system log in memory. It is installed by pointer and owned by
// the fixture, so the previous sink has to be put back before the fixture goes away.
class TestSink : public CSystemLogSink {
public:
    struct Open {
        QByteArray identity;
        int options;
        int facility;
    };
    void open(const QByteArray& identity, int options, int facility) override
    {
        opens.append(Open{identity, options, facility});
    }
    void write(int priority, const QByteArray& message) override
    {
        // Both lists grow together: priorities[i] belongs to lines[i].
        priorities.append(priority);
        lines.append(message);
    }
    void close() override { ++closes; }

    QList<Open> opens;
    QList<int> priorities;
    QList<QByteArray> lines;
    int closes = 0;
};

// Opens the internal steps to the tests.
class Writer : public CAuditLog {
public:
    using CAuditLog::getFlagValue;
    using CAuditLog::generateBbInitData;
    using CAuditLog::logToBlackbox;
    using CAuditLog::splitPieces;
    using CAuditLog::writeToBlackbox;
    // Lets a test see that a new registration has replaced the feeder.
    int feederHandle() const { return m_feederHandle; }
};

// The 96 bytes of a descriptor as the table of the record layout gives them.
QByteArray descriptor(uint8_t flags, uint8_t classNumber, uint8_t code, uint8_t field, uint8_t severityType,
                      uint8_t size, const char* text)
{
    // Starts as 96 zero bytes, so byte 7 and the space after the text stay zero. The text begins
    // at byte 8 and replaces as many bytes as it is long, which keeps the size at 96 as long as it
    // has at most 88 characters.
    QByteArray d(96, '\0');
    d[0] = static_cast<char>(flags);
    d[1] = static_cast<char>(classNumber);
    d[2] = static_cast<char>(code);
    d[3] = static_cast<char>(field);
    d[4] = static_cast<char>(severityType);
    d[5] = static_cast<char>(size);
    d[6] = 1;
    d.replace(8, static_cast<int>(qstrlen(text)), text);
    return d;
}

QByteArray eventRecord(const QByteArray& text)
{
    // Each '\0' is appended as a real byte that ends the part before it. With "text" the record
    // has 36 + 1 + 4 + 1 = 42 bytes.
    return kGuid + '\0' + text + '\0';
}

QByteArray installRecord(int flag, const QByteArray& text)
{
    // An event record preceded by two bytes of flags, the first of them zero. A full piece of 935
    // bytes gives 2 + 36 + 1 + 935 + 1 = 975 bytes, which stays within the record size of 976 the
    // feeder is registered with.
    return QByteArray(1, '\0') + char(flag) + kGuid + '\0' + text + '\0';
}

class AuditLogTest : public oxutest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        oxutest::useShortChannelPauses(*sandbox);
        // The sink has to be in place before a writer is built, because preparing the writer
        // already opens the system log. The previous sink is kept for TearDown.
        previousSink = CSystemLogSink::install(&sink);
        log = std::make_unique<oxutest::LogCapture>(sandbox->path(QStringLiteral("audit.log")));
        kelsim = std::make_unique<Kelsim>(*sandbox);
        CGlobal::isAuto = false;
    }

    void TearDown() override
    {
        // The writer goes first: its cleanup unregisters the feeder, closes the system log and
        // writes a log line, so simulator, sink and log capture must still be there.
        writer.reset();
        // The library and the channel count their initializations, so one call may not be enough.
        // The loops also release what a test left open, with the library ended before the channel
        // it works over.
        while (zqsrv::blackbox::initCount() > 0)
            TerminateBlackboxLibrary();
        while (zqsrv::chif::initCount() > 0)
            ChifTerminate();
        kelsim.reset();
        zqsrv::chifsec::resetForTests();
        log.reset();
        CSystemLogSink::install(previousSink);
        // A test may have left this global set, and it changes the code type of later records.
        CGlobal::isAuto = false;
        SandboxTest::TearDown();
    }

    void startProcessor()
    {
        // The ASSERT leaves only this function. Callers wrap it in ASSERT_NO_FATAL_FAILURE so that
        // they stop too.
        ASSERT_TRUE(kelsim->start()) << kelsim->output().constData();
        ChifInitialize(nullptr);
    }

    void startWriter()
    {
        ASSERT_NO_FATAL_FAILURE(startProcessor());
        // Construction alone prepares the writer, so isReady can be checked straight away. The
        // simulator and the channel must be up by then.
        writer = std::make_unique<Writer>();
        EXPECT_TRUE(writer->isReady());
    }

    QList<QJsonObject> entries(const QString& event) { return oxutest::healthLogEntries(*sandbox, event); }
    QStringList logEntries() { return log->entries(); }

    // Members are destroyed in reverse order, so the sink declared first outlives the writer
    // declared last.
    TestSink sink;
    CSystemLogSink* previousSink = nullptr;
    std::unique_ptr<oxutest::LogCapture> log;
    std::unique_ptr<Kelsim> kelsim;
    std::unique_ptr<Writer> writer;
};

TEST_F(AuditLogTest, PreparationOpensTheSystemLogAndRegistersOneFeeder)
{
    ASSERT_NO_FATAL_FAILURE(startWriter());
    ASSERT_EQ(1, sink.opens.size());
    EXPECT_EQ(QByteArray("auditLog"), sink.opens[0].identity);
    // The system's values, not the sink's names for them.
    EXPECT_EQ(oxutest::syslogOpenOptions(), sink.opens[0].options);
    EXPECT_EQ(oxutest::syslogFacilityLocal1(), sink.opens[0].facility);

    const QList<QJsonObject> classes = entries(QStringLiteral("allocateClass"));
    ASSERT_EQ(1, classes.size());
    EXPECT_EQ(QStringLiteral("OXU"), classes[0].value(QStringLiteral("name")).toString());
    const QList<QJsonObject> feeders = entries(QStringLiteral("registerFeeder"));
    ASSERT_EQ(1, feeders.size());
    EXPECT_EQ(QStringLiteral("OXU"), feeders[0].value(QStringLiteral("name")).toString());
    // The same class number 32 must stand in the second byte of each descriptor checked in the
    // next test.
    EXPECT_EQ(32, feeders[0].value(QStringLiteral("class")).toInt());
    // JSON numbers are read as doubles; 0x02000000 is a power of two and compares exactly.
    EXPECT_EQ(double(0x02000000), feeders[0].value(QStringLiteral("flags")).toDouble());
    EXPECT_EQ(976, feeders[0].value(QStringLiteral("recordSize")).toInt());

    // Destroying the writer has to undo the preparation completely: feeder unregistered, system
    // log closed, library count back at zero.
    writer.reset();
    EXPECT_EQ(1, entries(QStringLiteral("unregisterFeeder")).size());
    EXPECT_EQ(1, sink.closes);
    EXPECT_EQ(0, zqsrv::blackbox::initCount());
    EXPECT_TRUE(logEntries().contains(QStringLiteral("[INFO] In cleanup of AuditLog")));
}

TEST_F(AuditLogTest, EveryCodeTypeIsDescribedWithItsFieldsAndSelected)
{
    ASSERT_NO_FATAL_FAILURE(startWriter());
    // For events the sign and value of the code choose the type: 0 and 2 are information, 1 a
    // warning, -4 critical. For logs the code is 0, 1, 7 or 8, and the service flag turns type 6
    // into type 7 for code 7.
    const struct {
        int code;
        bool isEvent;
        bool service;
        int codeType;
        int severity;
        const char* description;
        bool installation;
    } rows[] = {
        {0, true, false, 2, 3, "OXU Information Logs", false},
        {2, true, false, 2, 3, "OXU Information Logs", false},
        {1, true, false, 3, 2, "OXU Warning Event", false},
        {-4, true, false, 4, 1, "OXU Critical Event", false},
        {1, false, false, 1, 5, "OXU Component Installation Logs", true},
        {0, false, false, 1, 5, "OXU Component Installation Logs", true},
        {7, false, false, 6, 5, "OXU OnDemand Logs", true},
        {7, false, true, 7, 5, "OXU Service Logs", true},
        {8, false, false, 8, 5, "OXU Installer Logs", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.description + std::string(row.isEvent ? " event " : " log ") + std::to_string(row.code));
        CGlobal::isAuto = row.service;
        // The health log keeps growing over the rows, so only the entries after this count belong
        // to the current call. The second row repeats code type 2 and must still bring a full set
        // of descriptions.
        const int describedBefore = entries(QStringLiteral("describe")).size();
        ASSERT_EQ(0, writer->logToBlackbox(row.code, QStringLiteral("text"), QString::fromLatin1(kGuid), 1, 1,
                                           row.isEvent));
        const QList<QJsonObject> described = entries(QStringLiteral("describe")).mid(describedBefore);
        // Installation records have the flags as an extra field, so 1 + 3 = 4 descriptions are
        // expected for them and 1 + 2 = 3 for events.
        const int fields = row.installation ? 3 : 2;
        ASSERT_EQ(1 + fields, described.size());
        const uint8_t code = static_cast<uint8_t>(row.codeType);
        const uint8_t severity = static_cast<uint8_t>(row.severity);
        EXPECT_EQ(2, described[0].value(QStringLiteral("kind")).toInt());
        EXPECT_EQ(descriptor(0x84, 32, code, 0, severity, 0, row.description),
                  hexBytes(described[0].value(QStringLiteral("descriptors")).toArray().at(0)));
        // The upper half of the fifth byte tells the field type and the lower half the severity: 5
        // | 0x20 is 0x25 for the flags, 3 | 0x10 is 0x13 for the text of an information event.
        // Size 2 matches the two flag bytes of installRecord. The third entry is not compared for
        // events, as the loop ends after two fields.
        const QByteArray expected[3] = {
            row.installation ? descriptor(0x8C, 32, code, 0, severity | 0x20, 2, "Installation Flags")
                             : descriptor(0x8C, 32, code, 0, severity | 0x10, 0, "Installation GUID"),
            row.installation ? descriptor(0x8C, 32, code, 1, severity | 0x10, 0, "Installation GUID")
                             : descriptor(0x8C, 32, code, 1, severity | 0x10, 0, "Event Data"),
            descriptor(0x8C, 32, code, 2, severity | 0x10, 0, "Installation Data"),
        };
        // Entry 0 describes the code itself, so field i is found at 1 + i.
        for (int i = 0; i < fields; ++i) {
            EXPECT_EQ(3, described[1 + i].value(QStringLiteral("kind")).toInt()) << i;
            EXPECT_EQ(expected[i], hexBytes(described[1 + i].value(QStringLiteral("descriptors")).toArray().at(0)))
                << i;
        }
        // The code selected last must be the one the record is stored under; otherwise the text
        // would appear under another description.
        EXPECT_EQ(row.codeType, entries(QStringLiteral("setCode")).last().value(QStringLiteral("code")).toInt());
        const QJsonObject record = entries(QStringLiteral("record")).last();
        EXPECT_EQ(row.codeType, record.value(QStringLiteral("code")).toInt());
        // The call named piece 1 of 1, which is the last piece as well, hence flag 3.
        EXPECT_EQ(row.isEvent ? eventRecord("text") : installRecord(3, "text"),
                  hexBytes(record.value(QStringLiteral("data"))));
    }
}

TEST_F(AuditLogTest, LongTextIsSentInPiecesUnderOneGuid)
{
    ASSERT_NO_FATAL_FAILURE(startWriter());
    const QByteArray text(2000, 'a');
    EXPECT_TRUE(writer->writeLogger(QString::fromLatin1(text), 1));
    const QList<QJsonObject> records = entries(QStringLiteral("record"));
    ASSERT_EQ(3, records.size());
    // 2000 bytes are cut at 935: 935 + 935 + 130. The flags of the three pieces are 1, 2 and 3,
    // which is i + 1 here.
    const int sizes[] = {935, 935, 130};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(installRecord(i + 1, QByteArray(sizes[i], 'a')), hexBytes(records[i].value(QStringLiteral("data"))))
            << i;
        EXPECT_EQ(1, records[i].value(QStringLiteral("code")).toInt());
    }
    EXPECT_EQ(3, logEntries().filter(QStringLiteral("The return code from Blackbox is: 0")).size());

    // Exactly 935 bytes still fit in one piece, so the record count rises from 3 to 4 and no
    // further.
    EXPECT_TRUE(writer->writeLogger(QString::fromLatin1(QByteArray(935, 'b')), 8));
    const QJsonObject single = entries(QStringLiteral("record")).last();
    EXPECT_EQ(4, entries(QStringLiteral("record")).size());
    EXPECT_EQ(installRecord(3, QByteArray(935, 'b')), hexBytes(single.value(QStringLiteral("data"))));
    EXPECT_EQ(8, single.value(QStringLiteral("code")).toInt());

    EXPECT_TRUE(writer->writeLogger(QString(), 1)) << "an empty text is one empty piece";
    // With no text the record is still sent, with 2 + 36 + 1 + 0 + 1 = 40 bytes.
    EXPECT_EQ(installRecord(3, QByteArray()), hexBytes(entries(QStringLiteral("record")).last().value(QStringLiteral("data"))));
}

TEST_F(AuditLogTest, PiecesNeverCutACharacter)
{
    // 934 ASCII bytes and then two-byte characters: the first piece stops
    // before a character that would not fit whole.
    const QString text = QString(934, QLatin1Char('a')) + QString(600, QChar(0x00E9));
    const QStringList pieces = Writer::splitPieces(text, 935);
    // The 600 two-byte characters take 1200 bytes. After the 934 letters one byte is free, too
    // little for a character; the second piece takes 467 characters, or 934 bytes, and the third
    // the remaining 133.
    ASSERT_EQ(3, pieces.size());
    EXPECT_EQ(934, pieces[0].toUtf8().size());
    EXPECT_EQ(934, pieces[1].toUtf8().size());
    // Joining the pieces must give the text back, so nothing is lost or sent twice at a cut.
    EXPECT_EQ(text, pieces.join(QString()));
    for (const QString& p : pieces)
        EXPECT_LE(p.toUtf8().size(), 935);

    // Flag 1 marks the first piece, 2 one in between and 3 the last. Being last wins over being
    // first, so a single piece gets 3. A number beyond the count gives 0.
    const struct {
        int number, count, flag;
    } flags[] = {{1, 1, 3}, {1, 3, 1}, {2, 3, 2}, {3, 3, 3}, {4, 3, 0}};
    for (const auto& f : flags)
        EXPECT_EQ(f.flag, Writer::getFlagValue(f.number, f.count)) << f.number << "/" << f.count;
    // A number that is no code type yields a null pointer, which a caller has to check for. 5 is a
    // gap between the types in use.
    EXPECT_EQ(nullptr, Writer::generateBbInitData(static_cast<CAuditLog::CodeType>(5)));
    EXPECT_EQ(nullptr, Writer::generateBbInitData(static_cast<CAuditLog::CodeType>(9)));
}

TEST_F(AuditLogTest, InstallationResultGivesAnEventAndTheFullTextUnderOneGuid)
{
    ASSERT_NO_FATAL_FAILURE(startWriter());
    // Mode 3 writes to both logs. The short result line goes to the system log and, as an event,
    // to the health log; the full text goes to the health log only.
    EXPECT_TRUE(writer->write(QStringLiteral("full installation text"), 1, QStringLiteral("Comp A"), true,
                              CAuditLog::LogMode(3), CAuditLog::LOG_TO_DEFAULT));
    ASSERT_EQ(1, sink.lines.size());
    EXPECT_EQ(QByteArray("Comp A Installation Success, Reboot Required"), sink.lines[0]);
    EXPECT_EQ(oxutest::syslogPriorityInfo(), sink.priorities[0]);

    // The order matters: the event comes first, then the installation text. Code 1 makes the event
    // a warning of type 3, while the text is filed under type 1.
    const QList<QJsonObject> records = entries(QStringLiteral("record"));
    ASSERT_EQ(2, records.size());
    EXPECT_EQ(3, records[0].value(QStringLiteral("code")).toInt()) << "warning event";
    EXPECT_EQ(eventRecord("Comp A Installation Success, Reboot Required"),
              hexBytes(records[0].value(QStringLiteral("data"))));
    EXPECT_EQ(1, records[1].value(QStringLiteral("code")).toInt()) << "component installation";
    EXPECT_EQ(installRecord(3, "full installation text"), hexBytes(records[1].value(QStringLiteral("data"))));

    const struct {
        int code;
        const char* line;
    } suffixes[] = {{0, "X Installation Success"},
                    {-1, "X Installation Failed"},
                    {2, "X Installation not needed, Upto Date"},
                    {3, "X"}};
    // The line is built from the component name and the code, so the text passed in must not
    // appear. Code 3 has no suffix and leaves the name alone.
    for (const auto& s : suffixes) {
        writer->write(QStringLiteral("ignored"), s.code, QStringLiteral("X"), true, CAuditLog::LOG_MODE_SYSTEM,
                      CAuditLog::LOG_TO_DEFAULT);
        EXPECT_EQ(QByteArray(s.line), sink.lines.last()) << s.code;
    }
    // When the entry is no installation result, the message itself is written, converted to UTF-8:
    // U+00E9 becomes the bytes C3 A9.
    writer->write(QStringLiteral("Registered, text in UTF-8: \u00e9"), 0, QString(), false,
                  CAuditLog::LOG_MODE_SYSTEM, CAuditLog::LOG_TO_DEFAULT);
    EXPECT_EQ(QByteArray("Registered, text in UTF-8: \xc3\xa9"), sink.lines.last());
    EXPECT_EQ(2, entries(QStringLiteral("record")).size()) << "mode 1 writes the system log only";
}

TEST_F(AuditLogTest, AnEventOfAnUnknownCodeIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(startWriter());
    // Code 5 belongs to no event type. The call reports failure, although the system log has
    // already been written by then.
    EXPECT_FALSE(writer->write(QStringLiteral("odd"), 5, QString(), false, CAuditLog::LogMode(3),
                               CAuditLog::LOG_TO_DEFAULT));
    EXPECT_EQ(1, sink.lines.size()) << "the system log still has it";
    EXPECT_TRUE(entries(QStringLiteral("record")).isEmpty());
    const QStringList lines = logEntries();
    EXPECT_TRUE(lines.contains(QStringLiteral("[INFO] Failed to Logged the Message to Blackbox with error code 1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[WARN] Log to Blackbox failed")));
    // A refused code says nothing about the feeder, so the writer must stay usable.
    EXPECT_TRUE(writer->isReady());
}

TEST_F(AuditLogTest, WithoutTheHealthLogAuditEventsStillReachTheSystemLog)
{
    // The channel layer never started: the library cannot make its channel.
    ASSERT_TRUE(kelsim->start());
    // The simulator runs, but ChifInitialize was not called, so preparation fails at its first
    // step, before a class is requested.
    writer = std::make_unique<Writer>();
    EXPECT_FALSE(writer->isReady());
    EXPECT_FALSE(writer->write(QStringLiteral("Service started"), 0, QString(), false, CAuditLog::LogMode(3),
                               CAuditLog::LOG_TO_DEFAULT));
    EXPECT_EQ((QList<QByteArray>{"Service started"}), sink.lines);
    const QStringList lines = logEntries();
    EXPECT_EQ(2, lines.filter(QStringLiteral("[INFO] InitBlackboxLibrary failed")).size())
        << "prepared at construction and again for the event";
    EXPECT_EQ(2, lines.filter(QStringLiteral("[ERROR] Initialize blackbox lib failed")).size());
    EXPECT_TRUE(lines.contains(QStringLiteral("[WARN] Log to Blackbox failed")));
    // With the system log as the only target, an unusable health log does not count as a failure.
    EXPECT_TRUE(writer->write(QStringLiteral("system only"), 0, QString(), false, CAuditLog::LOG_MODE_SYSTEM,
                              CAuditLog::LOG_TO_DEFAULT));
    // False tells the caller that the text was not stored and has to be kept for another attempt.
    EXPECT_FALSE(writer->writeLogger(QStringLiteral("kept by the caller"), 1));
    EXPECT_TRUE(entries(QStringLiteral("allocateClass")).isEmpty());
}

TEST_F(AuditLogTest, AnAbsentProcessorFailsTheClassAndALaterPreparationRecovers)
{
    ASSERT_NO_FATAL_FAILURE(startProcessor());
    // Stopping the simulator after the channel is up moves the failure one step further: the
    // library starts, but allocating the class gets no answer.
    kelsim->stop();
    writer = std::make_unique<Writer>();  // the channel exists but no processor answers
    EXPECT_FALSE(writer->isReady());
    QStringList lines = logEntries();
    EXPECT_TRUE(lines.contains(QStringLiteral("[INFO] AllocateBlackboxClass failed")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[ERROR] ZQOXU Allocation class Failed")));

    ASSERT_TRUE(kelsim->start());
    // The first call after the outage only prepares the writer and returns false without writing.
    // The caller has to pass the same text again, as the next call does.
    EXPECT_FALSE(writer->writeLogger(QStringLiteral("buffered"), 7)) << "prepares again, the caller keeps the text";
    EXPECT_TRUE(writer->isReady());
    EXPECT_TRUE(writer->writeLogger(QStringLiteral("buffered"), 7));
    EXPECT_EQ(installRecord(3, "buffered"), hexBytes(entries(QStringLiteral("record")).last().value(QStringLiteral("data"))));
}

TEST_F(AuditLogTest, AFeederTheProcessorForgotIsRegisteredAgain)
{
    ASSERT_NO_FATAL_FAILURE(startWriter());
    const int first = writer->feederHandle();
    // Makes the simulator answer a field description with result 5, which the writer takes for an
    // invalid handle. Kind 3 is the kind that field descriptions carry in the health log.
    kelsim->post("/healthlog", QJsonObject{{QStringLiteral("result"), 5}, {QStringLiteral("op"), 4},
                                           {QStringLiteral("kind"), 3}});
    // The recovery happens inside the call: the writer registers again and still delivers the
    // text, so the caller sees only success.
    EXPECT_TRUE(writer->writeLogger(QStringLiteral("after"), 1));
    EXPECT_TRUE(logEntries().contains(QStringLiteral("[INFO] UploadFieldDescriptor: Invalid handle; calling InitFeeders")));
    const QList<QJsonObject> feeders = entries(QStringLiteral("registerFeeder"));
    ASSERT_EQ(2, feeders.size());
    EXPECT_NE(first, writer->feederHandle());
    const QJsonObject record = entries(QStringLiteral("record")).last();
    // The record must carry the new handle, not the one from before the registration.
    EXPECT_EQ(double(writer->feederHandle()), record.value(QStringLiteral("handle")).toDouble());
    EXPECT_TRUE(writer->isReady());
}

TEST_F(AuditLogTest, AFailedRegistrationMakesTheWriterNotReadyAndTheEventIsRetried)
{
    ASSERT_NO_FATAL_FAILURE(startWriter());
    // Here selecting the code fails with result 9. Unlike an invalid handle this makes the writer
    // not ready, and write then prepares it afresh and sends the event a second time.
    kelsim->post("/healthlog", QJsonObject{{QStringLiteral("result"), 9}, {QStringLiteral("op"), 3}});
    EXPECT_TRUE(writer->write(QStringLiteral("Service stopped"), 2, QString(), false, CAuditLog::LogMode(3),
                              CAuditLog::LOG_TO_DEFAULT))
        << "the retry prepared a new feeder and wrote the event";
    const QStringList lines = logEntries();
    EXPECT_TRUE(lines.contains(QStringLiteral("[INFO] SetBlackboxFeederCode failed 9")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[WARN] Describe code failed.")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[INFO] Registering OXU Code Type for information, failed")));
    EXPECT_EQ(2, entries(QStringLiteral("registerFeeder")).size());
    const QList<QJsonObject> records = entries(QStringLiteral("record"));
    // Exactly one record: the failed attempt must not leave a copy beside the one from the retry.
    ASSERT_EQ(1, records.size());
    EXPECT_EQ(eventRecord("Service stopped"), hexBytes(records[0].value(QStringLiteral("data"))));
    EXPECT_EQ(2, records[0].value(QStringLiteral("code")).toInt());
}

TEST_F(AuditLogTest, OneWriterServesTheProcess)
{
    ASSERT_NO_FATAL_FAILURE(startProcessor());
    // The test does not own this writer and must not delete it. The fixture's writer stays empty,
    // so the counting loops in TearDown close the library and the channel here.
    CAuditLog* first = CAuditLog::processWriter();
    CAuditLog* second = CAuditLog::processWriter();
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first->isReady());
    // The second call must hand out the existing writer without registering another feeder.
    EXPECT_EQ(1, entries(QStringLiteral("registerFeeder")).size());
}

}  // namespace
