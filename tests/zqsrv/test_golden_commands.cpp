// The status reply, the error reply, the repository replies, the listing,
// the BLOB reads and finalize, the legacy flash command, the liveness probe,
// the Redfish operation (its reply inline or in the response BLOB) and the
// health-log requests against the golden encoder: what the library sends,
// byte for byte, and what it makes of the encoder's replies (put in place of
// kelsim's by the relay).
#include "tests/zqsrv/golden/golden_fixture.h"

#include "zqsrv/blackbox/blackbox.h"
#include "zqsrv/commands/blob.h"
#include "zqsrv/commands/smif.h"

#include <QFile>
#include <QJsonArray>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each test queues the encoder's replies in the relay, calls the library and then compares the
// requests the relay saw with the encoder's. The packets are loaded once per test, and an empty
// set stops the test early.
class GoldenCommandTest : public oxutest::GoldenRelayTest {
protected:
    void SetUp() override
    {
        GoldenRelayTest::SetUp();
        golden = oxutest::goldenPackets();
        ASSERT_FALSE(golden.isEmpty());
    }
    // The channel is closed while the relay and the simulator behind it are still up; the base
    // class ends them afterwards.
    void endChannels() override
    {
        if (channel) {
            channel->Close();
            channel.reset();
        }
        GoldenRelayTest::endChannels();
    }
    // The ASSERT in here only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    void open()
    {
        begin(QJsonObject());
        channel = std::make_unique<CHIF::Channel>(0);
        ASSERT_EQ(0, channel->lastStatus);
    }
    // A name that is not in the golden set gives an empty value and not an error, so a misspelt
    // one shows up only in the comparison.
    QByteArray bytes(const char* name) const { return oxutest::hexOf(golden.value(QLatin1String(name))); }

    QJsonObject golden;
    std::unique_ptr<CHIF::Channel> channel;
};

TEST_F(GoldenCommandTest, StatusRepliesAreReadAtTheirOffsets)
{
    ASSERT_NO_FATAL_FAILURE(open());
    for (const QJsonValue& v : golden.value(QStringLiteral("statusReplies")).toArray()) {
        const QJsonObject c = v.toObject();
        const std::string text = c.value(QStringLiteral("text")).toString().toStdString();
        SCOPED_TRACE(text);
        const QByteArray reply = oxutest::hexOf(c.value(QStringLiteral("reply")));
        // The same reply is queued twice because each of the two calls below sends a status
        // request of its own, and a substitution serves one reply.
        relay->substitute(0x0002, 0, reply);
        relay->substitute(0x0002, 0, reply);
        EXPECT_EQ(text, Kel::GetFirmwareVersionString(channel.get()));
        EXPECT_EQ(c.value(QStringLiteral("securityState")).toInt(), Kel::GetSecurityState(channel.get()));
    }
}

TEST_F(GoldenCommandTest, ErrorRepliesGiveAccessDeniedOrCommandFailed)
{
    ASSERT_NO_FATAL_FAILURE(open());
    for (const QJsonValue& v : golden.value(QStringLiteral("errorReplies")).toArray()) {
        const QJsonObject c = v.toObject();
        SCOPED_TRACE(c.value(QStringLiteral("reply")).toString().toStdString());
        // The reply is queued before the command is sent. GetInfo only says that it failed; the
        // reason is in transactionStatus, which is compared with the status the encoder gives for
        // this reply.
        relay->substitute(0x011C, 0, oxutest::hexOf(c.value(QStringLiteral("reply"))));
        SMIF::CMD::BLOB command(channel.get());
        unsigned long length = 0;
        EXPECT_FALSE(command.GetInfo("oxutest", "golden", nullptr, &length));
        EXPECT_EQ(c.value(QStringLiteral("status")).toInt(), command.transactionStatus);
    }
    // The channel still answers after each.
    EXPECT_FALSE(Kel::GetFirmwareVersionString(channel.get()).empty());
}

