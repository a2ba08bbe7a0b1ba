/*
 * Turns health-log and file calls into fixed-size request packets, exchanges them over one shared
 * CHIF channel and reads the answers out of the reply buffer. A request function builds its packet
 * on its own stack, starting with InitializeBlackboxRequest, and hands it to
 * ExecuteBlackboxRequest, which holds the request lock for the exchange and tries once more after
 * a channel reset. The channel handle is process-wide: the first InitializeBlackboxLibrary creates
 * it and the last matching TerminateBlackboxLibrary closes it, so requests belong between the two.
 */
#include "zqsrv/blackbox/blackbox.h"

#include "zqsrv/channel/blackboxwire.h"
#include "zqsrv/channel/chif.h"
#include "zqsrv/channel/chifwire.h"
#include "zqsrv/sysutil/debuglog.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

using namespace blackboxwire;
using chifwire::get32;
using chifwire::put16;
using chifwire::put32;

namespace {

// Atomic because it is changed and read without the request lock.
std::atomic<int> s_InitCount{0};
// Read and written under requestLock(). Null before the first initialise, after a failed
// ChifCreate and after the last terminate.
HCHANNEL s_BlackboxChannelHandle = nullptr;

// The request lock lives as long as the process: a thread that is still in an
// exchange when the last terminate runs must not find it destroyed under it.
std::recursive_mutex& requestLock()
{
    // Constructed on the first call, which C++11 makes thread-safe. Being recursive, it can be
    // locked again by the thread that already holds it without a deadlock.
    static std::recursive_mutex s_BlackboxCritSec;
    return s_BlackboxCritSec;
}

// Holds indeterminate bytes until InitializeBlackboxRequest has run; the put helpers rely on the
// zeroes it leaves.
struct Request {
    unsigned char bytes[kRequestSize];
};
// Needs no initialising by the caller: ExecuteBlackboxRequest clears it before each attempt.
struct Reply {
    unsigned char bytes[kReplyBuffer];
};

// Has to come before the fields of an operation are written, since it clears the whole packet. It
// then fills the common header and the group and operation that select the request.
void InitializeBlackboxRequest(Request& r, int group, int operation)
{
    // Advanced before the request lock is taken; atomic, so that threads
    // building requests at once neither race on it nor share a number.
    static std::atomic<uint16_t> Sequence{0};
    // Fields that an operation does not set go out as zero, not as leftover stack contents.
    std::memset(r.bytes, 0, sizeof r.bytes);
    put16(r.bytes, chifwire::kOffLength, static_cast<uint16_t>(kRequestSize));
    // fetch_add returns the old value, hence the + 1: the first request carries 1. After 65535 the
    // 16-bit number wraps to 0. Relaxed order is enough because no other data is published through
    // the counter.
    const uint16_t sequence = static_cast<uint16_t>(Sequence.fetch_add(1, std::memory_order_relaxed) + 1);
    put16(r.bytes, chifwire::kOffSequence, sequence);
    put16(r.bytes, chifwire::kOffCommand, 0);
    r.bytes[chifwire::kOffService] = chifwire::kServiceHealthLog;
    r.bytes[chifwire::kOffFlags] = 0;
    put32(r.bytes, kOffGroup, static_cast<uint32_t>(group));
    put32(r.bytes, kOffOperation, static_cast<uint32_t>(operation));
}

// Copies at most width - 1 characters and leaves the field NUL-terminated
// (the request was zeroed).
void putText(Request& r, int offset, const char* text, int width)
{
    // The bound also limits how far text is read. With a width of 8, a text of 10 characters gives
    // n = 7 and the eighth byte stays zero.
    const size_t n = strnlen(text, static_cast<size_t>(width - 1));
    std::memcpy(r.bytes + offset, text, n);
}

int result(const Reply& reply)
{
    // Signed, so that negative results survive: a reply word of 0xFFFFFFFD comes back as -3.
    return static_cast<int32_t>(get32(reply.bytes, kOffResult));
}

// True means only that the exchange completed; the result word in the reply is left to the caller.
// After false the reply must not be used. There is at most one retry, and it sends the same bytes
// again, including the sequence number.
bool ExecuteBlackboxRequest(const Request& request, Reply& reply)
{
    // Held over the exchange, the reset and the retry, so no other request can slip in between
    // them and TerminateBlackboxLibrary cannot close the channel while it is in use.
    std::lock_guard<std::recursive_mutex> guard(requestLock());
    std::memset(reply.bytes, 0, sizeof reply.bytes);
    // Null when the library has no channel. The exchange then fails, and the null test below skips
    // the reset.
    HCHANNEL channel = s_BlackboxChannelHandle;
    int status = ChifPacketExchange(channel, request.bytes, reply.bytes, kReplyBuffer);
    if (status == 0)
        return true;
    // Compared with 1 and not just tested for non-zero, because ChifNeedsReset also returns error
    // codes such as EINVAL.
    if (channel && ChifNeedsReset(channel) == 1) {
        ZQDBG(ZQDBG_DETAIL, "ExecuteBlackboxRequest: Attempting to reset channel\n");
        const int reset = ChifReset(channel);
        if (reset != 0) {
            ZQDBG(ZQDBG_FAILURE, "ExecuteBlackboxRequest: ChifReset failed (%d)\n", reset);
            return false;
        }
        // The failed attempt may have left part of a reply behind.
        std::memset(reply.bytes, 0, sizeof reply.bytes);
        status = ChifPacketExchange(channel, request.bytes, reply.bytes, kReplyBuffer);
        if (status == 0) {
            ZQDBG(ZQDBG_DETAIL, "ExecuteBlackboxRequest: ChifPacketExchange worked after reset\n");
            return true;
        }
        ZQDBG(ZQDBG_FAILURE, "ExecuteBlackboxRequest: ChifPacketExchange failed again (%d)\n", status);
        return false;
    }
    ZQDBG(ZQDBG_FAILURE, "ExecuteBlackboxRequest: ChifPacketExchange failed (%d)\n", status);
    return false;
}

// Sends the request and gives the processor's result, or -1 for a failed exchange.
int exchangeResult(const Request& request, Reply& reply)
{
    // The result word is read only after a completed exchange. A processor result of -1 looks the
    // same to the caller as a failed one.
    return ExecuteBlackboxRequest(request, reply) ? result(reply) : -1;
}

// Logs the refusal under the public function's name and returns -1, so a caller can refuse in one
// statement before a request is built.
int invalid(const char* function)
{
    ZQDBG(ZQDBG_FAILURE, "%s: Invalid parameter\n", function);
    return -1;
}

// Shared by the plain and the array registration, which check the arguments first. *handle is
// written whenever the exchange completes, even if the processor's result reports a failure, and
// is left alone when the exchange fails. Callers should therefore check the return value before
// using the handle.
int registerFeeder(const char* function, const char* name, unsigned classNumber, unsigned flags, int size,
                   int count, int* handle)
{
    Request request;
    InitializeBlackboxRequest(request, kGroupLogging, kOpRegisterFeeder);
    putText(request, kOffFeederName, name, kNameField);
    put32(request.bytes, kOffFeederClass, classNumber);
    put32(request.bytes, kOffFeederFlags, flags);
    put32(request.bytes, kOffFeederRecordSize, static_cast<uint32_t>(size));
    put32(request.bytes, kOffFeederRecordCount, static_cast<uint32_t>(count));
    Reply reply;
    if (!ExecuteBlackboxRequest(request, reply)) {
        ZQDBG(ZQDBG_HEALTHLOG, "%s: Result = %d\n", function, -1);
        return -1;
    }
    *handle = static_cast<int32_t>(get32(reply.bytes, kOffReplyFeederHandle));
    const int r = result(reply);
    ZQDBG(ZQDBG_HEALTHLOG, "%s: Result = %d, Handle = %08X\n", function, r, static_cast<unsigned>(*handle));
    return r;
}

// Common path of the three Describe functions, which differ only in kind. The size is in bytes,
// not in descriptors.
int describe(const char* function, int kind, int handle, int size, const void* descriptors)
{
    ZQDBG(ZQDBG_HEALTHLOG, "%s: Handle = %08X, Size = %d\n", function, static_cast<unsigned>(handle), size);
    // Only whole descriptors are accepted. With the header's 96-byte records, 192 is two of them,
    // while 200 leaves a remainder of 8 and is refused. The lower bound also stops negative sizes
    // before the conversion to size_t, and the upper one limits the copy into the request.
    if (handle == 0 || size < kDescriptorSize || size % kDescriptorSize != 0 || size > kMaxDescriptorBytes
        || !descriptors)
        return invalid(function);
    Request request;
    InitializeBlackboxRequest(request, kGroupLogging, kOpDescribe);
    put32(request.bytes, kOffHandle, static_cast<uint32_t>(handle));
    put32(request.bytes, kOffDescribeKind, static_cast<uint32_t>(kind));
    put32(request.bytes, kOffDescribeSize, static_cast<uint32_t>(size));
    std::memcpy(request.bytes + kOffDescriptors, descriptors, static_cast<size_t>(size));
    Reply reply;
    const int r = exchangeResult(request, reply);
    ZQDBG(ZQDBG_HEALTHLOG, "%s: Result = %d\n", function, r);
    return r;
}

// Common path of the LogBlackbox functions. The operation tells the processor which kind of record
// it gets; forms without an instance or field pass 0 for them.
int logData(const char* function, int operation, int handle, int instance, int field, const void* data, int size)
{
    ZQDBG(ZQDBG_HEALTHLOG, "%s: Handle = %08X, Instance = %d, Field = %d, Size = %d, pData = %p\n", function,
          static_cast<unsigned>(handle), instance, field, size, data);
    // An empty record is allowed, even with null data. A negative size has to be stopped here, as
    // it would become a huge length in the memcpy.
    if (handle == 0 || instance < 0 || field < 0 || size < 0 || size > kMaxLogData || (!data && size > 0))
        return invalid(function);
    Request request;
    InitializeBlackboxRequest(request, kGroupLogging, operation);
    put32(request.bytes, kOffHandle, static_cast<uint32_t>(handle));
    put32(request.bytes, kOffLogSize, static_cast<uint32_t>(size));
    put32(request.bytes, kOffLogInstance, static_cast<uint32_t>(instance));
    put32(request.bytes, kOffLogField, static_cast<uint32_t>(field));
    // memcpy must not be given a null pointer, even for zero bytes, and null data is accepted when
    // size is 0.
    if (size > 0)
        std::memcpy(request.bytes + kOffLogData, data, static_cast<size_t>(size));
    Reply reply;
    const int r = exchangeResult(request, reply);
    ZQDBG(ZQDBG_HEALTHLOG, "%s: Result = %d\n", function, r);
    return r;
}

// Requests 7 and 10: up to 63 characters from offset 16, and a zero byte at
// offset 55, so a longer name reaches the processor cut to 39 characters.
void putDirName(Request& r, const char* name)
{
    // A null name leaves the field zeroed, so it is sent as an empty one.
    if (name) {
        const size_t n = strnlen(name, static_cast<size_t>(kDirNameCopy));
        std::memcpy(r.bytes + kOffDirName, name, n);
    }
    // Has to follow the copy, which can write over this byte. A name of 50 characters fills
    // offsets 16 to 65 and is still ended at 55.
    r.bytes[kOffDirNameStop] = 0;
}

}  // namespace

