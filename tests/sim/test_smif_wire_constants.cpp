// Pins the wire constants of the SMIF commands, the BLOB store and the
// Redfish operation that no golden packet covers yet (the repository read,
// the BLOB create, write and delete requests with the default header, the
// Redfish operation inline and through a request BLOB, and the listing are
// checked byte for byte against an independent encoder in tests/zqsrv/golden),
// and kelsim's choices for them.
#include "sim/kelsim/kelsim_choices.h"
#include "zqsrv/channel/chifwire.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

TEST(SmifWireConstantsTest, CommandsBlobStoreAndRedfish)
{
    EXPECT_EQ(2088, chifwire::smif::kGetOemReplyBuffer);
    EXPECT_EQ(128, chifwire::smif::kOemNameField);
    EXPECT_EQ(24, chifwire::smif::kOffOemDataLength);
    EXPECT_EQ(40, chifwire::smif::kOffOemData);
    EXPECT_EQ(2048, chifwire::smif::kOemPiece);
    EXPECT_EQ(0x0050, chifwire::smif::kCmdLegacyFlash);
    EXPECT_EQ(12, chifwire::smif::kLegacyFlashRequestSize);
    EXPECT_EQ(189, chifwire::smif::kLegacyFlashReplyBuffer);
    EXPECT_EQ(8, chifwire::smif::kOffFlashSubop);
    EXPECT_EQ(4, chifwire::smif::kFlashSubopPassString);
    EXPECT_EQ(66, chifwire::smif::kOffFlashPassString);
    EXPECT_EQ(0x0124, chifwire::smif::kCmdGetTobbleInfo);
    EXPECT_EQ(8, chifwire::smif::kTobbleInfoRequestSize);
    EXPECT_EQ(24, chifwire::smif::kTobbleInfoReplyBuffer);
    EXPECT_EQ(4096, chifwire::smif::kBlobReplyBuffer);
    EXPECT_EQ(3, chifwire::smif::kBlobGetInfo);
    EXPECT_EQ(4, chifwire::smif::kBlobRead);
    EXPECT_EQ(6, chifwire::smif::kBlobFinalize);
    EXPECT_EQ(33554432, chifwire::smif::kBlobMaxObject);
    EXPECT_EQ(428, chifwire::smif::kOffCreateIfNoneMatch);
    EXPECT_EQ(60, chifwire::smif::kOffWriteIfMatch);
    EXPECT_EQ(60, chifwire::smif::kOffReadOffset);
    EXPECT_EQ(64, chifwire::smif::kOffReadLength);
    EXPECT_EQ(68, chifwire::smif::kOffReadIfMatch);
    EXPECT_EQ(60, chifwire::smif::kOffDeleteIfMatch);
    EXPECT_EQ(12, chifwire::smif::kOffInfoDataLength);
    EXPECT_EQ(16, chifwire::smif::kOffInfoHeader);
    EXPECT_EQ(12, chifwire::smif::kOffReadReturned);
    EXPECT_EQ(16, chifwire::smif::kOffReadData);
    EXPECT_EQ(4076, chifwire::smif::kRfInlineReplyMax);
    EXPECT_EQ(101, chifwire::smif::kBlobStatusWait);
    EXPECT_EQ(4096, chifwire::smif::kLegacyBlobReplyBuffer);
}

TEST(SmifWireConstantsTest, KelsimChoices)
{
    EXPECT_EQ(212, kelsim::kBlobStatusNotFound);
    EXPECT_EQ(217, kelsim::kBlobStatusExists);
    EXPECT_EQ(222, kelsim::kBlobStatusEtagMismatch);
    EXPECT_EQ(203, kelsim::kBlobStatusBadRequest);
    EXPECT_EQ(227, kelsim::kBlobStatusTooLarge);
    EXPECT_EQ(32 * 1024 * 1024, kelsim::kBlobStoreMaxObject);
    EXPECT_EQ(4060, kelsim::kRedfishInlineReplyMax);
    EXPECT_EQ(2, kelsim::kRepoStatusNoFile);
    EXPECT_EQ(200, kelsim::kBlobFlushDelayMs);
    EXPECT_STREQ("kelsim-pass", kelsim::kDefaultPassString);
}

}  // namespace
