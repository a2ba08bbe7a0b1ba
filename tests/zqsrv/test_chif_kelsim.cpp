// The channel device layer and the CHIF exchange against the simulated processor.
#include "tests/zqsrv/kelsim_test.h"

#include "zqsrv/channel/chif.h"
#include "zqsrv/channel/chifwire.h"
#include "zqsrv/channel/vdxci.h"
#include "zqsrv/security/chifsec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <vector>

using oxutest::Kelsim;

namespace {

// Runs the channel layer, and in places the raw device calls beneath it, against a simulated
// processor, and judges them by return codes and often by the simulator's own event log. The usual
// path is to start the simulator and module, arm a fault, run a status exchange, then check the
// result and whether the channel still works. Security is switched off at the start, so logged
// packets come from the channel layer alone; the last two tests switch it on. Sequence numbers
// differ between the exchanges of a test, because a reply left over from an earlier one is
// recognised by its number.
class ChifKelsimTest : public oxutest::KelsimChannelTest {
protected:

    // Starts kelsim and the module, and opens one channel of purpose 0.
    void startWithChannel(const QJsonObject& profile = QJsonObject())
    {
        ASSERT_TRUE(kelsim->start(profile)) << kelsim->output().constData();
        // The simulator has to be up before this call, so that its device nodes exist when the
        // module starts.
        ChifInitialize(nullptr);
        // The channel layer alone: no status query of the security layer in the trace.
        ChifDisableSecurity();
        ASSERT_EQ(0, ChifCreate(&channel));
        ASSERT_NE(nullptr, channel);
    }

    // Sends one status request and returns only the exchange's status; the reply is thrown away.
    // replyLength is both the real size of the buffer and the limit told to the channel layer, so
    // a small value tests the limit without risking an overrun.
    int exchange(uint16_t sequence, int replyLength = chifwire::kGetStatusReplyBuffer, int timeoutMs = 0)
    {
        std::vector<unsigned char> request = packet(chifwire::kCmdGetStatus, sequence);
        std::vector<unsigned char> reply(static_cast<size_t>(replyLength), 0);
        return ChifPacketExchangeSpecifyTimeout(channel, request.data(), reply.data(), replyLength, timeoutMs);
    }

    // Posts a fault for the simulator to apply to a coming request. Checking the armed answer
    // matters, since a test expecting success, such as one with a single stale reply, would
    // otherwise pass with no fault in play.
    void arm(const QJsonObject& faults)
    {
        ASSERT_TRUE(kelsim->post("/faults", faults).value(QStringLiteral("armed")).toBool());
    }

