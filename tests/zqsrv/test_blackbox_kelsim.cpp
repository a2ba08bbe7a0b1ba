// The health-log client against the simulated processor: what it sends, what
// the processor stored, and what it refuses before sending anything.
#include "tests/zqsrv/healthlog_reader.h"
#include "tests/zqsrv/kelsim_test.h"

#include "zqsrv/blackbox/blackbox.h"
#include "zqsrv/channel/blackboxwire.h"
#include "zqsrv/channel/chif.h"
#include "zqsrv/channel/chifwire.h"
#include "zqsrv/security/chifsec.h"
#include "zqsrv/security/credentials.h"
#include "zqsrv/sysutil/debuglog.h"

#include <QFile>
#include <QSet>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using oxutest::hexBytes;
using oxutest::Kelsim;

namespace {

// Builds a descriptor whose bytes are all defined: the structure is zeroed first because tests
// compare its raw 96 bytes with what arrived, and copying one byte less than the text field holds
// keeps a final NUL.
BLACKBOX_CODE_DESCRIPTOR codeDescriptor(uint8_t code, const char* text)
{
    BLACKBOX_CODE_DESCRIPTOR d;
    std::memset(&d, 0, sizeof d);
    d.flags = 0x84;
    d.code = code;
    d.one = 1;
    std::strncpy(d.text, text, sizeof d.text - 1);
    return d;
}

// Adds the health-log library to the channel base. startLibrary() brings up kelsim and the library
// alone; startFeeder() goes on to a usable feeder handle. The tests then compare three views: the
// return value of a call, the health log kelsim wrote, and its trace of received packets.
class BlackboxKelsimTest : public oxutest::KelsimChannelTest {
protected:
    void endChannels() override
    {
        // The library holds a channel of its own, so it has to end before the base class ends the
        // channel layer. Initialisation is counted, hence the loop: a test may leave the count at
        // any value.
        while (zqsrv::blackbox::initCount() > 0)
            TerminateBlackboxLibrary();
        KelsimChannelTest::endChannels();
    }

    void startLibrary()
    {
        ASSERT_TRUE(kelsim->start()) << kelsim->output().constData();
        // Must come before the library's initialisation, which fails when the channel layer is not
        // up.
        ChifInitialize(nullptr);
        ASSERT_TRUE(InitializeBlackboxLibrary());
    }

    // A class and a feeder of record size 976 with code 1 selected.
    void startFeeder()
    {
        // A fatal assertion only leaves the function it stands in, so each caller has to check for
        // it or it would go on without a library.
        ASSERT_NO_FATAL_FAILURE(startLibrary());
        classNumber = AllocateBlackboxClass("OXU");
        // kelsim numbers new classes from 32; the next new name gets 33.
        ASSERT_EQ(32, classNumber);
        ASSERT_EQ(0, RegisterBlackboxFeeder("OXU", static_cast<unsigned>(classNumber), 1u << 25, 976, &handle));
        ASSERT_NE(0, handle);
        ASSERT_EQ(0, SetBlackboxFeederCode(static_cast<unsigned>(handle), 1));
    }

    // Reads the log file afresh on each call, so the list holds what has been stored up to now; an
    // empty event name returns the entries of every kind.
    QList<QJsonObject> entries(const QString& event = QString()) { return oxutest::healthLogEntries(*sandbox, event); }
    // Counts the packets of every kind that kelsim traced as received, so an unchanged count shows
    // that a call was refused on the host side.
    int requestsSeen() { return kelsim->events(QStringLiteral("in")).size(); }

