// Protection of single packets by the security layer, on a channel record of
// its own (no processor): sizes, the IV counters and the refusals.
#include "tests/support/sandbox.h"
#include "tests/zqsrv/golden_packets.h"

#include "zqsrv/channel/chif_internal.h"
#include "zqsrv/channel/chifwire.h"
#include "zqsrv/crypto/crypto.h"
#include "zqsrv/security/chifsec.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A secured channel record whose send and receive IVs start equal, so a
// packet it protects is one it can open again.
class ProtectedChannel {
public:
    ProtectedChannel() : m_block(static_cast<size_t>(ChifSec_GetContextSize()) + 3 * kStagingSize, 0)
    {
        ch.securityContext = m_block.data();
        ch.recvStaging = m_block.data() + ChifSec_GetContextSize();
        ch.sendStaging = ch.recvStaging + kStagingSize;
        ch.securityWork = ch.sendStaging + kStagingSize;
        ch.secured = true;
        ChifSec_CreateChannel(&ch);
    }
    ~ProtectedChannel() { ChifSec_CloseChannel(&ch); }
    CHANNEL ch;

private:
    std::vector<unsigned char> m_block;
};

std::vector<unsigned char> request(uint16_t command, int length)
{
    std::vector<unsigned char> p(static_cast<size_t>(length), 0);
    chifwire::put16(p.data(), chifwire::kOffLength, static_cast<uint16_t>(length));
    chifwire::put16(p.data(), chifwire::kOffSequence, 0x4242);
    chifwire::put16(p.data(), chifwire::kOffCommand, command);
    for (int i = 8; i < length; ++i)
        p[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    return p;
}

uint32_t get32le(const QByteArray& b, int at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

class ChifSecPacketTest : public oxutest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        ASSERT_EQ(0, zqsrv::crypto::Initialize());
    }
};

