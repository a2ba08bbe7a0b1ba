// Pins the wire constants of the SMIF commands, the BLOB store and the
// Redfish operation that no golden packet covers yet (the repository read and
// its replies, the legacy flash command, the liveness probe, the BLOB create,
// write, get-info, read, finalize and delete requests and their replies, the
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
    EXPECT_EQ(128, chifwire::smif::kOemNameField);
    EXPECT_EQ(33554432, chifwire::smif::kBlobMaxObject);
    EXPECT_EQ(428, chifwire::smif::kOffCreateIfNoneMatch);
    EXPECT_EQ(60, chifwire::smif::kOffWriteIfMatch);
    EXPECT_EQ(60, chifwire::smif::kOffDeleteIfMatch);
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