    int classNumber = 0;
    int handle = 0;
};

// Follows each kind of setup request to the processor: the class, the feeder, its code and the
// descriptors, and finally the removal of the feeder.
TEST_F(BlackboxKelsimTest, ClassFeederCodeAndDescriptorsReachTheProcessor)
{
    ASSERT_NO_FATAL_FAILURE(startFeeder());
    EXPECT_EQ(32, AllocateBlackboxClass("OXU")) << "the same name keeps its class";
    EXPECT_EQ(33, AllocateBlackboxClass("a class name longer than thirty-one characters"));

    // One entry from the fixture and two from above: asking again for a known name still sends a
    // request, and the processor gives back the same class.
    const QList<QJsonObject> classes = entries(QStringLiteral("allocateClass"));
    ASSERT_EQ(3, classes.size());
    EXPECT_EQ(QStringLiteral("a class name longer than thirty"), classes[2].value(QStringLiteral("name")).toString())
        << "31 characters are sent";

    const QList<QJsonObject> feeders = entries(QStringLiteral("registerFeeder"));
    ASSERT_EQ(1, feeders.size());
    EXPECT_EQ(QStringLiteral("OXU"), feeders[0].value(QStringLiteral("name")).toString());
    EXPECT_EQ(32, feeders[0].value(QStringLiteral("class")).toInt());
    // Compared as double, the type in which JSON numbers are held, so that large unsigned values
    // need no conversion to int.
    EXPECT_EQ(double(1u << 25), feeders[0].value(QStringLiteral("flags")).toDouble());
    EXPECT_EQ(976, feeders[0].value(QStringLiteral("recordSize")).toInt());
    EXPECT_EQ(0, feeders[0].value(QStringLiteral("recordCount")).toInt());
    EXPECT_EQ(double(handle), feeders[0].value(QStringLiteral("handle")).toDouble());
    EXPECT_EQ(1, entries(QStringLiteral("setCode")).value(0).value(QStringLiteral("code")).toInt());

    BLACKBOX_CODE_DESCRIPTOR two[2] = {codeDescriptor(1, "first"), codeDescriptor(2, "second")};
    // The size argument counts bytes, not descriptors: 96 is one and 192 is two, although the same
    // array is passed both times.
    EXPECT_EQ(0, DescribeBlackboxCode(handle, 96, two));
    EXPECT_EQ(0, DescribeBlackboxCode(handle, 192, two));
    EXPECT_EQ(0, DescribeBlackboxField(handle, 96, reinterpret_cast<const BLACKBOX_FIELD_DESCRIPTOR*>(two)));
    EXPECT_EQ(0, DescribeBlackboxClass(handle, 96, two));
    const QList<QJsonObject> described = entries(QStringLiteral("describe"));
    ASSERT_EQ(4, described.size());
    // In the order of the calls above: two code descriptions, one field and one class.
    const int kinds[] = {2, 2, 3, 1};
    const int counts[] = {1, 2, 1, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(kinds[i], described[i].value(QStringLiteral("kind")).toInt()) << i;
        EXPECT_EQ(counts[i], described[i].value(QStringLiteral("descriptors")).toArray().size()) << i;
    }
    // Entry 1 is the call with 192 bytes; both descriptors must arrive whole and in order.
    const QJsonArray sent = described[1].value(QStringLiteral("descriptors")).toArray();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&two[0]), 96), hexBytes(sent[0]));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&two[1]), 96), hexBytes(sent[1]));

    EXPECT_EQ(0, UnregisterBlackboxFeeder(static_cast<unsigned>(handle)));
    EXPECT_EQ(1, entries(QStringLiteral("unregisterFeeder")).size());
}

// Checks the size limit from both sides and that each logging call leaves its own operation,
// instance and field numbers with the record.
TEST_F(BlackboxKelsimTest, RecordsAreStoredByteExactUpTo976Bytes)
{
    ASSERT_NO_FATAL_FAILURE(startFeeder());
    QByteArray binary;
    // Since 7 and 256 share no factor, the pattern runs through all 256 byte values, NUL included,
    // so a copy that stopped at a NUL or changed high bytes would show.
    for (int i = 0; i < 976; ++i)
        binary.append(static_cast<char>(i * 7));
    EXPECT_EQ(0, LogBlackboxData(handle, binary.constData(), binary.size()));

    const std::string text975(975, 'x');
    EXPECT_EQ(0, LogBlackboxText(handle, text975.c_str())) << "975 characters and the NUL fit";
    // Taken after the two records that fit, so the comparison covers only the refused calls below.
    const int before = requestsSeen();
    // With its NUL this text needs 977 bytes, one more than a record holds.
    const std::string text976(976, 'y');
    EXPECT_EQ(-1, LogBlackboxText(handle, text976.c_str()));
    EXPECT_EQ(-1, LogBlackboxData(handle, binary.constData(), 977));
    EXPECT_EQ(before, requestsSeen()) << "refused before sending";

    EXPECT_EQ(0, LogBlackboxDataField(handle, 3, 2, "ab", 2));
    EXPECT_EQ(0, LogBlackboxDataInstance(handle, 4, "c", 1));
    EXPECT_EQ(0, LogBlackboxDataArray(handle, "d", 1));
    EXPECT_EQ(0, LogBlackboxDataStatic(handle, "e", 1));
    EXPECT_EQ(0, LogBlackboxData(handle, nullptr, 0)) << "an empty record is allowed";

    const QList<QJsonObject> records = entries(QStringLiteral("record"));
    // Two full-size records and the five small ones; the refused calls left none.
    ASSERT_EQ(7, records.size());
    EXPECT_EQ(binary, hexBytes(records[0].value(QStringLiteral("data"))));
    EXPECT_EQ(1, records[0].value(QStringLiteral("code")).toInt());
    EXPECT_EQ(QByteArray(text975.c_str(), 976), hexBytes(records[1].value(QStringLiteral("data"))))
        << "the NUL is sent";
    // The expected entries from index 2 on, in call order. A call without an instance or field
    // argument is stored with 0 there, and the empty record has operation 6, the one of plain
    // LogBlackboxData.
    const struct {
        int op, instance, field;
        const char* data;
    } rows[] = {{8, 3, 2, "ab"}, {9, 4, 0, "c"}, {7, 0, 0, "d"}, {11, 0, 0, "e"}, {6, 0, 0, ""}};
    for (int i = 0; i < 5; ++i) {
        const QJsonObject& r = records[2 + i];
        EXPECT_EQ(rows[i].op, r.value(QStringLiteral("op")).toInt()) << i;
        EXPECT_EQ(rows[i].instance, r.value(QStringLiteral("instance")).toInt()) << i;
        EXPECT_EQ(rows[i].field, r.value(QStringLiteral("field")).toInt()) << i;
        EXPECT_EQ(QByteArray(rows[i].data), hexBytes(r.value(QStringLiteral("data")))) << i;
    }
}