    HCHANNEL channel = nullptr;
};

TEST_F(ChifKelsimTest, DeviceCountStopsAtTheFirstMissingNode)
{
    ASSERT_TRUE(kelsim->start(QJsonObject{{QStringLiteral("channels"), QJsonArray{0, 1, 3}}}));
    EXPECT_EQ(VDXCI_SUCCESS, VdxCiInitialize(nullptr));
    // Counting goes up from node 0 and ends at the first gap: 0 and 1 exist, 2 does not, so the
    // count is 2 although node 3 is there.
    EXPECT_EQ(2, zqsrv::vdxci::deviceCount());

    PVDXCI first = nullptr;
    PVDXCI second = nullptr;
    PVDXCI third = nullptr;
    ASSERT_EQ(VDXCI_SUCCESS, VdxCiCreate(nullptr, &first, 2, 4096, 2, 4096, 0));
    ASSERT_EQ(VDXCI_SUCCESS, VdxCiCreate(nullptr, &second, 2, 4096, 2, 4096, 0));
    EXPECT_TRUE(zqsrv::vdxci::driverHasPoll());
    // A set, because which of the two devices gets node 0 and which gets node 1 is not part of the
    // check.
    const std::set<int> used = {VdxCiGetChannelNumber(first, nullptr), VdxCiGetChannelNumber(second, nullptr)};
    EXPECT_EQ((std::set<int>{0, 1}), used);
    // kelsim takes a node off the socket file when it accepts the connection.
    ASSERT_TRUE(kelsim->waitForConnections(2));
    // Both counted nodes are held: no third channel, and node 3 is never tried.
    EXPECT_EQ(VDXCI_NO_CHANNEL, VdxCiCreate(nullptr, &third, 2, 4096, 2, 4096, 0));
    EXPECT_EQ(nullptr, third);
    EXPECT_EQ(VDXCI_SUCCESS, VdxCiClose(first));
    EXPECT_EQ(VDXCI_SUCCESS, VdxCiClose(second));
    VdxCiTerminate();
    for (const QJsonValue& v : kelsim->events(QStringLiteral("connect")))
        EXPECT_NE(3, v.toObject().value(QStringLiteral("node")).toInt());
}

TEST_F(ChifKelsimTest, AllNodesBusyGivesNoEntryFromTheChannelLayer)
{
    ASSERT_TRUE(kelsim->start(QJsonObject{{QStringLiteral("channels"), 1}}));
    ChifInitialize(nullptr);
    ChifDisableSecurity();
    // The one node held by someone other than a channel of this module.
    PVDXCI elsewhere = nullptr;
    // Opened through the device layer directly, so the channel layer does not know this holder and
    // cannot take the node back from it, unlike an idle channel of its own.
    ASSERT_EQ(VDXCI_SUCCESS, VdxCiCreate(nullptr, &elsewhere, 2, 4096, 2, 4096, 0));
    HCHANNEL b = nullptr;
    // Creating a channel succeeds even with every node taken, since a node is opened only at first
    // use. The shortage therefore shows up in the ping.
    ASSERT_EQ(0, ChifCreate(&b));
    EXPECT_EQ(ENOENT, ChifPing(b));
    EXPECT_EQ(-1, zqsrv::chif::channelNumber(b));
    EXPECT_EQ(VDXCI_SUCCESS, VdxCiClose(elsewhere));
    // The node is free again: the channel opens it on its next use.
    EXPECT_EQ(0, ChifPing(b));
    EXPECT_EQ(0, ChifClose(b));
}

// A channel of this process that sits idle on the last node gives it back to
// one that needs it, in turn.
TEST_F(ChifKelsimTest, AnIdleChannelGivesItsNodeToOneThatNeedsIt)
{
    ASSERT_TRUE(kelsim->start(QJsonObject{{QStringLiteral("channels"), 1}}));
    ChifInitialize(nullptr);
    ChifDisableSecurity();
    HCHANNEL a = nullptr;
    HCHANNEL b = nullptr;
    ASSERT_EQ(0, ChifCreate(&a));
    ASSERT_EQ(0, ChifCreate(&b));
    EXPECT_EQ(0, ChifPing(a));
    // With a single node, this ping takes it from the idle a, which is left with channel number
    // -1. The next ping on a takes it back from b in the same way.
    EXPECT_EQ(0, ChifPing(b));
    EXPECT_EQ(-1, zqsrv::chif::channelNumber(a));
    EXPECT_EQ(0, ChifPing(a));
    EXPECT_EQ(-1, zqsrv::chif::channelNumber(b));
    EXPECT_EQ(1, zqsrv::chif::openNodes());
    // Returns how many nodes were given up: a holds the only one, so the result is 1 and none stay
    // open.
    EXPECT_EQ(1, zqsrv::chif::releaseIdleNodes());
    EXPECT_EQ(0, zqsrv::chif::openNodes());
    EXPECT_EQ(0, ChifClose(a));
    EXPECT_EQ(0, ChifClose(b));
}

TEST_F(ChifKelsimTest, PacketsOutsideEightTo4096BytesAreNotWritten)
{
    ASSERT_TRUE(kelsim->start());
    ASSERT_EQ(VDXCI_SUCCESS, VdxCiInitialize(nullptr));
    PVDXCI device = nullptr;
    ASSERT_EQ(VDXCI_SUCCESS, VdxCiCreate(nullptr, &device, 2, 4096, 2, 4096, 0));
    // The buffer is 4097 bytes long so that both bad lengths, one below the minimum and one above
    // the maximum, still lie inside it.
    std::vector<unsigned char> big = packet(chifwire::kPingCommand, 1, 4097);
    for (size_t length : {size_t(7), size_t(4097)}) {
        unsigned status = 0;
        EXPECT_EQ(0, VdxCiSend(device, big.data(), length, &status)) << length;
        EXPECT_EQ(VDXCI_INVALID, status) << length;
    }
    std::vector<unsigned char> ping = packet(chifwire::kPingCommand, 5, 16);
    unsigned status = 99;
    EXPECT_EQ(16, VdxCiSend(device, ping.data(), ping.size(), &status));
    EXPECT_EQ(VDXCI_SUCCESS, status);
    unsigned char reply[16];
    const int wait = 5000;
    EXPECT_EQ(16u, VdxCiRecv(device, reply, sizeof reply, &status, &wait));
    EXPECT_EQ(VDXCI_SUCCESS, VdxCiClose(device));
    VdxCiTerminate();

    // The channel layer refuses the same sizes by the packet's length field.
    ChifInitialize(nullptr);
    ChifDisableSecurity();
    ASSERT_EQ(0, ChifCreate(&channel));
    for (int length : {7, 4097}) {
        std::vector<unsigned char> request = packet(chifwire::kPingCommand, 9, 4097);
        // Only the length field changes; the buffer keeps its 4097 bytes. The refusal must
        // therefore come from the value in the packet.
        chifwire::put16(request.data(), chifwire::kOffLength, static_cast<uint16_t>(length));
        EXPECT_EQ(EINVAL, ChifPacketExchange(channel, request.data(), reply, sizeof reply)) << length;
    }

    const QJsonArray in = kelsim->events(QStringLiteral("in"));
    // Four sends were refused, two in each layer, and one 16-byte ping was accepted. A single
    // logged packet shows that no refused one reached the processor.
    ASSERT_EQ(1, in.size());
    EXPECT_EQ(16, in[0].toObject().value(QStringLiteral("len")).toInt());
}

TEST_F(ChifKelsimTest, OneReadReturnsOnePacketAndDropsItsRest)
{
    ASSERT_TRUE(kelsim->start());
    ASSERT_EQ(VDXCI_SUCCESS, VdxCiInitialize(nullptr));
    PVDXCI device = nullptr;
    ASSERT_EQ(VDXCI_SUCCESS, VdxCiCreate(nullptr, &device, 2, 4096, 2, 4096, 0));
    // Puts one reply with the preceding sequence number, 0x1233, ahead of the real reply to
    // 0x1234.
    arm(QJsonObject{{QStringLiteral("stale"), 1}});
    std::vector<unsigned char> ping = packet(chifwire::kPingCommand, 0x1234, 16);
    unsigned status = 0;
    ASSERT_EQ(16, VdxCiSend(device, ping.data(), ping.size(), &status));
    const int wait = 5000;
    // Eight bytes are enough to reach the sequence field but not the whole packet. The next read
    // must start at the following packet, not at the unread rest of this one.
    unsigned char small[8] = {};
    EXPECT_EQ(8u, VdxCiRecv(device, small, sizeof small, &status, &wait));
    EXPECT_EQ(0x1233, chifwire::get16(small, chifwire::kOffSequence));
    unsigned char whole[64] = {};
    EXPECT_EQ(16u, VdxCiRecv(device, whole, sizeof whole, &status, &wait));
    EXPECT_EQ(0x1234, chifwire::get16(whole, chifwire::kOffSequence));
    // Nothing else is waiting.
    const int none = 0;
    EXPECT_EQ(0u, VdxCiRecv(device, whole, sizeof whole, &status, &none));
    EXPECT_EQ(VDXCI_TIMEOUT, status);
    EXPECT_EQ(VDXCI_SUCCESS, VdxCiClose(device));
    VdxCiTerminate();
}

TEST_F(ChifKelsimTest, PingRoundTrips)
{
    startWithChannel();
    EXPECT_EQ(0, ChifPing(channel));
    EXPECT_EQ(0, ChifNeedsReset(channel));
    const QJsonArray in = kelsim->events(QStringLiteral("in"));
    const QJsonArray out = kelsim->events(QStringLiteral("out"));
    ASSERT_EQ(1, in.size());
    ASSERT_EQ(1, out.size());
    EXPECT_EQ(16, in[0].toObject().value(QStringLiteral("len")).toInt());
    // The ping uses the fixed sequence number 0xFFEE, and the reply has to carry the same number
    // back.
    EXPECT_EQ(0xFFEE, in[0].toObject().value(QStringLiteral("seq")).toInt());
    EXPECT_EQ(0x0FFF, in[0].toObject().value(QStringLiteral("cmd")).toInt());
    EXPECT_EQ(0xFFEE, out[0].toObject().value(QStringLiteral("seq")).toInt());
    EXPECT_EQ(0, ChifClose(channel));
}

TEST_F(ChifKelsimTest, StaleRepliesAreSkippedUpToTwo)
{
    startWithChannel();
    struct Case {
        int stale;
        int expected;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, EPROTO}};
    uint16_t sequence = 100;
    for (const Case& c : cases) {
        if (c.stale > 0)
            arm(QJsonObject{{QStringLiteral("stale"), c.stale}});
        // With three stale replies the exchange gives up before reaching its real answer, number
        // 104. That answer is still waiting when 105 is sent and counts as one stale reply, which
        // is within the limit of two.
        EXPECT_EQ(c.expected, exchange(++sequence, chifwire::kGetStatusReplyBuffer, 2000)) << c.stale;
        // The channel stays usable; a reply left over from the third case is dropped as stale.
        EXPECT_EQ(0, ChifNeedsReset(channel));
    }
    EXPECT_EQ(0, exchange(++sequence));
}