TEST_F(GoldenCommandTest, BlobReadAsksFromWhereTheLastPieceEnded)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // All replies are queued before the one Read call, which must use them up in order. Each entry
    // pairs a reply with the request that should have asked for it.
    const QJsonArray calls = golden.value(QStringLiteral("blobReads")).toArray();
    for (const QJsonValue& v : calls)
        relay->substitute(0x011C, 0, oxutest::hexOf(v.toObject().value(QStringLiteral("reply"))));
    const std::string etag = golden.value(QStringLiteral("blobEtag")).toString().toStdString();
    std::vector<uint8_t> data;
    SMIF::CMD::BLOB::HEADER header;
    ASSERT_EQ(0u, Kel::BLOB::Read(channel.get(), "oxutest", "golden", data, &header, etag.c_str()));
    EXPECT_EQ(etag, header.ETag());
    EXPECT_EQ("application/json", header.Text(4, 64));
    // Data are compared as hex text so that a difference can be read in the failure message.
    const QByteArray expected = bytes("blobData");
    EXPECT_EQ(oxutest::hexText(expected), oxutest::hexText(QByteArray(reinterpret_cast<const char*>(data.data()),
                                                                      static_cast<int>(data.size()))));

    const QList<QByteArray> requests = sent(0, 0x011C);
    // The count is checked with ASSERT because the loop indexes both lists; a missing or
    // additional request would otherwise be read past the end or go unseen.
    ASSERT_EQ(calls.size(), requests.size());
    for (int i = 0; i < calls.size(); ++i) {
        // The sequence number depends on what the channel has sent before, so it is taken out of
        // the captured request before the comparison.
        SCOPED_TRACE(i);
        EXPECT_EQ(oxutest::hexText(calls[i].toObject().value(QStringLiteral("request"))),
                  oxutest::hexText(oxutest::withoutSequence(requests[i])));
    }
}

TEST_F(GoldenCommandTest, RepositoryRepliesAreWrittenPieceByPiece)
{
    ASSERT_NO_FATAL_FAILURE(open());
    const QJsonArray calls = golden.value(QStringLiteral("repoReads")).toArray();
    for (const QJsonValue& v : calls)
        relay->substitute(0x0129, 0, oxutest::hexOf(v.toObject().value(QStringLiteral("reply"))));
    const QString destination = sandbox->path(QStringLiteral("golden.bin"));
    // Here a true result means failure, unlike the BLOB commands above, whose GetInfo returns
    // false when it fails.
    ASSERT_FALSE(Kel::GetFileFromRepo(channel.get(), "golden.bin", destination.toUtf8().constData()));
    QFile file(destination);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is read back from disk, so the pieces must have been written in order and flushed
    // by the time the call returns.
    EXPECT_EQ(oxutest::hexText(bytes("repoData")), oxutest::hexText(file.readAll()));

    const QList<QByteArray> requests = sent(0, 0x0129);
    ASSERT_EQ(calls.size(), requests.size());
    for (int i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(oxutest::hexText(calls[i].toObject().value(QStringLiteral("request"))),
                  oxutest::hexText(oxutest::withoutSequence(requests[i])));
    }
}

TEST_F(GoldenCommandTest, BlobFinalizeFollowsTheLayout)
{
    ASSERT_NO_FATAL_FAILURE(open());
    relay->substitute(0x011C, 0, bytes("blobFinalizeReply"));
    const std::string etag = golden.value(QStringLiteral("blobEtag")).toString().toStdString();
    EXPECT_EQ(0u, Kel::BLOB::Finalize(channel.get(), "oxutest", "golden", etag.c_str()));
    const QList<QByteArray> requests = sent(0, 0x011C);
    // Exactly one request: finalizing must not be preceded by a query or repeated after a good
    // reply.
    ASSERT_EQ(1, requests.size());
    EXPECT_EQ(oxutest::hexText(bytes("blobFinalize")), oxutest::hexText(oxutest::withoutSequence(requests[0])));
}

TEST_F(GoldenCommandTest, LegacyFlashReadsThePassStringAtItsOffset)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // The text comes from the substituted reply, so the comparison checks the offset at which the
    // library looks for it; the request is checked separately below.
    relay->substitute(0x0050, 0, bytes("legacyFlashReply"));
    EXPECT_EQ(golden.value(QStringLiteral("passString")).toString().toStdString(),
              Kel::GetPassString(channel.get()));
    const QList<QByteArray> requests = sent(0, 0x0050);
    ASSERT_EQ(1, requests.size());
    EXPECT_EQ(oxutest::hexText(bytes("legacyFlash")), oxutest::hexText(oxutest::withoutSequence(requests[0])));
}