namespace zqsrv {
namespace blackbox {

// Does not wait for a running exchange. A count above zero does not prove that there is a channel,
// because a failed creation is counted too; hasChannel answers that.
int initCount()
{
    return s_InitCount.load();
}

// Takes the request lock, so it can block until an exchange in another thread has finished.
bool hasChannel()
{
    std::lock_guard<std::recursive_mutex> guard(requestLock());
    return s_BlackboxChannelHandle != nullptr;
}

}  // namespace blackbox
}  // namespace zqsrv

// The count goes up even when the channel cannot be created, so a call that returned false still
// needs its TerminateBlackboxLibrary. Only the call that brings the count to 1 tries to create the
// channel; after a failure the count must return to 0 before another attempt is made.
bool InitializeBlackboxLibrary()
{
    const int count = ++s_InitCount;
    std::lock_guard<std::recursive_mutex> guard(requestLock());
    if (count == 1) {
        HCHANNEL channel = nullptr;
        const int status = ChifCreate(&channel);
        // A zero status with a null handle is treated as a failure too.
        if (status == 0 && channel) {
            s_BlackboxChannelHandle = channel;
            ZQDBG(ZQDBG_HEALTHLOG, "InitBlackboxLibrary: Created channel\n");
        } else {
            s_BlackboxChannelHandle = nullptr;
            ZQDBG(ZQDBG_FAILURE, "InitBlackboxLibrary: ChifCreate failed (%d)\n", status);
        }
    } else {
        ZQDBG(ZQDBG_DETAIL, "InitBlackboxLibrary: Init count = %d\n", count);
    }
    return s_BlackboxChannelHandle != nullptr;
}