TEST_F(ChifKelsimTest, ErrorRepliesAndMalformedRepliesMapToTheirStatus)
{
    startWithChannel();
    struct Case {
        QJsonObject faults;
        int replyLength;
        int expected;
    } cases[] = {
        {{{QStringLiteral("errorReply"), QStringLiteral("0xFFFF0004")}}, 100, EACCES},
        {{{QStringLiteral("errorReply"), QStringLiteral("0xFFFF0001")}}, 100, ENOEXEC},
        {{{QStringLiteral("shortError"), true}}, 100, ENOEXEC},
        {{{QStringLiteral("lengthField"), 0x1000}}, 100, ERANGE},
        {{{QStringLiteral("truncate"), 40}}, 100, EPROTO},  // shorter than its length field
        {{{QStringLiteral("truncate"), 7}}, 100, EPROTO},   // runt
        {{}, 60, ERANGE},                                    // the 80-byte status into 60 bytes
    };
    uint16_t sequence = 200;
    for (const Case& c : cases) {
        // The last case needs no fault: an ordinary reply is already too large for its 60-byte
        // buffer.
        if (!c.faults.isEmpty())
            arm(c.faults);
        EXPECT_EQ(c.expected, exchange(++sequence, c.replyLength, 2000))
            << QJsonDocument(c.faults).toJson().constData();
    }
    // None of the bad replies above may leave the channel unusable, so a plain exchange without a
    // reset has to succeed.
    EXPECT_EQ(0, exchange(++sequence));
    EXPECT_EQ(0, ChifClose(channel));
}

