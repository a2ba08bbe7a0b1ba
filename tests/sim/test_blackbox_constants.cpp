// Pins the health-log limits that the host library and kelsim share and no
// golden packet shows (the requests and replies themselves are checked byte
// for byte against an independent encoder in tests/zqsrv/golden), and
// kelsim's documented health-log choices.
#include "sim/kelsim/blackbox.h"
#include "zqsrv/channel/blackboxwire.h"

#include <gtest/gtest.h>

namespace {

using namespace blackboxwire;

struct Pin {
    const char* name;
    long long value;
    long long documented;
};

void expectPins(const std::initializer_list<Pin>& pins)
{
    for (const Pin& p : pins)
        EXPECT_EQ(p.documented, p.value) << p.name;
}

TEST(BlackboxConstantsTest, Limits)
{
    expectPins({{"reply buffer", kReplyBuffer, 592},
                {"descriptor bytes", kMaxDescriptorBytes, 960},
                {"log data", kMaxLogData, 976},
                {"filter values", kMaxFilterValues, 245},
                {"dir entry", kDirEntrySize, 72}});
}

TEST(BlackboxConstantsTest, SimulatorChoices)
{
    expectPins({{"done", kelsim::kHealthLogResultDone, 0},
                {"bad argument", kelsim::kHealthLogResultBadArgument, 2},
                {"unsupported", kelsim::kHealthLogResultUnsupported, 4},
                {"invalid handle", kelsim::kHealthLogResultInvalidHandle, 5},
                {"first class", kelsim::kHealthLogFirstClass, 32},
                {"first feeder", kelsim::kHealthLogFirstFeeder, 0x1001}});
}

}  // namespace
