// Device statuses, node names and the device layer's refusals.
#include "tests/support/sandbox.h"

#include "zqsrv/channel/chif.h"
#include "zqsrv/channel/chif_internal.h"
#include "zqsrv/channel/vdxci.h"
#include "zqsrv/security/chifsec.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(VdxCiStatusTest, EveryDeviceStatusHasItsChannelStatus)
{
    // The index is the device status and the value is the errno number expected for it, written as
    // Linux numbers. Status 34, for example, must give 110 (ETIMEDOUT) and status 31 must give 95
    // (EOPNOTSUPP).
    const int expected[42] = {
        0, 19, 19, 12, 5, 22, 22, 12, 12, 12,   // 0-9
        12, 22, 2, 2, 12, 12, 12, 12, 12, 5,    // 10-19
        16, 11, 5, 5, 13, 32, 5, 5, 5, 5,       // 20-29
        5, 95, 5, 5, 110, 5, 32, 5, 32, 22,     // 30-39
        5, 5,                                   // 40-41
    };
    // The null channel keeps this to the translation alone; what a status does to a channel is
    // tested separately below.
    for (unsigned s = 0; s < 42; ++s)
        EXPECT_EQ(expected[s], CiStatusToSystemErrorCode(nullptr, s)) << s;
    // 42 is the first value past the table and 0xFFFFFFFF the largest unsigned one. Both must fall
    // back to 5 (EIO) instead of indexing beyond the end.
    for (unsigned s : {42u, 100u, 0xFFFFFFFFu})
        EXPECT_EQ(5, CiStatusToSystemErrorCode(nullptr, s)) << s;
}

TEST(VdxCiStatusTest, DeviceFailuresMarkTheChannel)
{
    // The errno value alone does not decide the mark. Status 20 gives 16 and marks the channel,
    // while 21 gives 11 and 39 gives 22 without marking it.
    const struct {
        unsigned status;
        bool marks;
    } table[] = {{0, false}, {1, false}, {12, false}, {20, true}, {21, false}, {25, true},
                 {36, true}, {38, true}, {39, false}};
    for (const auto& row : table) {
        // A fresh channel for each row, so that a mark set by an earlier status cannot carry over.
        CHANNEL channel;
        // The comma operator finishes the call before needsReset is read, so the flag is seen as
        // the call left it.
        EXPECT_EQ(row.marks, (CiStatusToSystemErrorCode(&channel, row.status), channel.needsReset)) << row.status;
    }
}

TEST(VdxCiNodeTest, NamesFollowTheTemplate)
{
    using zqsrv::vdxci::nodeName;
    EXPECT_EQ("/vmfs/devices/char/vmkdriver/zqkel-d0ccb7", nodeName("/vmfs/devices/char/vmkdriver/zqkel-d0ccb%d", 7));
    EXPECT_EQ("/dev/a23", nodeName("/dev/a%d", 23));
    // Only the first "%d" is the index; nothing else in the setting is a format.
    EXPECT_EQ("/dev/100%/x0%d%s", nodeName("/dev/100%%/x%d%d%s", 0));
    // The "%s" before the index is copied as plain text.
    EXPECT_EQ("/dev/%s-1", nodeName("/dev/%s-%d", 1));
    // The template is 73 characters and would expand to 72. The cut at 63 keeps the slash and 62
    // letters, so the index itself is lost.
    const std::string longTemplate = "/" + std::string(70, 'n') + "%d";
    const std::string cut = nodeName(longTemplate, 5);
    EXPECT_EQ(63u, cut.size());
    EXPECT_EQ(longTemplate.substr(0, 63), cut);
}

TEST(VdxCiNodeTest, RefusesInvalidHandlesAndOpenByName)
{
    // Starts as a non-null value, so the null check below proves that the refused open cleared it.
    PVDXCI out = reinterpret_cast<PVDXCI>(1);
    EXPECT_EQ(VDXCI_NOT_IMPLEMENTED, VdxCiOpen("x", &out));
    EXPECT_EQ(nullptr, out);
    unsigned status = 0;
    unsigned char packet[16] = {};
    EXPECT_EQ(VDXCI_INVALID, VdxCiClose(nullptr));
    EXPECT_EQ(0, VdxCiSend(nullptr, packet, sizeof packet, &status));
    EXPECT_EQ(VDXCI_INVALID, status);
    EXPECT_EQ(0u, VdxCiRecv(nullptr, packet, sizeof packet, &status, nullptr));
    EXPECT_EQ(VDXCI_INVALID, status);
    EXPECT_EQ(-1, VdxCiGetChannelNumber(nullptr, &status));
    EXPECT_EQ(VDXCI_INVALID, status);
}

// Tests that change the module's init count use this fixture, so that one which stops early at a
// failed ASSERT does not leave the module initialised for the next.
class ChifModuleTest : public oxutest::SandboxTest {
protected:
    void TearDown() override
    {
        while (zqsrv::chif::initCount() > 0)
            ChifTerminate();
        // The base teardown comes last, so the channel module is shut down while the sandbox is
        // still in place.
        SandboxTest::TearDown();
    }
};

