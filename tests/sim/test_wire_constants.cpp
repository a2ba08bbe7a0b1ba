// Pins the wire constants the host library and kelsim share that no golden
// packet covers yet (tests/zqsrv/golden: the header fields, the ping, the
// status request and reply, the error reply, the packet protection, the security commands of
// both key agreements and both logins, and the health-log requests are
// checked there, byte for byte against an independent encoder), and kelsim's
// own choices.
#include "sim/kelsim/kelsim_choices.h"
#include "zqsrv/channel/chifwire.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

TEST(WireConstantsTest, PacketHeader)
{
    EXPECT_EQ(8, chifwire::kMinPacket);
    EXPECT_EQ(4096, chifwire::kMaxPacket);
    EXPECT_EQ(0x3FFF, chifwire::kLengthMask);
}

TEST(WireConstantsTest, StatusReplyBuffer)
{
    EXPECT_EQ(100, chifwire::kGetStatusReplyBuffer);
}

TEST(WireConstantsTest, SecurityReplyBuffers)
{
    using namespace chifwire;
    EXPECT_EQ(24, kProbeReplyBuffer);
    EXPECT_EQ(3602, kCertReplyBuffer);
    EXPECT_EQ(28, kKeyAgreementReplyBuffer);
    EXPECT_EQ(56, kLoginReplyBuffer);
    EXPECT_EQ(44, kCertLoginReplyBuffer);
}

TEST(KelsimChoicesTest, DocumentedValues)
{
    EXPECT_EQ(0x8000, kelsim::kReplyCommandBit);
    EXPECT_EQ(80, kelsim::kStatusReplyLength);
    EXPECT_LE(kelsim::kStatusReplyLength, chifwire::kGetStatusReplyBuffer);
    EXPECT_GT(kelsim::kStatusReplyLength, chifwire::kOffStatusSecurityState);
    EXPECT_EQ(6, kelsim::kKindForLaterGenerations);
    EXPECT_EQ(0xFFFF0001u, kelsim::kErrorUnsupportedCommand);
    EXPECT_EQ(1, kelsim::kStaleSequenceOffset);
    EXPECT_EQ(1000, kelsim::kDefaultRestartDownMs);
    EXPECT_EQ(1u, kelsim::kSecurityCommandRefused);
    EXPECT_EQ(0x1Fu, kelsim::kDefaultPrivileges);
}

}  // namespace