// Only the call that brings the count to 0 closes the channel; earlier ones just lower the count.
void TerminateBlackboxLibrary()
{
    const int count = --s_InitCount;
    // A call without a matching initialise takes the count from 0 to -1 and is undone here.
    // Otherwise the next initialise would reach 0 instead of 1 and create no channel.
    if (count < 0) {
        ++s_InitCount;
        ZQDBG(ZQDBG_FAILURE, "TerminateBlackboxLibrary: Negative init count!\n");
        return;
    }
    if (count > 0) {
        ZQDBG(ZQDBG_DETAIL, "TerminateBlackboxLibrary: Init count = %d\n", count);
        return;
    }
    // Waits for an exchange in progress. Requests that get the lock afterwards find a null handle
    // and fail.
    std::lock_guard<std::recursive_mutex> guard(requestLock());
    if (s_BlackboxChannelHandle) {
        ChifClose(s_BlackboxChannelHandle);
        s_BlackboxChannelHandle = nullptr;
        ZQDBG(ZQDBG_HEALTHLOG, "TerminateBlackboxLibrary: Channel closed\n");
    }
}

// The processor's result is returned unchanged. A name that does not fit its field is cut by
// putText, not refused.
int AllocateBlackboxClass(const char* name)
{
    if (!name)
        return invalid("AllocateBlackboxClass");
    ZQDBG(ZQDBG_HEALTHLOG, "AllocateBlackboxClass: Name = \"%s\"\n", name);
    Request request;
    InitializeBlackboxRequest(request, kGroupLogging, kOpAllocateClass);
    putText(request, kOffClassName, name, kNameField);
    Reply reply;
    const int r = exchangeResult(request, reply);
    ZQDBG(ZQDBG_HEALTHLOG, "AllocateBlackboxClass: Result = %d\n", r);
    return r;
}