TEST_F(ChifSecPacketTest, ClassificationOfPackets)
{
    struct Case {
        uint16_t command;
        uint8_t service;
        bool covered;
    };
    const Case cases[] = {
        {0x0002, 0, false}, {0x8002, 0, false}, {0x0140, 0, false}, {0x0141, 0, false}, {0x0FFF, 0, false},
        {0x0078, 0, true},  {0x0124, 0, true},  {0xFFFF, 0, true},  {0x011C, 0, true},  {0x0078, 17, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto p = request(c.command, 8);
        p[chifwire::kOffService] = c.service;
        EXPECT_EQ(c.covered, ChifSec_ShouldEncryptPacket(p.data()));
    }
}

TEST_F(ChifSecPacketTest, ProtectedPacketsMatchAnIndependentEncoder)
{
    const QJsonObject golden = oxutest::goldenPackets();
    ASSERT_FALSE(golden.isEmpty());
    auto bytes = [&](const char* name) { return QByteArray::fromHex(golden.value(QLatin1String(name)).toString().toLatin1()); };
    const QByteArray key = bytes("key"), sendIv = bytes("sendIv"), recvIv = bytes("recvIv"), session = bytes("sessionKey");
    ProtectedChannel pc;
    ASSERT_TRUE(zqsrv::chifsec::setSessionForTests(&pc.ch, reinterpret_cast<const unsigned char*>(key.constData()),
                                                   reinterpret_cast<const unsigned char*>(sendIv.constData()),
                                                   reinterpret_cast<const unsigned char*>(recvIv.constData()),
                                                   reinterpret_cast<const unsigned char*>(session.constData())));

    // What the library sends is the encoder's packet, byte for byte.
    const QByteArray request = bytes("request");
    int outLength = 0;
    ASSERT_EQ(0, ChifSec_PrepareSendPacket(&pc.ch, request.constData(), request.size(), pc.ch.sendStaging, &outLength));
    EXPECT_EQ(bytes("protectedRequest").toHex(),
              QByteArray(reinterpret_cast<const char*>(pc.ch.sendStaging), outLength).toHex());
    EXPECT_EQ(0xFF, pc.ch.sendStaging[outLength]);  // the rest of the buffer is filled

    // What the encoder sealed under the receive IV, the library opens.
    QByteArray sealed = bytes("protectedReply");
    const QByteArray reply = bytes("reply");
    unsigned char plain[4096];
    int capacity = sizeof plain;
    ASSERT_EQ(0, ChifSec_ProcessRecvPacket(&pc.ch, sealed.constData(), sealed.size(), plain, &capacity));
    QByteArray opened(reinterpret_cast<const char*>(plain), capacity);
    opened[7] = static_cast<char>(opened[7] & ~1);  // the flags bit stays as it came
    EXPECT_EQ(reply.toHex(), opened.toHex());

    // Both counters moved on by one: the same packets do not pass twice.
    uint32_t send = 0, recv = 0;
    ASSERT_TRUE(zqsrv::chifsec::ivCounters(&pc.ch, &send, &recv));
    EXPECT_EQ(get32le(sendIv, 8) + 1, send);
    EXPECT_EQ(get32le(recvIv, 8) + 1, recv);
    capacity = sizeof plain;
    EXPECT_EQ(EACCES, ChifSec_ProcessRecvPacket(&pc.ch, sealed.constData(), sealed.size(), plain, &capacity));
}

TEST_F(ChifSecPacketTest, RefusalsOfOpening)
{
    ProtectedChannel pc;
    auto p = request(0x0124, 60);
    int outLength = 0;
    // Two packets: one to tamper with, one to open in a small buffer.
    ASSERT_EQ(0, ChifSec_PrepareSendPacket(&pc.ch, p.data(), 60, pc.ch.sendStaging, &outLength));
    std::vector<unsigned char> first(pc.ch.sendStaging, pc.ch.sendStaging + outLength);
    ASSERT_EQ(0, ChifSec_PrepareSendPacket(&pc.ch, p.data(), 60, pc.ch.sendStaging, &outLength));
    std::vector<unsigned char> second(pc.ch.sendStaging, pc.ch.sendStaging + outLength);

    unsigned char plain[4096];
    int capacity = sizeof plain;
    EXPECT_EQ(EPROTO, ChifSec_ProcessRecvPacket(&pc.ch, first.data(), outLength - 1, plain, &capacity));
    first[outLength - 1] ^= 0x01;  // one bit of the tag
    capacity = sizeof plain;
    EXPECT_EQ(EACCES, ChifSec_ProcessRecvPacket(&pc.ch, first.data(), outLength, plain, &capacity));
    uint32_t recv = 0;
    ASSERT_TRUE(zqsrv::chifsec::ivCounters(&pc.ch, nullptr, &recv));
    EXPECT_EQ(1u, recv);  // counted even though it did not open

    capacity = 20;  // smaller than the plaintext: opened aside, then cut
    EXPECT_EQ(0, ChifSec_ProcessRecvPacket(&pc.ch, second.data(), outLength, plain, &capacity));
    EXPECT_EQ(20, capacity);
    EXPECT_EQ(0, std::memcmp(p.data() + 8, plain + 8, 12));

    // A packet that is not covered is copied as it is.
    auto ping = request(0x0FFF, 16);
    capacity = 10;
    EXPECT_EQ(0, ChifSec_ProcessRecvPacket(&pc.ch, ping.data(), 16, plain, &capacity));
    EXPECT_EQ(10, capacity);
}

TEST_F(ChifSecPacketTest, SizeLimitsAndSessionKeyBuffer)
{
    ProtectedChannel pc;
    auto big = request(0x0124, 4049);
    int outLength = 1;
    EXPECT_EQ(EINVAL, ChifSec_PrepareSendPacket(&pc.ch, big.data(), 4049, pc.ch.sendStaging, &outLength));
    EXPECT_EQ(0, outLength);
    auto fits = request(0x0124, 4048);
    EXPECT_EQ(0, ChifSec_PrepareSendPacket(&pc.ch, fits.data(), 4048, pc.ch.sendStaging, &outLength));
    EXPECT_EQ(4096, outLength);

    unsigned char key[32];
    int length = 31;
    EXPECT_EQ(ERANGE, ChifSec_GetSessionKey(&pc.ch, key, &length));
    length = 32;
    EXPECT_EQ(EOPNOTSUPP, ChifSec_GetSessionKey(&pc.ch, key, &length));  // no login yet
}

TEST(ChifSecIvTest, CounterWrapsWithoutTouchingTheRest)
{
    unsigned char iv[16];
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<unsigned char>(0xA0 + i);
    chifwire::put32(iv, 8, 0xFFFFFFFFu);
    zqsrv::chifsec::incrementIv(iv);
    EXPECT_EQ(0u, chifwire::get32(iv, 8));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(0xA0 + i, iv[i]);
    for (int i = 12; i < 16; ++i)
        EXPECT_EQ(0xA0 + i, iv[i]);
}

}  // namespace