// Each row passes one argument that the library must turn down by itself: the result is -1 and
// kelsim's count of received packets does not move.
TEST_F(BlackboxKelsimTest, RefusedArgumentsSendNothing)
{
    ASSERT_NO_FATAL_FAILURE(startFeeder());
    // Eleven descriptors make the 1056 bytes of the "describe 11" row, so that row is refused for
    // its size while the memory behind the pointer is real. The 246 filter values below serve
    // their row in the same way.
    BLACKBOX_CODE_DESCRIPTOR d[11] = {};
    const unsigned values[246] = {};
    char buffer[16];
    // Shared by the registration rows; it must still be 0 at the end.
    int out = 0;
    const struct {
        const char* what;
        std::function<long()> call;
    } rows[] = {
        {"null class name", [] { return AllocateBlackboxClass(nullptr); }},
        {"null feeder name", [&] { return RegisterBlackboxFeeder(nullptr, 32, 0, 976, &out); }},
        {"class 0", [&] { return RegisterBlackboxFeeder("OXU", 0, 0, 976, &out); }},
        {"class 256", [&] { return RegisterBlackboxFeeder("OXU", 256, 0, 976, &out); }},
        {"size 0", [&] { return RegisterBlackboxFeeder("OXU", 32, 0, 0, &out); }},
        {"null handle", [&] { return RegisterBlackboxFeeder("OXU", 32, 0, 976, nullptr); }},
        {"array flag", [&] { return RegisterBlackboxFeeder("OXU", 32, 0x08000000, 976, &out); }},
        {"array count 0", [&] { return RegisterBlackboxArrayFeeder("OXU", 32, 0, 976, 0, &out); }},
        {"unregister 0", [] { return UnregisterBlackboxFeeder(0); }},
        {"set code handle 0", [] { return SetBlackboxFeederCode(0, 1); }},
        {"set code 256", [&] { return SetBlackboxFeederCode(static_cast<unsigned>(handle), 256); }},
        {"describe handle 0", [&] { return DescribeBlackboxCode(0, 96, d); }},
        {"describe size 0", [&] { return DescribeBlackboxCode(handle, 0, d); }},
        {"describe size 100", [&] { return DescribeBlackboxCode(handle, 100, d); }},
        {"describe 11", [&] { return DescribeBlackboxCode(handle, 1056, d); }},
        {"describe null", [&] { return DescribeBlackboxCode(handle, 96, nullptr); }},
        {"filter handle 0", [&] { return SetBlackboxFilter(0, 1, 1, values); }},
        {"filter negative", [&] { return SetBlackboxFilter(static_cast<unsigned>(handle), 1, -1, values); }},
        {"filter 246", [&] { return SetBlackboxFilter(static_cast<unsigned>(handle), 1, 246, values); }},
        {"filter null", [&] { return SetBlackboxFilter(static_cast<unsigned>(handle), 1, 1, nullptr); }},
        {"log handle 0", [] { return LogBlackboxData(0, "a", 1); }},
        {"log negative instance", [&] { return LogBlackboxDataInstance(handle, -1, "a", 1); }},
        {"log negative field", [&] { return LogBlackboxDataField(handle, 0, -1, "a", 1); }},
        {"log null data", [&] { return LogBlackboxData(handle, nullptr, 1); }},
        {"log null text", [&] { return LogBlackboxText(handle, nullptr); }},
        {"open null name", [] { return OpenBlackboxFile(nullptr, "r"); }},
        {"open null mode", [] { return OpenBlackboxFile("f", nullptr); }},
        {"read handle 0", [&] { return ReadBlackboxFile(0, buffer, sizeof buffer); }},
        {"read null", [] { return ReadBlackboxFile(1, nullptr, 4); }},
        {"read 0 bytes", [&] { return ReadBlackboxFile(1, buffer, 0); }},
        {"write handle 0", [&] { return WriteBlackboxFile(0, buffer, sizeof buffer); }},
        {"seek origin 3", [] { return SeekBlackboxFile(1, 0, 3); }},
    };
    // Taken after the setup, whose own packets are already in the trace.
    const int before = requestsSeen();
    for (const auto& row : rows)
        EXPECT_EQ(-1, row.call()) << row.what;
    EXPECT_EQ(before, requestsSeen());
    EXPECT_EQ(0, out) << "a refused registration leaves the handle alone";
}