int RegisterBlackboxFeeder(const char* name, unsigned classNumber, unsigned flags, int size, int* handle)
{
    // The array flag is refused because this form sends a record count of 0; array feeders have to
    // be registered through RegisterBlackboxArrayFeeder, which demands a positive count.
    if (!name || classNumber < 1 || classNumber > 255 || size <= 0 || !handle || (flags & kArrayFeederFlag))
        return invalid("RegisterBlackboxFeeder");
    ZQDBG(ZQDBG_HEALTHLOG, "RegisterBlackboxFeeder: Name = \"%s\", Class = %d, Flags = 0x%X, Size = %d\n", name,
          static_cast<int>(classNumber), flags, size);
    return registerFeeder("RegisterBlackboxFeeder", name, classNumber, flags, size, 0, handle);
}

int RegisterBlackboxArrayFeeder(const char* name, unsigned classNumber, unsigned flags, int size, int count,
                                int* handle)
{
    if (!name || classNumber < 1 || classNumber > 255 || size <= 0 || count <= 0 || !handle)
        return invalid("RegisterBlackboxArrayFeeder");
    // Set here, so callers need not pass it; passing it anyway changes nothing.
    flags |= kArrayFeederFlag;
    ZQDBG(ZQDBG_HEALTHLOG,
          "RegisterBlackboxArrayFeeder: Name = \"%s\", Class = %d, Flags = 0x%X, Size = %d, Count = %d\n", name,
          static_cast<int>(classNumber), flags, size, count);
    return registerFeeder("RegisterBlackboxArrayFeeder", name, classNumber, flags, size, count, handle);
}