TEST_F(ChifKelsimTest, LateAndDroppedRepliesTimeOut)
{
    startWithChannel();
    uint16_t sequence = 300;
    // The reply comes after 2500 ms but the exchange waits 1000. The dropped one uses up another
    // 1000, so the late reply arrives about 500 ms into the third exchange, whose 5000 ms leave
    // room to skip it and get its own.
    arm(QJsonObject{{QStringLiteral("delayMs"), 2500}});
    EXPECT_EQ(EAGAIN, exchange(++sequence, 100, 1000));
    arm(QJsonObject{{QStringLiteral("drop"), true}});
    EXPECT_EQ(EAGAIN, exchange(++sequence, 100, 1000));
    // A time-out needs no reset; the late reply, when it comes, is stale.
    EXPECT_EQ(0, ChifNeedsReset(channel));
    EXPECT_EQ(0, exchange(++sequence, 100, 5000));
}

TEST_F(ChifKelsimTest, ResetAndVerifyRecoversAfterTheProcessorRestarts)
{
    startWithChannel();
    ASSERT_EQ(0, ChifPing(channel));
    const QJsonObject restarted = kelsim->post("/restart", QJsonObject{{QStringLiteral("downMs"), 1500}});
    ASSERT_TRUE(restarted.value(QStringLiteral("restarting")).toBool());

    // The processor dropped the channel: the write fails and marks it.
    EXPECT_EQ(EPIPE, exchange(400));
    EXPECT_EQ(1, ChifNeedsReset(channel));
    // Counted after the failed write and before the refused calls, so that a refused call reaching
    // the processor would upset the total checked at the end.
    const int before = kelsim->events(QStringLiteral("in")).size();
    EXPECT_EQ(EPIPE, exchange(401));  // refused without touching the device
    EXPECT_EQ(EPIPE, ChifPing(channel));

    // The processor may still be down when this starts, so success means the reset kept going
    // until a ping was answered.
    EXPECT_EQ(0, ChifResetAndVerify(channel, 0));
    EXPECT_EQ(0, ChifNeedsReset(channel));
    EXPECT_EQ(0, exchange(402));
    const QJsonArray in = kelsim->events(QStringLiteral("in"));
    // Only the verifying ping and the last exchange reached the processor.
    EXPECT_EQ(before + 2, in.size());
}

