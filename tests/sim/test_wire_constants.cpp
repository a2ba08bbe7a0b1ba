// Pins every wire constant the host library and kelsim share, and kelsim's
// own documented choices, to their documented values: a change on one side
// must show up here rather than be mirrored silently by the other.
#include "sim/kelsim/kelsim_choices.h"
#include "zqsrv/channel/chifwire.h"

#include <gtest/gtest.h>

namespace {

TEST(WireConstantsTest, PacketHeader)
{
    EXPECT_EQ(8, chifwire::kHeaderSize);
    EXPECT_EQ(8, chifwire::kMinPacket);
    EXPECT_EQ(4096, chifwire::kMaxPacket);
    EXPECT_EQ(0x3FFF, chifwire::kLengthMask);
    EXPECT_EQ(0, chifwire::kOffLength);
    EXPECT_EQ(2, chifwire::kOffSequence);
    EXPECT_EQ(4, chifwire::kOffCommand);
    EXPECT_EQ(6, chifwire::kOffService);
    EXPECT_EQ(7, chifwire::kOffFlags);
    EXPECT_EQ(8, chifwire::kOffPayload);
    EXPECT_EQ(0, chifwire::kServiceSmif);
    EXPECT_EQ(17, chifwire::kServiceHealthLog);
    EXPECT_EQ(0x01, chifwire::kFlagSecurity);
}

TEST(WireConstantsTest, ErrorReplyAndPing)
{
    EXPECT_EQ(0xFFFF, chifwire::kErrorCommand);
    EXPECT_EQ(8, chifwire::kOffErrorCode);
    EXPECT_EQ(12, chifwire::kErrorReplyMinForCode);
    EXPECT_EQ(0xFFFF0004u, chifwire::kErrorAccessDenied);
    EXPECT_EQ(0x0FFF, chifwire::kPingCommand);
    EXPECT_EQ(0xFFEE, chifwire::kPingSequence);
    EXPECT_EQ(16, chifwire::kPingSize);
    EXPECT_EQ(8, chifwire::kOffCommandStatus);
}

TEST(WireConstantsTest, StatusCommand)
{
    EXPECT_EQ(0x0002, chifwire::kCmdGetStatus);
    EXPECT_EQ(8, chifwire::kGetStatusRequestSize);
    EXPECT_EQ(100, chifwire::kGetStatusReplyBuffer);
    EXPECT_EQ(16, chifwire::kOffStatusMinor);
    EXPECT_EQ(17, chifwire::kOffStatusMajor);
    EXPECT_EQ(18, chifwire::kOffStatusDate);
    EXPECT_EQ(20, chifwire::kOffStatusDateWord);
    EXPECT_EQ(68, chifwire::kOffStatusKind);
    EXPECT_EQ(71, chifwire::kOffStatusGeneration);
    EXPECT_EQ(72, chifwire::kOffStatusSecurityState);
    EXPECT_EQ(0xFF01, chifwire::kSecStatusSequence);
}

TEST(WireConstantsTest, FieldsAreLittleEndian)
{
    unsigned char b[8] = {};
    chifwire::put16(b, 0, 0x1234);
    chifwire::put32(b, 2, 0xA1B2C3D4u);
    EXPECT_EQ(0x34, b[0]);
    EXPECT_EQ(0x12, b[1]);
    EXPECT_EQ(0xD4, b[2]);
    EXPECT_EQ(0xA1, b[5]);
    EXPECT_EQ(0x1234, chifwire::get16(b, 0));
    EXPECT_EQ(0xA1B2C3D4u, chifwire::get32(b, 2));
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
}

}  // namespace