// Takes the handle that registration stored. Zero is refused here without asking the processor.
int UnregisterBlackboxFeeder(unsigned handle)
{
    if (handle == 0)
        return invalid("UnregisterBlackboxFeeder");
    ZQDBG(ZQDBG_HEALTHLOG, "UnregisterBlackboxFeeder: Handle = %08X\n", handle);
    Request request;
    InitializeBlackboxRequest(request, kGroupLogging, kOpUnregisterFeeder);
    put32(request.bytes, kOffHandle, handle);
    Reply reply;
    const int r = exchangeResult(request, reply);
    ZQDBG(ZQDBG_HEALTHLOG, "UnregisterBlackboxFeeder: Result = %d\n", r);
    return r;
}

int SetBlackboxFeederCode(unsigned handle, unsigned code)
{
    // A code has to fit in one byte, like the code member of a descriptor: 255 is accepted, 256 is
    // refused.
    if (handle == 0 || code >= 256)
        return invalid("SetBlackboxFeederCode");
    ZQDBG(ZQDBG_HEALTHLOG, "SetBlackboxFeederCode: Handle = %08X, Code = %u\n", handle, code);
    Request request;
    InitializeBlackboxRequest(request, kGroupLogging, kOpSetFeederCode);
    put32(request.bytes, kOffHandle, handle);
    put32(request.bytes, kOffCodeSelector, static_cast<uint32_t>(kSetCodeSelector));
    put32(request.bytes, kOffCode, code);
    Reply reply;
    const int r = exchangeResult(request, reply);
    ZQDBG(ZQDBG_HEALTHLOG, "SetBlackboxFeederCode: Result = %d\n", r);
    return r;
}

// Takes untyped descriptors, unlike the code and field forms, so the compiler cannot check the
// record type; only the size is checked, in describe.
int DescribeBlackboxClass(int handle, int size, const void* descriptors)
{
    return describe("DescribeBlackboxClass", kDescribeClass, handle, size, descriptors);
}

int DescribeBlackboxCode(int handle, int size, const BLACKBOX_CODE_DESCRIPTOR* descriptors)
{
    return describe("DescribeBlackboxCode", kDescribeCode, handle, size, descriptors);
}

int DescribeBlackboxField(int handle, int size, const BLACKBOX_FIELD_DESCRIPTOR* descriptors)
{
    return describe("DescribeBlackboxField", kDescribeField, handle, size, descriptors);
}

// A count of 0 is valid, with or without a values pointer, and sends a filter with no values. The
// upper limit on count bounds the loop that fills the request.
int SetBlackboxFilter(unsigned handle, unsigned type, int count, const unsigned* values)
{
    ZQDBG(ZQDBG_HEALTHLOG, "SetBlackboxFilter: Handle = %08X, Type = %u, Count = %d\n", handle, type, count);
    if (handle == 0 || count < 0 || count > kMaxFilterValues || (!values && count > 0))
        return invalid("SetBlackboxFilter");
    Request request;
    InitializeBlackboxRequest(request, kGroupLogging, kOpSetFilter);
    put32(request.bytes, kOffHandle, handle);
    put32(request.bytes, kOffFilterType, type);
    put32(request.bytes, kOffFilterCount, static_cast<uint32_t>(count));
    // Values are packed as consecutive 32-bit words: three of them go to offsets 0, 4 and 8 from
    // kOffFilterValues.
    for (int i = 0; i < count; ++i)
        put32(request.bytes, kOffFilterValues + 4 * i, values[i]);
    Reply reply;
    const int r = exchangeResult(request, reply);
    ZQDBG(ZQDBG_HEALTHLOG, "SetBlackboxFilter: Result = %d\n", r);
    return r;
}

