// Pins every wire constant the host library and kelsim share, and kelsim's
// own documented choices, to their documented values: a change on one side
// must show up here rather than be mirrored silently by the other.
#include "sim/kelsim/kelsim_choices.h"
#include "zqsrv/channel/chifwire.h"

#include <cstring>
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

TEST(WireConstantsTest, SecurityCommands)
{
    using namespace chifwire;
    struct Command {
        uint16_t sequence, code;
        int request, reply;
    };
    const Command table[] = {
        {kSecProbeSequence, kCmdCredentialsProbe, kProbeRequestSize, kProbeReplyBuffer},
        {kSecCertSequence, kCmdGetCertificate, kCertRequestSize, kCertReplyBuffer},
        {kSecKeyAgreementSequence, kCmdKeyAgreement, kKeyAgreementRequestSize, kKeyAgreementReplyBuffer},
        {kSecLoginSequence, kCmdLogin, kLoginRequestSize, kLoginReplyBuffer},
        {kSecLogoutSequence, kCmdLogin, kLoginRequestSize, kLoginReplyBuffer},
        {kSecCertLoginSequence, kCmdCertLogin, kCertLoginRequestSize, kCertLoginReplyBuffer},
    };
    const Command expected[] = {
        {0xFF02, 0x0124, 8, 24}, {0xFF03, 0x0140, 10, 3602}, {0xFF04, 0x0141, 901, 28},
        {0xFF05, 0x0078, 268, 56}, {0xFF06, 0x0078, 268, 56}, {0xFF07, 0x014A, 3600, 44},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].sequence, table[i].sequence);
        EXPECT_EQ(expected[i].code, table[i].code);
        EXPECT_EQ(expected[i].request, table[i].request);
        EXPECT_EQ(expected[i].reply, table[i].reply);
    }
}

TEST(WireConstantsTest, SecurityLayouts)
{
    using namespace chifwire;
    const int offsets[][2] = {
        {kOffCertLength, 12},       {kOffCert, 14},          {kCertRoom, 3072},         {kOffEcdhKeyLength, 3086},
        {kOffEcdhKey, 3088},        {kOffEcdhSignatureLength, 3344}, {kOffEcdhSignature, 3346}, {kEcdhRoom, 256},
        {kOffKaKeyLength, 8},       {kOffKaKey, 10},         {kKaKeyRoom, 256},         {kOffKaWrapIv, 266},
        {kOffKaWrappedLength, 284}, {kOffKaWrapped, 286},    {kKaWrappedRoom, 598},     {kOffKaSendIv, 884},
        {kOffKaType, 900},          {kKaTypeRsa, 0},         {kKaTypeEcdhe, 1},         {kOffKaReplyIv, 12},
        {kOffLoginSubop, 8},        {kOffLoginUser, 12},     {kOffLoginPassword, 140},  {kLoginFieldSize, 128},
        {static_cast<int>(kLoginSubopLogin), 0}, {static_cast<int>(kLoginSubopLogout), 1},
        {kOffLoginPrivileges, 20},  {kOffLoginSessionKey, 24}, {kOffCertLoginCertLength, 16},
        {kOffCertLoginSigLength, 20}, {kOffCertLoginSig, 24}, {kCertLoginSigRoom, 512}, {kOffCertLoginCert, 536},
        {kCertLoginCertRoom, 3064}, {kOffCertLoginSessionKey, 12}, {kSessionKeySize, 32}, {kGcmIvSize, 12},
        {kIvSize, 16},              {kIvCounterOffset, 8},   {kGcmTagSize, 16},         {kProtectionOverhead, 48},
    };
    for (const auto& o : offsets)
        EXPECT_EQ(o[1], o[0]);
    EXPECT_EQ(kOffKaSendIv + kIvSize, kOffKaType);
    EXPECT_EQ(kKeyAgreementRequestSize, kOffKaType + 1);
    EXPECT_EQ(kCertLoginRequestSize, kOffCertLoginCert + kCertLoginCertRoom);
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