TEST_F(GoldenCommandTest, LivenessProbeIsTheBareHeader)
{
    ASSERT_NO_FATAL_FAILURE(open());
    relay->substitute(0x0124, 0, bytes("probeReply"));
    // The command object is used directly, without a helper of the library around it. 5000 is the
    // limit passed for this call, and the request must consist of nothing beyond the golden bytes.
    SMIF::CMD::GetTobbleInfo probe(channel.get());
    EXPECT_TRUE(probe.ExecuteCommand(5000));
    const QList<QByteArray> requests = sent(0, 0x0124);
    ASSERT_EQ(1, requests.size());
    EXPECT_EQ(oxutest::hexText(bytes("probe")), oxutest::hexText(oxutest::withoutSequence(requests[0])));
}

TEST_F(GoldenCommandTest, ListingRequestsAndPartedRepliesFollowTheLayout)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // The first reply announces more entries and the second ends the list. One List call has to
    // ask twice and join the names of both parts in order.
    relay->substitute(0x0108, 0, bytes("listReplyMore"));
    relay->substitute(0x0108, 0, bytes("listReplyLast"));
    std::vector<std::string> names;
    ASSERT_EQ(0u, Kel::BLOB::List(channel.get(), "oxutest-namespace", names));

    std::vector<std::string> expected;
    for (const QJsonValue& v : golden.value(QStringLiteral("listNames")).toArray())
        expected.push_back(v.toString().toStdString());
    EXPECT_EQ(expected, names);
    // The namespace cut to its field; the second part asked from the first's count.
    const QList<QByteArray> requests = sent(0, 0x0108);
    ASSERT_EQ(2, requests.size());
    EXPECT_EQ(oxutest::hexText(bytes("listRequestFirst")), oxutest::hexText(oxutest::withoutSequence(requests[0])));
    EXPECT_EQ(oxutest::hexText(bytes("listRequestNext")), oxutest::hexText(oxutest::withoutSequence(requests[1])));
}

TEST_F(GoldenCommandTest, RedfishRequestsInlineAndThroughABlobFollowTheLayout)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // Inline, with the encoder's reply; through a request BLOB, with kelsim's.
    for (const char* name : {"redfishText", "redfishLongText"}) {
        SCOPED_TRACE(name);
        const bool inlined = std::strcmp(name, "redfishText") == 0;
        // Both rounds share one channel and one relay, so the number of requests seen so far marks
        // where this round's begin.
        const int before = sent(0, 0x011C).size();
        // Only the inline round gets a prepared reply. In the other round the text is stored in
        // the simulator first, so the simulator itself has to answer.
        if (inlined)
            relay->substitute(0x011C, 0, bytes("redfishReply"));
        const QByteArray text = bytes(name);
        std::vector<uint8_t> reply;
        ASSERT_EQ(0u, Kel::BLOB::Redfish(channel.get(), text.constData(), static_cast<unsigned long>(text.size()),
                                         reply));
        const std::string got(reply.begin(), reply.end());
        if (inlined)
            EXPECT_EQ(bytes("redfishReplyBody").toStdString(), got);
        else
            EXPECT_EQ(0u, got.rfind("HTTP/1.1 ", 0)) << got;

        // An inline reply leaves no response object to delete.
        QJsonArray captured;
        const QList<QByteArray> requests = sent(0, 0x011C).mid(before);
        for (const QByteArray& r : requests)
            captured.append(QString::fromLatin1(oxutest::withoutSequence(r).toHex()));
        // The library picks the object keys itself, so the requests cannot be compared with fixed
        // bytes. The encoder gets the captured ones, judges their keys and returns what the
        // requests should have been.
        const QJsonObject answer = oxutest::goldenAnswer(
            "redfish", QJsonObject{{QStringLiteral("captured"), captured},
                                   {QStringLiteral("text"), QString::fromLatin1(text.toHex())}});
        EXPECT_TRUE(answer.value(QStringLiteral("keysOk")).toBool()) << "distinct keys of 31 capital letters";
        const QJsonArray expected = answer.value(QStringLiteral("expected")).toArray();
        // A request too many, such as a needless delete, fails here before the bytes are compared
        // one by one.
        ASSERT_EQ(expected.size(), captured.size());
        for (int i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(oxutest::hexText(expected[i]), oxutest::hexText(captured[i]));
        }
    }
}