int LogBlackboxText(int handle, const char* text)
{
    if (!text)
        return invalid("LogBlackboxText");
    // The NUL is sent with the text; a text too long for a record is refused
    // before its length can overflow.
    const size_t length = strnlen(text, static_cast<size_t>(kMaxLogData) + 1);
    // The + 1 is the NUL. An empty text is sent as one byte and the longest accepted text has
    // kMaxLogData - 1 characters; one more gives kMaxLogData + 1 with the NUL and is refused by
    // logData.
    return logData("LogBlackboxText", kOpLogData, handle, 0, 0, text, static_cast<int>(length) + 1);
}

int LogBlackboxData(int handle, const void* data, int size)
{
    return logData("LogBlackboxData", kOpLogData, handle, 0, 0, data, size);
}

// Sends the same fields as LogBlackboxData under another operation; size is the byte length of the
// whole array, not a number of elements.
int LogBlackboxDataArray(int handle, const void* data, int size)
{
    return logData("LogBlackboxDataArray", kOpLogDataArray, handle, 0, 0, data, size);
}

int LogBlackboxDataInstance(int handle, int instance, const void* data, int size)
{
    return logData("LogBlackboxDataInstance", kOpLogDataInstance, handle, instance, 0, data, size);
}

// The only form that passes on both an instance and a field; logData refuses either if negative.
int LogBlackboxDataField(int handle, int instance, int field, const void* data, int size)
{
    return logData("LogBlackboxDataField", kOpLogDataField, handle, instance, field, data, size);
}

int LogBlackboxDataStatic(int handle, const void* data, int size)
{
    return logData("LogBlackboxDataStatic", kOpLogDataStatic, handle, 0, 0, data, size);
}

// The reply carries the result and the file handle in separate words. The handle is returned only
// for a result of 0; any other result reaches the log, but the caller sees just -1.
int OpenBlackboxFile(const char* name, const char* mode)
{
    if (!name || !mode)
        return invalid("OpenBlackboxFile");
    ZQDBG(ZQDBG_HEALTHLOG, "OpenBlackboxFile: Name = \"%s\", Mode = \"%s\"\n", name, mode);
    Request request;
    InitializeBlackboxRequest(request, kGroupFiles, kOpOpenFile);
    putText(request, kOffFileName, name, kNameField);
    putText(request, kOffFileMode, mode, kModeField);
    Reply reply;
    const int r = exchangeResult(request, reply);
    ZQDBG(ZQDBG_HEALTHLOG, "OpenBlackboxFile: Result = %d\n", r);
    return r == 0 ? static_cast<int32_t>(get32(reply.bytes, kOffReplyFileHandle)) : -1;
}

// Does not check the handle itself: even 0 is sent, and the processor's result decides.
int CloseBlackboxFile(unsigned handle)
{
    ZQDBG(ZQDBG_HEALTHLOG, "CloseBlackboxFile: Handle = %08X\n", handle);
    Request request;
    InitializeBlackboxRequest(request, kGroupFiles, kOpCloseFile);
    put32(request.bytes, kOffFileHandle, handle);
    Reply reply;
    const int r = exchangeResult(request, reply);
    ZQDBG(ZQDBG_HEALTHLOG, "CloseBlackboxFile: Result = %d\n", r);
    return r;
}