// Covers the array form of a feeder, the filter values on their way to the processor, and results
// other than 0 that the processor itself decides on.
TEST_F(BlackboxKelsimTest, ArrayFeederFiltersAndProcessorResults)
{
    ASSERT_NO_FATAL_FAILURE(startFeeder());
    int array = 0;
    EXPECT_EQ(0, RegisterBlackboxArrayFeeder("OXU array", 32, 0, 16, 8, &array));
    // Entry 0 is the plain feeder of the fixture, so the array feeder is entry 1.
    const QJsonObject reg = entries(QStringLiteral("registerFeeder")).value(1);
    // The caller passed flags 0, so the library sets this bit itself; it is the same bit that the
    // plain registration refuses.
    EXPECT_EQ(double(0x08000000), reg.value(QStringLiteral("flags")).toDouble());
    EXPECT_EQ(8, reg.value(QStringLiteral("recordCount")).toInt());

    const unsigned values[3] = {7, 8, 0xFFFFFFFFu};
    EXPECT_EQ(0, SetBlackboxFilter(static_cast<unsigned>(handle), 2, 3, values));
    const QJsonArray sent = entries(QStringLiteral("setFilter")).value(0).value(QStringLiteral("values")).toArray();
    ASSERT_EQ(3, sent.size());
    // Read as a double because the value lies beyond the range of int, where toInt() would return
    // its default of 0.
    EXPECT_EQ(double(0xFFFFFFFFu), sent[2].toDouble());

    // The processor's own results come back unchanged.
    EXPECT_EQ(2, LogBlackboxData(array, "0123456789abcdefX", 17)) << "longer than the feeder's records";
    EXPECT_EQ(5, LogBlackboxData(0x7777, "a", 1)) << "unknown feeder";
    EXPECT_EQ(2, RegisterBlackboxFeeder("OXU", 99, 0, 976, &array)) << "class never allocated";
    // Plants a result for operation 6, the one plain LogBlackboxData uses, to show that a negative
    // value also passes through.
    kelsim->post("/healthlog", QJsonObject{{QStringLiteral("result"), -7}, {QStringLiteral("op"), 6}});
    EXPECT_EQ(-7, LogBlackboxData(handle, "a", 1));
    // The handle was valid until now; afterwards the processor answers 5, just as for a handle it
    // never gave out.
    kelsim->post("/healthlog", QJsonObject{{QStringLiteral("forgetFeeders"), true}});
    BLACKBOX_FIELD_DESCRIPTOR f = {};
    EXPECT_EQ(5, DescribeBlackboxField(handle, 96, &f));
}

