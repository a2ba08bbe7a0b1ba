// Pins the health-log wire layout that the host library and kelsim share, and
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

TEST(BlackboxConstantsTest, SizesAndLimits)
{
    expectPins({{"request", kRequestSize, 1008},
                {"reply buffer", kReplyBuffer, 592},
                {"descriptor", kDescriptorSize, 96},
                {"descriptor bytes", kMaxDescriptorBytes, 960},
                {"log data", kMaxLogData, 976},
                {"file chunk", kMaxFileChunk, 512},
                {"filter values", kMaxFilterValues, 245},
                {"name field", kNameField, 32},
                {"mode field", kModeField, 8},
                {"dir entry", kDirEntrySize, 72},
                {"array feeder flag", kArrayFeederFlag, 0x08000000}});
}

TEST(BlackboxConstantsTest, GroupsAndOperations)
{
    expectPins({{"group", kOffGroup, 8},
                {"operation", kOffOperation, 12},
                {"result", kOffResult, 8},
                {"files", kGroupFiles, 1},
                {"logging", kGroupLogging, 2},
                {"register", kOpRegisterFeeder, 1},
                {"unregister", kOpUnregisterFeeder, 2},
                {"set code", kOpSetFeederCode, 3},
                {"describe", kOpDescribe, 4},
                {"filter", kOpSetFilter, 5},
                {"log", kOpLogData, 6},
                {"log array", kOpLogDataArray, 7},
                {"log field", kOpLogDataField, 8},
                {"log instance", kOpLogDataInstance, 9},
                {"log static", kOpLogDataStatic, 11},
                {"allocate class", kOpAllocateClass, 13},
                {"describe class", kDescribeClass, 1},
                {"describe code", kDescribeCode, 2},
                {"describe field", kDescribeField, 3},
                {"set-code selector", kSetCodeSelector, 2},
                {"open file", kOpOpenFile, 1},
                {"close file", kOpCloseFile, 2},
                {"read file", kOpReadFile, 3},
                {"write file", kOpWriteFile, 4},
                {"seek file", kOpSeekFile, 5},
                {"delete file", kOpDeleteFile, 6},
                {"open dir", kOpOpenDir, 7},
                {"read dir", kOpReadDir, 8},
                {"close dir", kOpCloseDir, 9},
                {"change dir", kOpChangeDir, 10},
                {"file size", kOpGetFileSize, 11},
                {"rewind dir", kOpRewindDir, 12}});
}

TEST(BlackboxConstantsTest, FieldOffsets)
{
    expectPins({{"feeder name", kOffFeederName, 16},
                {"feeder class", kOffFeederClass, 48},
                {"feeder flags", kOffFeederFlags, 52},
                {"record size", kOffFeederRecordSize, 56},
                {"record count", kOffFeederRecordCount, 60},
                {"handle", kOffHandle, 16},
                {"code selector", kOffCodeSelector, 20},
                {"code", kOffCode, 28},
                {"describe kind", kOffDescribeKind, 20},
                {"describe size", kOffDescribeSize, 24},
                {"descriptors", kOffDescriptors, 28},
                {"filter type", kOffFilterType, 20},
                {"filter count", kOffFilterCount, 24},
                {"filter values", kOffFilterValues, 28},
                {"log size", kOffLogSize, 20},
                {"log instance", kOffLogInstance, 24},
                {"log field", kOffLogField, 28},
                {"log data", kOffLogData, 32},
                {"class name", kOffClassName, 20},
                {"reply feeder handle", kOffReplyFeederHandle, 12},
                {"file handle", kOffFileHandle, 20},
                {"file name", kOffFileName, 24},
                {"file mode", kOffFileMode, 60},
                {"file length", kOffFileLength, 68},
                {"seek offset", kOffSeekOffset, 72},
                {"seek origin", kOffSeekOrigin, 76},
                {"file data", kOffFileData, 80},
                {"dir name", kOffDirName, 16},
                {"dir name copy", kDirNameCopy, 63},
                {"dir name stop", kOffDirNameStop, 55},
                {"dir handle", kOffDirHandle, 80},
                {"reply file handle", kOffReplyFileHandle, 20},
                {"reply length", kOffReplyLength, 16},
                {"entry valid", kOffReplyEntryValid, 84},
                {"entry", kOffReplyEntry, 88},
                {"entry name length", kOffEntryNameLength, 7},
                {"entry name", kOffEntryName, 8}});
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