// Reads at most kMaxFileChunk bytes per call, so a larger read needs a loop that advances by the
// returned count. The result word is only logged; the caller sees the byte count, or -1 for a
// refused argument or a failed exchange.
long ReadBlackboxFile(unsigned handle, void* buffer, unsigned long length)
{
    ZQDBG(ZQDBG_HEALTHLOG, "ReadBlackboxFile: Handle = %08X, Length = %lu\n", handle, length);
    if (handle == 0 || !buffer || length == 0)
        return invalid("ReadBlackboxFile");
    // The minimum is taken before narrowing. With a 64-bit unsigned long, a length of 0x100000001
    // narrowed first would ask for a single byte.
    const uint32_t asked = static_cast<uint32_t>(std::min<unsigned long>(length, kMaxFileChunk));
    Request request;
    InitializeBlackboxRequest(request, kGroupFiles, kOpReadFile);
    put32(request.bytes, kOffFileHandle, handle);
    put32(request.bytes, kOffFileLength, asked);
    Reply reply;
    if (!ExecuteBlackboxRequest(request, reply))
        return -1;
    // The processor never returns more than was asked for; a reply that does
    // is cut to the caller's buffer rather than trusted.
    const uint32_t returned = std::min(get32(reply.bytes, kOffReplyLength), asked);
    std::memcpy(buffer, reply.bytes + kOffFileData, returned);
    ZQDBG(ZQDBG_HEALTHLOG, "ReadBlackboxFile: Result = %d, Length = %u\n", result(reply), returned);
    return static_cast<long>(returned);
}

// Sends at most kMaxFileChunk bytes per call and returns the count the processor reports, so the
// caller has to compare it with length and send the rest itself.
long WriteBlackboxFile(unsigned handle, const void* buffer, unsigned long length)
{
    ZQDBG(ZQDBG_HEALTHLOG, "WriteBlackboxFile: Handle = %08X, Length = %lu\n", handle, length);
    if (handle == 0 || !buffer || length == 0)
        return invalid("WriteBlackboxFile");
    const uint32_t sent = static_cast<uint32_t>(std::min<unsigned long>(length, kMaxFileChunk));
    Request request;
    InitializeBlackboxRequest(request, kGroupFiles, kOpWriteFile);
    put32(request.bytes, kOffFileHandle, handle);
    put32(request.bytes, kOffFileLength, sent);
    std::memcpy(request.bytes + kOffFileData, buffer, sent);
    Reply reply;
    if (!ExecuteBlackboxRequest(request, reply))
        return -1;
    // Read as signed, so a word of 0xFFFFFFFF gives -1.
    const long written = static_cast<int32_t>(get32(reply.bytes, kOffReplyLength));
    ZQDBG(ZQDBG_HEALTHLOG, "WriteBlackboxFile: Result = %d, Written = %ld\n", result(reply), written);
    return written;
}

long SeekBlackboxFile(unsigned handle, long offset, unsigned origin)
{
    ZQDBG(ZQDBG_HEALTHLOG, "SeekBlackboxFile: Handle = %08X, Offset = %ld, Origin = %u\n", handle, offset, origin);
    if (handle == 0 || origin > 2)
        return invalid("SeekBlackboxFile");
    Request request;
    InitializeBlackboxRequest(request, kGroupFiles, kOpSeekFile);
    put32(request.bytes, kOffFileHandle, handle);
    // The offset travels as a 32-bit two's complement word: -16 is sent as 0xFFFFFFF0.
    put32(request.bytes, kOffSeekOffset, static_cast<uint32_t>(offset));
    put32(request.bytes, kOffSeekOrigin, origin);
    Reply reply;
    const int r = exchangeResult(request, reply);
    ZQDBG(ZQDBG_HEALTHLOG, "SeekBlackboxFile: Result = %d\n", r);
    return r;
}

// The name is cut to the same field width as in OpenBlackboxFile, so a long name is shortened the
// same way in both.
int DeleteBlackboxFile(const char* name)
{
    if (!name)
        return invalid("DeleteBlackboxFile");
    ZQDBG(ZQDBG_HEALTHLOG, "DeleteBlackboxFile: Name = \"%s\"\n", name);
    Request request;
    InitializeBlackboxRequest(request, kGroupFiles, kOpDeleteFile);
    putText(request, kOffFileName, name, kNameField);
    Reply reply;
    const int r = exchangeResult(request, reply);
    ZQDBG(ZQDBG_HEALTHLOG, "DeleteBlackboxFile: Result = %d\n", r);
    return r;
}