// Four threads log through the same handle at once; each call must succeed and each text must
// reach the log unmixed.
TEST_F(BlackboxKelsimTest, SeveralThreadsShareTheChannel)
{
    ASSERT_NO_FATAL_FAILURE(startFeeder());
    std::vector<std::thread> threads;
    // Each thread adds only to its own slot, so the counters need no lock; they are read after the
    // joins.
    int failures[4] = {};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop variable moves on while the
        // threads run.
        threads.emplace_back([this, t, &failures]() {
            for (int i = 0; i < 20; ++i) {
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                if (LogBlackboxText(handle, text.c_str()) != 0)
                    ++failures[t];
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(0, failures[t]) << t;
    // The texts run from "0:0" to "3:19", four times twenty different ones, which makes the 80
    // expected below.
    QSet<QByteArray> seen;
    for (const QJsonObject& r : entries(QStringLiteral("record")))
        seen.insert(hexBytes(r.value(QStringLiteral("data"))));
    EXPECT_EQ(80, seen.size()) << "every record arrived whole, once";
}

// Looks at the raw packets of two equal requests: size, header fields, the place of the name, and
// the step of the sequence number from one to the next.
TEST_F(BlackboxKelsimTest, RequestsCarryTheHeaderAndOneMoreSequenceEach)
{
    ASSERT_NO_FATAL_FAILURE(startLibrary());
    EXPECT_EQ(32, AllocateBlackboxClass("OXU"));
    EXPECT_EQ(32, AllocateBlackboxClass("OXU"));
    QJsonArray in;
    // Keeps only service 17, the health log, so that other traffic on the channel does not disturb
    // the count.
    for (const QJsonValue& v : kelsim->events(QStringLiteral("in"))) {
        if (v.toObject().value(QStringLiteral("service")).toInt() == 17)
            in.append(v);
    }
    ASSERT_EQ(2, in.size());
    const QJsonObject first = in[0].toObject();
    // The packet has its full 1008 bytes although the name is three characters long, and the
    // length field in the header agrees with the bytes received.
    EXPECT_EQ(1008, first.value(QStringLiteral("len")).toInt());
    EXPECT_EQ(1008, first.value(QStringLiteral("lengthField")).toInt());
    EXPECT_EQ(0, first.value(QStringLiteral("cmd")).toInt());
    EXPECT_EQ(0, first.value(QStringLiteral("flags")).toInt());
    const QByteArray head = QByteArray::fromHex(first.value(QStringLiteral("hex")).toString().toLatin1());
    EXPECT_EQ(2u, chifwire::get32(head.constData(), 8)) << "logging group";
    EXPECT_EQ(13u, chifwire::get32(head.constData(), 12)) << "allocate";
    // The explicit length of 4 keeps the NUL in the expected value, so the terminator is checked
    // along with the name at offset 20.
    EXPECT_EQ(QByteArray("OXU\0", 4), head.mid(20, 4));
    // The sequence field has 16 bits; the cast makes the expected value wrap from 65535 to 0 as
    // well.
    EXPECT_EQ(uint16_t(first.value(QStringLiteral("seq")).toInt() + 1),
              in[1].toObject().value(QStringLiteral("seq")).toInt());
}

// Pairs two initialisations with two terminations and then adds one too many.
TEST_F(BlackboxKelsimTest, InitialisationIsCountedAndTheLastTerminateClosesTheChannel)
{
    ASSERT_NO_FATAL_FAILURE(startLibrary());
    EXPECT_TRUE(InitializeBlackboxLibrary());
    // startLibrary() made the first initialisation, so this is the second.
    EXPECT_EQ(2, zqsrv::blackbox::initCount());
    EXPECT_EQ(32, AllocateBlackboxClass("OXU"));
    TerminateBlackboxLibrary();
    // One initialisation is still open, so the first termination must leave the channel alone.
    EXPECT_TRUE(zqsrv::blackbox::hasChannel());
    TerminateBlackboxLibrary();
    EXPECT_FALSE(zqsrv::blackbox::hasChannel());
    // The library's own flag is not enough here: kelsim has to see the connection go away as well.
    EXPECT_TRUE(kelsim->waitForConnections(0)) << "the channel was closed";
    TerminateBlackboxLibrary();  // without a matching initialisation
    EXPECT_EQ(0, zqsrv::blackbox::initCount());
    EXPECT_EQ(-1, AllocateBlackboxClass("OXU")) << "no channel";
}

// Shows that an initialisation counts even when it fails, and what it takes to get a working
// channel afterwards.
TEST_F(BlackboxKelsimTest, WithoutTheChannelLayerTheFirstInitialisationFails)
{
    // Started directly, not through startLibrary(), because that would call ChifInitialize first.
    ASSERT_TRUE(kelsim->start());
    EXPECT_FALSE(InitializeBlackboxLibrary()) << "ChifInitialize was not called";
    EXPECT_EQ(1, zqsrv::blackbox::initCount());
    // The channel layer is now available, yet the next call is the second initialisation and only
    // the first one creates the channel.
    ChifInitialize(nullptr);
    EXPECT_FALSE(InitializeBlackboxLibrary()) << "a failed first creation is not retried";
    EXPECT_EQ(-1, AllocateBlackboxClass("OXU"));
    // Two terminations match the two failed calls; only at a count of 0 does the next
    // initialisation count as a first one again.
    TerminateBlackboxLibrary();
    TerminateBlackboxLibrary();
    EXPECT_EQ(0, zqsrv::blackbox::initCount());
    EXPECT_TRUE(InitializeBlackboxLibrary()) << "a new first initialisation creates the channel";
}

// A processor restart between two calls must stay invisible to the caller as long as the processor
// comes back soon.
TEST_F(BlackboxKelsimTest, AChannelDroppedByTheProcessorIsResetAndTheRequestRepeated)
{
    ASSERT_NO_FATAL_FAILURE(startFeeder());
    // The processor goes away for 100 ms, which breaks the channel the library holds. The handle
    // from before the restart is used again below and is still accepted.
    kelsim->post("/restart", QJsonObject{{QStringLiteral("downMs"), 100}});
    EXPECT_EQ(0, LogBlackboxText(handle, "after the restart"));
    const QList<QJsonObject> records = entries(QStringLiteral("record"));
    // Exactly one entry: repeating the request did not store the text twice.
    ASSERT_EQ(1, records.size());
    // 17 characters and the NUL make 18 bytes.
    EXPECT_EQ(QByteArray("after the restart", 18), hexBytes(records[0].value(QStringLiteral("data"))));

    // A processor that stays away fails the repeated request too.
    kelsim->stop();
    EXPECT_EQ(-1, LogBlackboxText(handle, "lost"));
}

// Runs a short session with the debug log switched on and looks for the lines that each call
// should leave.
TEST_F(BlackboxKelsimTest, DebugLinesNameTheCallsAndTheirResults)
{
    const QString path = sandbox->path(QStringLiteral("debug.log"));
    setenv("ZQXDEBUGLOG", path.toLocal8Bit().constData(), 1);
    setenv("ZQXDEBUGLEVEL", "10", 1);
    // The debug log is ended and started again after the variables are set, so that it does not go
    // on with the state of an earlier start.
    _DebugPrintTerminate();
    _DebugPrintInitialize(nullptr, nullptr, nullptr);
    ASSERT_NO_FATAL_FAILURE(startLibrary());
    AllocateBlackboxClass("OXU");
    AllocateBlackboxClass(nullptr);
    TerminateBlackboxLibrary();
    // One more than the single initialisation, on purpose: it brings out the line about the
    // negative count.
    TerminateBlackboxLibrary();
    // The log is ended before the file is read back, and the variables are removed so that later
    // tests in this process do not write into this sandbox.
    _DebugPrintTerminate();
    unsetenv("ZQXDEBUGLOG");
    unsetenv("ZQXDEBUGLEVEL");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Each expected line carries its newline, so text after the result would be noticed; the text
    // before it, such as a prefix, is left open.
    for (const char* line : {"InitBlackboxLibrary: Created channel\n", "AllocateBlackboxClass: Name = \"OXU\"\n",
                             "AllocateBlackboxClass: Result = 32\n", "AllocateBlackboxClass: Invalid parameter\n",
                             "TerminateBlackboxLibrary: Channel closed\n",
                             "TerminateBlackboxLibrary: Negative init count!\n"})
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.constData();
}

// Walks through the file and directory calls in an order that matters: the files made first are
// the ones the directory listing finds, and the last steps delete one of them.
TEST_F(BlackboxKelsimTest, HealthLogFilesAndDirectories)
{
    ASSERT_NO_FATAL_FAILURE(startLibrary());
    EXPECT_EQ(-1, OpenBlackboxFile("missing", "r"));
    const int file = OpenBlackboxFile("notes.txt", "w");
    ASSERT_GT(file, 0);
    QByteArray data;
    for (int i = 0; i < 600; ++i)
        data.append(static_cast<char>('a' + i % 26));
    // A write takes at most 512 bytes and returns what it took, so a caller with more data has to
    // call again; here the other 88 bytes are dropped and the file size stays at 512.
    EXPECT_EQ(512, WriteBlackboxFile(static_cast<unsigned>(file), data.constData(), 600)) << "one chunk at most";
    EXPECT_EQ(512, GetBlackboxFileSize("notes.txt"));
    EXPECT_EQ(-1, GetBlackboxFileSize("missing"));
    // A successful seek returns the new position, measured from the start for origin 0.
    EXPECT_EQ(10, SeekBlackboxFile(static_cast<unsigned>(file), 10, 0));
    char buffer[600] = {};
    EXPECT_EQ(5, ReadBlackboxFile(static_cast<unsigned>(file), buffer, 5));
    // The data repeats the alphabet, so position 10 holds "k" and five bytes give "klmno".
    EXPECT_EQ(QByteArray("klmno"), QByteArray(buffer, 5));
    EXPECT_EQ(0, SeekBlackboxFile(static_cast<unsigned>(file), 0, 0));
    // The buffer has room for 600 bytes, but the read ends with the 512 that the file holds.
    EXPECT_EQ(512, ReadBlackboxFile(static_cast<unsigned>(file), buffer, sizeof buffer));
    EXPECT_EQ(data.left(512), QByteArray(buffer, 512));
    EXPECT_EQ(0, CloseBlackboxFile(static_cast<unsigned>(file)));
    EXPECT_EQ(5, CloseBlackboxFile(static_cast<unsigned>(file))) << "the processor's result";

    // Opening for append also creates a missing file; this one gives the listing a second name.
    const int other = OpenBlackboxFile("b.log", "a");
    ASSERT_GT(other, 0);
    EXPECT_EQ(0, CloseBlackboxFile(static_cast<unsigned>(other)));

    const int dir = OpenBlackboxDir("/");
    ASSERT_GT(dir, 0);
    unsigned char entry[72];
    QStringList names;
    int r;
    // Each call returns 0 and fills one entry, with the length of the name in byte 7 and the name
    // from byte 8 on. The length is passed along because the code does not rely on a NUL after the
    // name. The end of the directory is -3, not 0.
    while ((r = ReadBlackboxDir(static_cast<unsigned>(dir), entry)) == 0)
        names.append(QString::fromLatin1(reinterpret_cast<const char*>(entry + 8), entry[7]));
    EXPECT_EQ(-3, r);
    // "b.log" is listed first although it was created second.
    EXPECT_EQ((QStringList{QStringLiteral("b.log"), QStringLiteral("notes.txt")}), names);
    // After the end has been reached, a rewind makes the same handle deliver entries again.
    EXPECT_EQ(0, RewindBlackboxDir(static_cast<unsigned>(dir)));
    EXPECT_EQ(0, ReadBlackboxDir(static_cast<unsigned>(dir), entry));
    EXPECT_EQ(0, CloseBlackboxDir(static_cast<unsigned>(dir)));
    EXPECT_EQ(0, ChangeBlackboxDir("a directory name longer than thirty-nine characters"));
    const QJsonObject change = entries(QStringLiteral("changeDir")).value(0);
    EXPECT_EQ(QStringLiteral("a directory name longer than thirty-nin"),
              change.value(QStringLiteral("name")).toString())
        << "the zero byte at offset 55 cuts the name to 39 characters";
    EXPECT_EQ(0, DeleteBlackboxFile("b.log"));
    // The file is already gone, and the processor's result 2 comes back as it is.
    EXPECT_EQ(2, DeleteBlackboxFile("b.log"));
}

}  // namespace

namespace {

// The certificates lie in the build tree, in a folder beside the kelsim program.
QString testCert(const char* name)
{
    return oxutest::Sandbox::binaryDir() + QStringLiteral("/sim/kelsim/testcerts/") + QLatin1String(name);
}

// The same exchanges with a generation-5 processor that secures its channels
// and wants a login: the health-log requests (service 17, which the packet
// protection does not cover) still arrive unchanged.
class BlackboxSecuredKelsimTest : public BlackboxKelsimTest {
protected:
    void SetUp() override
    {
        // The base comes first because it creates the sandbox that the settings below are written
        // to.
        BlackboxKelsimTest::SetUp();
        sandbox->set(HostKey::ChifResetVerifyPause, 50);
        // The library is given the test authority as its only root, and unverified certificates
        // are switched off, so the processor's certificate has to pass a real check.
        sandbox->set(HostKey::HostLibCaFiles, QStringList{testCert("testca.pem")});
        sandbox->set(HostKey::HostLibAllowUnverifiedCert, 0);
    }

    // Repeats the steps of startFeeder() instead of calling it, because that would start kelsim
    // with an empty profile and without a login.
    void startSecured()
    {
        // The host must match this profile: the authority set in SetUp() is also the one kelsim
        // gets for client certificates, and the login below is the one user listed here.
        const QJsonObject profile{
            {QStringLiteral("generation"), 5},
            {QStringLiteral("firmware"), QJsonObject{{QStringLiteral("major"), 1}, {QStringLiteral("minor"), 50}}},
            {QStringLiteral("securityState"), 4},
            {QStringLiteral("security"),
             QJsonObject{{QStringLiteral("certificate"), testCert("proc.pem")},
                         {QStringLiteral("key"), testCert("proc.key")},
                         {QStringLiteral("clientCa"), testCert("testca.pem")},
                         {QStringLiteral("keyAgreement"), QStringLiteral("any")}}},
            {QStringLiteral("users"),
             QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("admin")},
                                    {QStringLiteral("password"), QStringLiteral("s3cret-pass")},
                                    {QStringLiteral("privileges"), 0x1F}}}},
        };
        ASSERT_TRUE(kelsim->start(profile)) << kelsim->output().constData();
        ChifInitialize(nullptr);
        ZQSRV_CREDENTIALS c;
        c.CredentialType = ZQSRV_CRED_USER_PASSWORD;
        // The structure has non-const members, so the literals need the cast.
        c.pszUserName = const_cast<char*>("admin");
        c.pszPassword = const_cast<char*>("s3cret-pass");
        // The login is handed over after the channel layer is up and before the health-log library
        // opens its channel, so that the channel can use it from the start.
        ASSERT_EQ(0, ChifUseCredentials(&c));
        ASSERT_TRUE(InitializeBlackboxLibrary());
        classNumber = AllocateBlackboxClass("OXU");
        ASSERT_EQ(32, classNumber);
        ASSERT_EQ(0, RegisterBlackboxFeeder("OXU", static_cast<unsigned>(classNumber), 1u << 25, 976, &handle));
        ASSERT_EQ(0, SetBlackboxFeederCode(static_cast<unsigned>(handle), 1));
    }
};

}  // namespace