TEST_F(GoldenCommandTest, RedfishReplyInTheResponseBlobIsReadAndDeleted)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // The replies are queued in the order in which the library must ask, from the Redfish
    // operation to the reading and deleting of the response object.
    for (const QJsonValue& v : golden.value(QStringLiteral("redfishReplyInBlob")).toArray())
        relay->substitute(0x011C, 0, oxutest::hexOf(v));
    const QByteArray text = bytes("redfishText");
    const QByteArray body = bytes("redfishReplyBody");
    std::vector<uint8_t> reply;
    ASSERT_EQ(0u, Kel::BLOB::Redfish(channel.get(), text.constData(), static_cast<unsigned long>(text.size()), reply));
    EXPECT_EQ(body.toStdString(), std::string(reply.begin(), reply.end()));

    QJsonArray captured;
    // The channel is new and has done nothing else, so every request for this command belongs to
    // the one call above.
    for (const QByteArray& r : sent(0, 0x011C))
        captured.append(QString::fromLatin1(oxutest::withoutSequence(r).toHex()));
    // The length of the reply is passed along here because the expected reads of the response
    // object depend on how much there is to fetch.
    const QJsonObject answer =
        oxutest::goldenAnswer("redfish", QJsonObject{{QStringLiteral("captured"), captured},
                                                     {QStringLiteral("text"), QString::fromLatin1(text.toHex())},
                                                     {QStringLiteral("replyLength"), body.size()}});
    EXPECT_TRUE(answer.value(QStringLiteral("keysOk")).toBool());
    const QJsonArray expected = answer.value(QStringLiteral("expected")).toArray();
    ASSERT_EQ(expected.size(), captured.size());
    for (int i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(oxutest::hexText(expected[i]), oxutest::hexText(captured[i]));
    }
}

