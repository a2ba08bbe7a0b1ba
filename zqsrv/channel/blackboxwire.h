// Wire layout of the server health-log (service 17) requests and replies,
// shared with the processor simulator so both sides read the same offsets
// (a test pins each value). Layouts only.
#pragma once

namespace blackboxwire {

constexpr int kRequestSize = 1008;
constexpr int kReplyBuffer = 592;
constexpr int kDescriptorSize = 96;
constexpr int kMaxDescriptorBytes = 960;  // ten descriptors behind offset 28
constexpr int kMaxLogData = 976;          // the room behind offset 32
constexpr int kMaxFileChunk = 512;
constexpr int kMaxFilterValues = 245;
constexpr int kNameField = 32;   // class, feeder and file names: 31 characters and a NUL
constexpr int kModeField = 8;    // file mode: 7 characters and a NUL
constexpr int kDirEntrySize = 72;
constexpr unsigned kArrayFeederFlag = 0x08000000u;

// Common request fields behind the CHIF header.
constexpr int kOffGroup = 8;
constexpr int kOffOperation = 12;
constexpr int kOffResult = 8;  // reply: signed 32-bit result

constexpr int kGroupFiles = 1;
constexpr int kGroupLogging = 2;

// Group 2 operations.
constexpr int kOpRegisterFeeder = 1;
constexpr int kOpUnregisterFeeder = 2;
constexpr int kOpSetFeederCode = 3;
constexpr int kOpDescribe = 4;
constexpr int kOpSetFilter = 5;
constexpr int kOpLogData = 6;
constexpr int kOpLogDataArray = 7;
constexpr int kOpLogDataField = 8;
constexpr int kOpLogDataInstance = 9;
constexpr int kOpLogDataStatic = 11;
constexpr int kOpAllocateClass = 13;

constexpr int kDescribeClass = 1;
constexpr int kDescribeCode = 2;
constexpr int kDescribeField = 3;
constexpr int kSetCodeSelector = 2;  // the value at offset 20 of a set-code request

// Group 2 request fields.
constexpr int kOffFeederName = 16;
constexpr int kOffFeederClass = 48;
constexpr int kOffFeederFlags = 52;
constexpr int kOffFeederRecordSize = 56;
constexpr int kOffFeederRecordCount = 60;
constexpr int kOffHandle = 16;
constexpr int kOffCodeSelector = 20;
constexpr int kOffCode = 28;
constexpr int kOffDescribeKind = 20;
constexpr int kOffDescribeSize = 24;
constexpr int kOffDescriptors = 28;
constexpr int kOffFilterType = 20;
constexpr int kOffFilterCount = 24;
constexpr int kOffFilterValues = 28;
constexpr int kOffLogSize = 20;
constexpr int kOffLogInstance = 24;
constexpr int kOffLogField = 28;
constexpr int kOffLogData = 32;
constexpr int kOffClassName = 20;
constexpr int kOffReplyFeederHandle = 12;  // reply

// Group 1 operations.
constexpr int kOpOpenFile = 1;
constexpr int kOpCloseFile = 2;
constexpr int kOpReadFile = 3;
constexpr int kOpWriteFile = 4;
constexpr int kOpSeekFile = 5;
constexpr int kOpDeleteFile = 6;
constexpr int kOpOpenDir = 7;
constexpr int kOpReadDir = 8;
constexpr int kOpCloseDir = 9;
constexpr int kOpChangeDir = 10;
constexpr int kOpGetFileSize = 11;
constexpr int kOpRewindDir = 12;

// Group 1 request and reply fields.
constexpr int kOffFileHandle = 20;
constexpr int kOffFileName = 24;
constexpr int kOffFileMode = 60;
constexpr int kOffFileLength = 68;  // request: length asked for or sent; reply of a size query: the size
constexpr int kOffSeekOffset = 72;
constexpr int kOffSeekOrigin = 76;
constexpr int kOffFileData = 80;
constexpr int kOffDirName = 16;
constexpr int kDirNameCopy = 63;   // characters copied into the directory-name field
constexpr int kOffDirNameStop = 55;  // a zero byte written here as well
constexpr int kOffDirHandle = 80;
constexpr int kOffReplyFileHandle = 20;
constexpr int kOffReplyLength = 16;
constexpr int kOffReplyEntryValid = 84;
constexpr int kOffReplyEntry = 88;
constexpr int kOffEntryNameLength = 7;  // inside the entry
constexpr int kOffEntryName = 8;

}  // namespace blackboxwire