// Repeats the size limits and the descriptor check of the open processor, then makes sure that
// nothing was turned down on the way.
TEST_F(BlackboxSecuredKelsimTest, RecordsOnASecuredProcessorAreStoredByteExact)
{
    ASSERT_NO_FATAL_FAILURE(startSecured());
    QByteArray binary;
    for (int i = 0; i < 976; ++i)
        binary.append(static_cast<char>(i * 7));
    EXPECT_EQ(0, LogBlackboxData(handle, binary.constData(), binary.size()));
    const std::string text975(975, 'x');
    EXPECT_EQ(0, LogBlackboxText(handle, text975.c_str()));
    const int before = requestsSeen();
    // The temporary string lives until the end of the full statement, so the pointer stays valid
    // during the call.
    EXPECT_EQ(-1, LogBlackboxText(handle, std::string(976, 'y').c_str()));
    EXPECT_EQ(before, requestsSeen()) << "refused before sending";

    BLACKBOX_CODE_DESCRIPTOR two[2] = {codeDescriptor(1, "first"), codeDescriptor(2, "second")};
    EXPECT_EQ(0, DescribeBlackboxCode(handle, 192, two));
    const QList<QJsonObject> described = entries(QStringLiteral("describe"));
    ASSERT_EQ(1, described.size());
    // Both 96-byte descriptors of the 192-byte call must be there, which shows that the larger
    // request was not cut on a secured channel.
    EXPECT_EQ(2, described[0].value(QStringLiteral("descriptors")).toArray().size());

    const QList<QJsonObject> records = entries(QStringLiteral("record"));
    // The refused text of 976 characters leaves no entry, so only the binary record and the text
    // of 975 are stored.
    ASSERT_EQ(2, records.size());
    EXPECT_EQ(binary, hexBytes(records[0].value(QStringLiteral("data"))));
    // Length 976 takes in the NUL that c_str() supplies after the 975 characters.
    EXPECT_EQ(QByteArray(text975.c_str(), 976), hexBytes(records[1].value(QStringLiteral("data"))));
    EXPECT_EQ(1, entries(QStringLiteral("registerFeeder")).size());

    // Success alone could hide a packet or session that was refused first and then repeated, so
    // the trace must be free of both events.
    EXPECT_TRUE(kelsim->events(QStringLiteral("refused")).isEmpty());
    EXPECT_TRUE(kelsim->events(QStringLiteral("session-refused")).isEmpty());
}