TEST_F(ChifKelsimTest, ResetAndVerifyGivesUpAtItsLimit)
{
    sandbox->set(HostKey::ChifResetVerifyLimit, 300);
    startWithChannel();
    ASSERT_EQ(0, ChifPing(channel));
    // With the simulator gone no verifying ping can be answered, so the call can end only through
    // its limit, and the channel stays marked for reset.
    kelsim->stop();
    EXPECT_EQ(ETIMEDOUT, ChifResetAndVerify(channel, 0));
    EXPECT_EQ(1, ChifNeedsReset(channel));
}

TEST_F(ChifKelsimTest, ProcessorRestartOnARequestIsRecovered)
{
    startWithChannel();
    ASSERT_EQ(0, ChifPing(channel));
    arm(QJsonObject{{QStringLiteral("restartMs"), 300}});
    const int status = exchange(500, 100, 1000);
    // Only failure is required, not a particular code, because the restart falls in the middle of
    // the request.
    EXPECT_NE(0, status);
    EXPECT_EQ(0, ChifResetAndVerify(channel, 10));
    EXPECT_EQ(0, exchange(501));
}

TEST_F(ChifKelsimTest, NoDeviceNodesGiveNoDevice)
{
    // No kelsim: the module still starts; channels fail at first use.
    ChifInitialize(nullptr);
    ChifDisableSecurity();
    ASSERT_EQ(0, ChifCreate(&channel));
    // ENODEV means there are no nodes at all, as opposed to ENOENT, which is returned when nodes
    // exist but are all in use.
    EXPECT_EQ(ENODEV, ChifPing(channel));
    // The missing device is reported as such, rather than as ETIMEDOUT after waiting for a
    // processor to return.
    EXPECT_EQ(ENODEV, ChifResetAndVerify(channel, 0));
    EXPECT_EQ(0, ChifClose(channel));
}