TEST_F(GoldenCommandTest, HealthLogRequestsAndRepliesFollowTheLayout)
{
    // No channel is opened by the test itself; InitializeBlackboxLibrary sets up the library's
    // own. The replies are picked by the value 17, where the other tests pass 0 and name a
    // command.
    ASSERT_NO_FATAL_FAILURE(begin(QJsonObject()));
    const QJsonArray calls = golden.value(QStringLiteral("healthLog")).toArray();
    for (const QJsonValue& v : calls)
        relay->substitute(0, 17, oxutest::hexOf(v.toObject().value(QStringLiteral("reply"))));
    ASSERT_TRUE(InitializeBlackboxLibrary());

    BLACKBOX_CODE_DESCRIPTOR codes[2];
    BLACKBOX_FIELD_DESCRIPTOR field;
    auto* raw = reinterpret_cast<unsigned char*>(codes);
    // The pattern starts 3, 10, 17 and fills all 192 bytes as raw memory, so a field that is
    // moved, swapped or left out on the way shows up in the request. The single field descriptor
    // below takes its bytes from the start of it.
    for (int i = 0; i < 192; ++i)
        raw[i] = static_cast<unsigned char>((i * 7 + 3) & 0xFF);
    std::memcpy(&field, codes, sizeof field);
    const unsigned values[3] = {10, 20, 30};
    // 600 bytes are more than one request carries, which puts the cut at 512 to the test. The
    // values count up to 255 and start again at 0.
    std::vector<unsigned char> written(600);
    for (size_t i = 0; i < written.size(); ++i)
        written[i] = static_cast<unsigned char>(i & 0xFF);
    int feeder = 0, arrayFeeder = 0;
    // The zero fill ends the text: ten bytes are read into sixteen, so the string comparison below
    // finds a terminator.
    char buffer[16] = {};
    unsigned char entry[72] = {};

    // Each call and what it makes of the golden reply, in the encoder's order.
    EXPECT_EQ(7, AllocateBlackboxClass("golden-class"));
    // The identifier is returned through the last argument, while the return value is only the
    // status. The over-long name is there to show in the request how it is cut.
    EXPECT_EQ(0, RegisterBlackboxFeeder("golden-feeder-with-a-long-name-cut", 7, 0x3, 16, &feeder));
    EXPECT_EQ(0x1234, feeder);
    EXPECT_EQ(0, RegisterBlackboxArrayFeeder("golden-array", 7, 0x1, 24, 4, &arrayFeeder));
    EXPECT_EQ(0x1235, arrayFeeder);
    EXPECT_EQ(0, SetBlackboxFeederCode(0x1234, 9));
    EXPECT_EQ(0, DescribeBlackboxCode(0x1234, 192, codes));
    EXPECT_EQ(0, DescribeBlackboxField(0x1234, 96, &field));
    EXPECT_EQ(0, DescribeBlackboxClass(0x1234, 96, &field));
    EXPECT_EQ(0, SetBlackboxFilter(0x1234, 2, 3, values));
    EXPECT_EQ(0, LogBlackboxText(0x1234, "hello"));
    const unsigned char data[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(-5, LogBlackboxDataField(0x1234, 3, 4, data, 5)) << "the processor's result passes through";
    const unsigned char pair[2] = {0xAA, 0xBB};
    EXPECT_EQ(0, LogBlackboxDataInstance(0x1234, 6, pair, 2));
    const unsigned char one = 0x7F;
    EXPECT_EQ(0, LogBlackboxDataStatic(0x1234, &one, 1));
    const unsigned char three[3] = {1, 2, 3};
    EXPECT_EQ(0, LogBlackboxDataArray(0x1234, three, 3));
    EXPECT_EQ(0, UnregisterBlackboxFeeder(0x1234));
    const int file = OpenBlackboxFile("golden.log", "r+binary");
    EXPECT_EQ(0x55, file);
    EXPECT_EQ(10, ReadBlackboxFile(0x55, buffer, 10));
    EXPECT_STREQ("0123456789", buffer);
    // The caller gets the number the reply reports, 500, and neither the 512 bytes sent nor the
    // 600 offered.
    EXPECT_EQ(500, WriteBlackboxFile(0x55, written.data(), written.size())) << "the first 512 bytes go";
    EXPECT_EQ(110, SeekBlackboxFile(0x55, 100, 1));
    EXPECT_EQ(0, CloseBlackboxFile(0x55));
    EXPECT_EQ(4321, GetBlackboxFileSize("golden.log"));
    EXPECT_EQ(0, DeleteBlackboxFile("golden.log"));
    EXPECT_EQ(0x66, OpenBlackboxDir("logs"));
    EXPECT_EQ(0, ReadBlackboxDir(0x66, entry));
    // The entry keeps the length of the name at byte 7 and the name from byte 8 on: "golden.log"
    // has 10 characters.
    EXPECT_EQ(10, entry[7]);
    EXPECT_STREQ("golden.log", reinterpret_cast<const char*>(entry + 8));
    EXPECT_EQ(-3, ReadBlackboxDir(0x66, entry)) << "no further entry";
    EXPECT_EQ(0, RewindBlackboxDir(0x66));
    EXPECT_EQ(0, CloseBlackboxDir(0x66));
    const QByteArray longDir = golden.value(QStringLiteral("healthLogLongDir")).toString().toLatin1();
    EXPECT_EQ(0x67, OpenBlackboxDir(longDir.constData()));
    EXPECT_EQ(0, ChangeBlackboxDir("logs"));
    TerminateBlackboxLibrary();

    // The requests are collected after the library has been terminated, so a packet sent while
    // shutting down would be counted as well.
    const QList<QByteArray> requests = sent(17);
    ASSERT_EQ(calls.size(), requests.size());
    for (int i = 0; i < calls.size(); ++i) {
        const QJsonObject call = calls[i].toObject();
        // The call's name goes into the trace, because an index alone would not tell which of the
        // many calls sent a wrong request.
        SCOPED_TRACE(call.value(QStringLiteral("name")).toString().toStdString());
        EXPECT_EQ(oxutest::hexText(call.value(QStringLiteral("request"))),
                  oxutest::hexText(oxutest::withoutSequence(requests[i])));
    }
}

}  // namespace