TEST_F(ChifModuleTest, CountsInitialisationsAndRefusesWhenUninitialised)
{
    // The count must stay at 0 here. Were it to drop to -1, the two initialisations below would
    // bring it to 1 instead of 2.
    ChifTerminate();  // without a matching initialise
    EXPECT_EQ(0, zqsrv::chif::initCount());
    HCHANNEL channel = nullptr;
    EXPECT_EQ(EILSEQ, ChifCreate(&channel));
    int timeout = 0;
    EXPECT_EQ(EILSEQ, ChifGetDefaultRecvTimeout(&timeout));

    ChifInitialize(nullptr);
    ChifInitialize(nullptr);
    EXPECT_EQ(2, zqsrv::chif::initCount());
    ASSERT_EQ(0, ChifCreate(&channel));
    // Takes the count from 2 to 1, which must leave the channel open.
    ChifTerminate();
    EXPECT_EQ(1, ChifNeedsReset(channel));  // still listed; no node opened yet
    ChifTerminate();
    EXPECT_EQ(0, zqsrv::chif::initCount());
    // The last terminate closed the channel.
    EXPECT_EQ(EINVAL, ChifClose(channel));
}

TEST_F(ChifModuleTest, ArgumentsAreChecked)
{
    ChifInitialize(nullptr);
    ChifDisableSecurity();  // a channel in clear: no session keys to give
    HCHANNEL channel = nullptr;
    ASSERT_EQ(0, ChifCreate(&channel));
    unsigned char request[16] = {};
    unsigned char reply[16] = {};
    // A non-null pointer that ChifCreate never returned, so a plain null test is not enough to
    // refuse it.
    HCHANNEL stranger = reinterpret_cast<HCHANNEL>(&request);
    EXPECT_EQ(EINVAL, ChifCreate(nullptr));
    EXPECT_EQ(EINVAL, ChifPacketExchange(nullptr, request, reply, 16));
    EXPECT_EQ(EINVAL, ChifPacketExchange(stranger, request, reply, 16));
    EXPECT_EQ(EINVAL, ChifPacketExchange(channel, nullptr, reply, 16));
    EXPECT_EQ(EINVAL, ChifPacketExchange(channel, request, nullptr, 16));
    // Handle and buffers are valid here, so the size of 7 alone has to cause the refusal.
    EXPECT_EQ(EINVAL, ChifPacketExchange(channel, request, reply, 7));
    EXPECT_EQ(EINVAL, ChifPacketExchangeSpecifyTimeout(channel, request, reply, 16, -1));
    EXPECT_EQ(EINVAL, ChifRecvSpecifyTimeout(channel, reply, 7, 0));
    EXPECT_EQ(EINVAL, ChifSend(channel, nullptr));
    EXPECT_EQ(EINVAL, ChifNeedsReset(stranger));
    EXPECT_EQ(EINVAL, ChifResetSpecial(nullptr, 0));
    EXPECT_EQ(EINVAL, ChifResetAndVerify(stranger, 0));  // at once, not at the limit
    int length = 32;
    // The missing buffer is reported ahead of the missing session: the same call with a buffer
    // gives EOPNOTSUPP.
    EXPECT_EQ(EINVAL, ChifGetSessionKey(channel, nullptr, &length));
    EXPECT_EQ(EOPNOTSUPP, ChifGetSessionKey(channel, reply, &length));

    int timeout = 0;
    EXPECT_EQ(0, ChifGetDefaultRecvTimeout(&timeout));
    EXPECT_EQ(15000, timeout);
    // Zero is refused as the module default, but accepted for a single channel below, where it
    // means "use the default".
    EXPECT_EQ(EINVAL, ChifSetDefaultRecvTimeout(0));
    EXPECT_EQ(0, ChifGetRecvTimeout(channel, &timeout));
    EXPECT_EQ(15000, timeout);
    EXPECT_EQ(EINVAL, ChifSetRecvTimeout(channel, -1));
    EXPECT_EQ(0, ChifSetRecvTimeout(channel, 2500));
    EXPECT_EQ(0, ChifGetRecvTimeout(channel, &timeout));
    EXPECT_EQ(2500, timeout);
    EXPECT_EQ(0, ChifSetRecvTimeout(channel, 0));  // back to the module default
    EXPECT_EQ(0, ChifGetRecvTimeout(channel, &timeout));
    EXPECT_EQ(15000, timeout);
    // Starts at 7 so that the 0 expected below can only have been written by the call.
    int autoReset = 7;
    EXPECT_EQ(0, ChifGetAutoReset(channel, &autoReset));
    EXPECT_EQ(0, autoReset);

    EXPECT_EQ(0, ChifClose(channel));
    EXPECT_EQ(EINVAL, ChifClose(channel));  // a closed handle is refused, not read
}

}  // namespace