// Returns the handle word without looking at the result word. A null name is accepted and sent as
// an empty one.
int OpenBlackboxDir(const char* name)
{
    // Passing null for "%s" is undefined, and null is a valid argument here.
    ZQDBG(ZQDBG_HEALTHLOG, "OpenBlackboxDir: Name = \"%s\"\n", name ? name : "");
    Request request;
    InitializeBlackboxRequest(request, kGroupFiles, kOpOpenDir);
    putDirName(request, name);
    Reply reply;
    if (!ExecuteBlackboxRequest(request, reply))
        return -1;
    const int handle = static_cast<int32_t>(get32(reply.bytes, kOffDirHandle));
    ZQDBG(ZQDBG_HEALTHLOG, "OpenBlackboxDir: Handle = %08X\n", static_cast<unsigned>(handle));
    return handle;
}

// One call fetches one entry. -1 means a null entry pointer or a failed exchange and -3 that the
// reply held no entry; in both cases the caller's buffer is untouched. Otherwise kDirEntrySize
// bytes are copied and the processor's result is returned.
int ReadBlackboxDir(unsigned handle, void* entry)
{
    if (!entry)
        return invalid("ReadBlackboxDir");
    Request request;
    InitializeBlackboxRequest(request, kGroupFiles, kOpReadDir);
    put32(request.bytes, kOffDirHandle, handle);
    Reply reply;
    if (!ExecuteBlackboxRequest(request, reply))
        return -1;
    const int r = result(reply);
    // This word decides whether there is an entry, whatever the result word says.
    if (get32(reply.bytes, kOffReplyEntryValid) == 0)
        return -3;
    const unsigned char* e = reply.bytes + kOffReplyEntry;
    std::memcpy(entry, e, kDirEntrySize);
    // The name is printed by its length byte, not by a NUL. That byte can be as high as 255, so it
    // is limited to the space left in the entry.
    const int nameLength = std::min<int>(e[kOffEntryNameLength], kDirEntrySize - kOffEntryName);
    ZQDBG(ZQDBG_HEALTHLOG, "ReadBlackboxDir: ReturnCode = %d, Name = \"%.*s\"\n", r, nameLength,
          reinterpret_cast<const char*>(e + kOffEntryName));
    return r;
}

// 0 means that the exchange completed; the processor's result word is not examined.
int CloseBlackboxDir(unsigned handle)
{
    Request request;
    InitializeBlackboxRequest(request, kGroupFiles, kOpCloseDir);
    put32(request.bytes, kOffDirHandle, handle);
    Reply reply;
    return ExecuteBlackboxRequest(request, reply) ? 0 : -1;
}

// As with CloseBlackboxDir, 0 reports only a completed exchange. The name follows the directory
// rules of putDirName, so null is sent as an empty name.
int ChangeBlackboxDir(const char* name)
{
    Request request;
    InitializeBlackboxRequest(request, kGroupFiles, kOpChangeDir);
    putDirName(request, name);
    Reply reply;
    return ExecuteBlackboxRequest(request, reply) ? 0 : -1;
}

// A failed exchange and a non-zero result both give -1.
long GetBlackboxFileSize(const char* name)
{
    if (!name)
        return invalid("GetBlackboxFileSize");
    Request request;
    InitializeBlackboxRequest(request, kGroupFiles, kOpGetFileSize);
    putText(request, kOffFileName, name, kNameField);
    Reply reply;
    if (!ExecuteBlackboxRequest(request, reply) || result(reply) != 0)
        return -1;
    // Not converted through int32_t, unlike the handles, so with a 64-bit long a size of
    // 3000000000 stays positive.
    return static_cast<long>(get32(reply.bytes, kOffFileLength));
}

// Reports only whether the exchange completed, as CloseBlackboxDir does.
int RewindBlackboxDir(unsigned handle)
{
    Request request;
    InitializeBlackboxRequest(request, kGroupFiles, kOpRewindDir);
    put32(request.bytes, kOffDirHandle, handle);
    Reply reply;
    return ExecuteBlackboxRequest(request, reply) ? 0 : -1;
}