TEST_F(ChifKelsimTest, ResetInsideTheInitCallbackIsRefused)
{
    startWithChannel();
    struct Seen {
        int reset = -1;
        int calls = 0;
    } seen;
    // The lambda captures nothing so that it can serve as a plain function pointer; its results
    // travel through the user pointer to seen, which must outlive the exchange.
    auto callback = [](HCHANNEL h, void* user) -> int {
        Seen* s = static_cast<Seen*>(user);
        ++s->calls;
        s->reset = ChifResetSpecial(h, 0);
        // The exchange from inside the preparation goes straight to the wire.
        return ChifPing(h);
    };
    ASSERT_EQ(0, ChifSetInitCallback(channel, callback, &seen));
    // This is the channel's first use, so it triggers the preparation. The ping inside the
    // callback must not trigger it again, hence exactly one call.
    EXPECT_EQ(0, exchange(600));
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(EINVAL, seen.reset);

    auto failing = [](HCHANNEL, void*) -> int { return 5; };
    ASSERT_EQ(0, ChifSetInitCallback(channel, failing, nullptr));
    // The callback's own value, 5, is not passed on: the reset reports EPIPE, and the channel is
    // left without a node.
    EXPECT_EQ(EPIPE, ChifResetSpecial(channel, 1));
    EXPECT_EQ(-1, zqsrv::chif::channelNumber(channel));
}

TEST_F(ChifKelsimTest, GenerationFourProcessorLeavesChannelsInClear)
{
    startWithChannel(QJsonObject{{QStringLiteral("generation"), 4}});
    // The channel was never used, so it has sent nothing. The one packet logged below is therefore
    // the security layer's status query.
    ChifClose(channel);
    ChifEnableSecurity();
    EXPECT_EQ(0, ChifIsSecuritySupported());
    EXPECT_EQ(1, ChifHasCredentials());
    EXPECT_EQ(4, CHIFSEC::s_Generation);
    EXPECT_EQ(3, CHIFSEC::s_SecurityState);
    EXPECT_EQ(0x04021E00u, CHIFSEC::s_PackedVersion);
    const QJsonArray in = kelsim->events(QStringLiteral("in"));
    ASSERT_EQ(1, in.size());
    EXPECT_EQ(0xFF01, in[0].toObject().value(QStringLiteral("seq")).toInt());
    EXPECT_EQ(0x0002, in[0].toObject().value(QStringLiteral("cmd")).toInt());

    ASSERT_EQ(0, ChifCreate(&channel));
    EXPECT_EQ(0, ChifPing(channel));
    unsigned char key[32];
    int keyLength = sizeof key;
    EXPECT_EQ(EOPNOTSUPP, ChifGetSessionKey(channel, key, &keyLength));
    // The security state lives in static members shared by the whole process, so it is switched
    // off before other tests run.
    ChifDisableSecurity();
}

TEST_F(ChifKelsimTest, ProtectedProcessorIsNotTalkedToInClear)
{
    startWithChannel(QJsonObject{{QStringLiteral("generation"), 5}, {QStringLiteral("securityState"), 4}});
    ChifClose(channel);
    // As when the crypto library cannot be loaded.
    zqsrv::chifsec::simulateCryptoUnavailableForTests(true);
    ChifEnableSecurity();
    // Support describes the processor, so it is still reported as 1 although this side cannot do
    // the cryptography.
    EXPECT_EQ(1, ChifIsSecuritySupported());
    ASSERT_EQ(0, ChifCreate(&channel));
    EXPECT_EQ(EACCES, ChifPing(channel));
    EXPECT_EQ(-1, zqsrv::chif::channelNumber(channel));
    // EACCES alone would not show where the ping was stopped. The log must hold no ping command,
    // 0x0FFF, while other packets such as the status query may appear.
    for (const QJsonValue& v : kelsim->events(QStringLiteral("in")))
        EXPECT_NE(0x0FFF, v.toObject().value(QStringLiteral("cmd")).toInt());
    ChifDisableSecurity();
}

}  // namespace
