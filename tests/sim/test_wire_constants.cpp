// Pins the wire constants the host library and kelsim share that no golden
// packet covers yet (tests/zqsrv/golden: the header fields, the ping, the
// status request and the packet protection are checked there, byte for byte
// against an independent encoder), and kelsim's own documented choices.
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
    EXPECT_EQ(17, chifwire::kServiceHealthLog);
}

TEST(WireConstantsTest, ErrorReplyAndPing)
{
    EXPECT_EQ(0xFFFF, chifwire::kErrorCommand);
    EXPECT_EQ(8, chifwire::kOffErrorCode);
    EXPECT_EQ(12, chifwire::kErrorReplyMinForCode);
    EXPECT_EQ(0xFFFF0004u, chifwire::kErrorAccessDenied);
    EXPECT_EQ(8, chifwire::kOffCommandStatus);
}

TEST(WireConstantsTest, StatusCommand)
{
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
        {kCertLoginCertRoom, 3064}, {kOffCertLoginSessionKey, 12},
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
