/*
 * Builds the packets that create, write, read, finalize, delete and list objects named by
 * namespace and key, and runs a Redfish exchange that can pass its request and response through
 * such objects. The command classes lay fields into one request buffer, execute it and check the
 * reply before copying from it; objects larger than kBlobPiece are moved piece by piece. The
 * functions in Kel::BLOB wrap these classes: they check arguments, run a command on the caller's
 * channel, log failures and reduce the two statuses to one return code. Temporary objects of the
 * Redfish exchange get random names in "volatile" and are deleted at its end.
 */
#include "zqsrv/commands/blob.h"

#include "common/src/hostsettings.h"
#include "zqsrv/channel/chifwire.h"
#include "zqsrv/sysutil/debuglog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/random.h>
#include <thread>

using namespace chifwire;
using namespace chifwire::smif;

namespace {

const char* shown(const char* text)
{
    return text ? text : "";
}

bool empty(const char* text)
{
    return !text || !*text;
}

// Zeroes the whole field first and copies at most field - 1 characters, so the result always ends
// in NUL and no bytes of an earlier text remain. Longer text is cut silently: a 32-byte field
// keeps 31 characters, so two keys that differ only after the 31st name the same object. A null
// text leaves the field all zero, the same as an empty one.
void copyText(uint8_t* to, int field, const char* text)
{
    std::memset(to, 0, static_cast<size_t>(field));
    if (text)
        std::memcpy(to, text, strnlen(text, static_cast<size_t>(field - 1)));
}

constexpr const char* kVolatile = "volatile";

}  // namespace

namespace SMIF {
namespace CMD {

// ---- ID and HEADER ----

void BLOB::ID::Init(const char* n, const char* k)
{
    copyText(reinterpret_cast<uint8_t*>(ns), sizeof ns, n);
    copyText(reinterpret_cast<uint8_t*>(key), sizeof key, k);
}

// Everything not set here stays zero, since the array is cleared before the fields are filled.
// Create sends this header when its caller passes none.
BLOB::HEADER::HEADER()
{
    std::memset(words, 0, sizeof words);
    reinterpret_cast<uint8_t*>(words)[kOffHdrFormat] = 2;
    SetText(kOffHdrContentType, kHdrContentTypeField, "application/json");
    SetText(kOffHdrEncoding, kHdrEncodingField, "identity");
    SetText(kOffHdrEtag, kHdrEtagField, "00000000");
    SetText(kOffHdrCreator, kHdrCreatorField, "dadurevu");
    SetText(kOffHdrText, kHdrTextField, "none");
}

void BLOB::HEADER::SetText(int offset, int field, const char* text)
{
    copyText(reinterpret_cast<uint8_t*>(words) + offset, field, text);
}

// Bounds the scan by the field size, so a field that fills its space without a NUL is still read
// without running into the next one.
std::string BLOB::HEADER::Text(int offset, int field) const
{
    const char* p = reinterpret_cast<const char*>(words) + offset;
    return std::string(p, strnlen(p, static_cast<size_t>(field)));
}

std::string BLOB::HEADER::ETag() const
{
    return Text(kOffHdrEtag, kHdrEtagField);
}

// Needed for headers copied from a reply, whose text fields may arrive unterminated. A field that
// was full loses its last character.
void BLOB::HEADER::Terminate()
{
    uint8_t* b = reinterpret_cast<uint8_t*>(words);
    b[kOffHdrContentType + kHdrContentTypeField - 1] = 0;
    b[kOffHdrEncoding + kHdrEncodingField - 1] = 0;
    b[kOffHdrEtag + kHdrEtagField - 1] = 0;
    b[kOffHdrCreator + kHdrCreatorField - 1] = 0;
    b[kOffHdrText + kHdrTextField - 1] = 0;
}

// Both structs are copied byte for byte into and out of packets, so their sizes must equal the
// wire sizes. A new member or padding would shift what the other side reads.
static_assert(sizeof(BLOB::ID) == kBlobIdSize, "ID layout");
static_assert(sizeof(BLOB::HEADER) == kBlobHeaderSize, "HEADER layout");

// ---- BLOB ----

BLOB::BLOB(CHIF::Channel* ch)
    : FramedCommand(ch, kCmdBlob, static_cast<unsigned>(CHostSettings::number(HostKey::SmifBlobTimeout)), true)
{
}

// Starts each operation that works on a single object. Clearing comes first because the request
// buffer is reused, for example between the pieces of a long write, and fields of the previous
// operation would otherwise go out again. Optional fields must therefore be put after this call.
void BLOB::begin(uint8_t subop, const char* ns, const char* key)
{
    clearPayload();
    m_request[kOffBlobSubop] = subop;
    ID id;
    id.Init(ns, key);
    std::memcpy(m_request + kOffBlobId, &id, sizeof id);
}

void BLOB::putText(int offset, int field, const char* text)
{
    copyText(m_request + offset, field, text);
}

// Reports a bad argument in the same way as a failed exchange, through transactionStatus, without
// sending a packet. The channel's lastStatus is not touched.
bool BLOB::refuse()
{
    transactionStatus = EINVAL;
    return false;
}

bool BLOB::Create(const char* ns, const char* key, const HEADER* header, const char* ifNoneMatch)
{
    if (empty(ns) || empty(key))
        return refuse();
    begin(kBlobCreate, ns, key);
    // Lives until the copy below is done, so its address can stand in for a null header.
    const HEADER fallback;
    std::memcpy(m_request + kOffCreateHeader, header ? header : &fallback, sizeof(HEADER));
    putText(kOffCreateIfNoneMatch, kBlobTagField, ifNoneMatch);
    return ExecuteCommand(0);
}

// Writes one piece of at most kBlobPiece bytes; a longer one is refused because it would run past
// the data area of the request. The offset travels as 32 bits.
bool BLOB::Write(const char* ns, const char* key, unsigned long offset, const void* data, unsigned long length,
                 const char* ifMatch, const char* newETag)
{
    if (empty(ns) || empty(key) || !data || length > static_cast<unsigned long>(kBlobPiece))
        return refuse();
    begin(kBlobWrite, ns, key);
    putText(kOffWriteIfMatch, kBlobTagField, ifMatch);
    put32(m_request, kOffWriteOffset, static_cast<uint32_t>(offset));
    put32(m_request, kOffWriteLength, static_cast<uint32_t>(length));
    // A null newETag and an empty one differ on the wire: null sends a field of 0xFF bytes with a
    // final NUL, while an empty string sends all zeroes.
    if (newETag) {
        putText(kOffWriteNewEtag, kBlobTagField, newETag);
    } else {
        std::memset(m_request + kOffWriteNewEtag, 0xFF, kBlobTagField - 1);
        m_request[kOffWriteNewEtag + kBlobTagField - 1] = 0;
    }
    std::memcpy(m_request + kOffWriteData, data, length);
    return ExecuteCommand(0);
}

// Splits the data into pieces and sends each with the same ifMatch and newETag. A length of 2 *
// kBlobPiece + 10 makes three writes, at offsets 0, kBlobPiece and 2 * kBlobPiece, the last of 10
// bytes. It stops at the first failure, and the pieces before it have already been sent and
// accepted.
bool BLOB::Write(const char* ns, const char* key, const void* data, unsigned long length, const char* ifMatch,
                 const char* newETag)
{
    if (empty(ns) || empty(key) || !data)
        return refuse();
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (unsigned long offset = 0; offset < length;) {
        const unsigned long piece = std::min<unsigned long>(kBlobPiece, length - offset);
        if (!Write(ns, key, offset, bytes + offset, piece, ifMatch, newETag))
            return false;
        offset += piece;
    }
    // Nothing was sent for an empty write, so the statuses still hold their starting or previous
    // values. They are cleared here so that a caller who looks at them sees the success that is
    // returned.
    if (length == 0) {
        transactionStatus = 0;
        commandStatus = 0;
    }
    return true;
}

// At least one of header and length must be given, or the call is refused. Both outputs are
// written only after a successful reply, so on failure they keep the caller's values.
bool BLOB::GetInfo(const char* ns, const char* key, HEADER* header, unsigned long* length)
{
    if (empty(ns) || empty(key) || (!header && !length))
        return refuse();
    begin(kBlobGetInfo, ns, key);
    if (!ExecuteCommand(0))
        return false;
    if (length)
        *length = get32(m_reply, kOffInfoDataLength);
    if (header) {
        std::memcpy(header, m_reply + kOffInfoHeader, sizeof(HEADER));
        header->Terminate();
    }
    return true;
}

// Reads one piece. A longer request is cut to kBlobPiece rather than refused, so the caller must
// look at returned and ask again for the rest. Neither the buffer nor returned is changed on
// failure.
bool BLOB::Read(const char* ns, const char* key, unsigned long offset, void* buffer, unsigned long length,
                unsigned long* returned, const char* ifMatch)
{
    if (empty(ns) || empty(key) || !buffer || !returned)
        return refuse();
    const unsigned long asked = std::min<unsigned long>(length, kBlobPiece);
    begin(kBlobRead, ns, key);
    put32(m_request, kOffReadOffset, static_cast<uint32_t>(offset));
    put32(m_request, kOffReadLength, static_cast<uint32_t>(asked));
    putText(kOffReadIfMatch, kBlobTagField, ifMatch);
    if (!ExecuteCommand(0))
        return false;
    const unsigned long got = get32(m_reply, kOffReadReturned);
    // A reply claiming more than was asked would overrun the caller's buffer.
    if (got > asked) {
        transactionStatus = EPROTO;
        return false;
    }
    std::memcpy(buffer, m_reply + kOffReadData, got);
    *returned = got;
    return true;
}

// Asks for the object's length first, sizes the vector to it and fills it piece by piece. Each
// request asks for no more than the space left, and since the single-piece read rejects larger
// replies, the vector cannot be overrun. After a failure part way through, data keeps its full
// size with the tail unfilled, so callers must check the result before using it.
bool BLOB::Read(const char* ns, const char* key, std::vector<uint8_t>& data, HEADER* header, const char* ifMatch)
{
    unsigned long length = 0;
    if (!GetInfo(ns, key, header, &length))
        return false;
    if (length == 0) {
        data.clear();
        return true;
    }
    // The length comes from the reply, so it is bounded before it decides how much memory is
    // allocated.
    if (length > kBlobMaxObject)
        return refuse();
    data.resize(length);
    for (unsigned long offset = 0; offset < length;) {
        unsigned long got = 0;
        if (!Read(ns, key, offset, data.data() + offset, std::min<unsigned long>(kBlobPiece, length - offset), &got,
                  ifMatch))
            return false;
        // No progress would ask for the same piece for ever.
        if (got == 0) {
            transactionStatus = EPROTO;
            return false;
        }
        // Moves on by what actually arrived, not by what was asked, so short replies are continued
        // from the right place.
        offset += got;
    }
    return true;
}

bool BLOB::Delete(const char* ns, const char* key, const char* ifMatch)
{
    if (empty(ns) || empty(key))
        return refuse();
    begin(kBlobDelete, ns, key);
    putText(kOffDeleteIfMatch, kBlobTagField, ifMatch);
    return ExecuteCommand(0);
}

// Uses the same position for the ifMatch tag as Delete; the two requests differ only in their
// sub-operation byte.
bool BLOB::Finalize(const char* ns, const char* key, const char* ifMatch)
{
    if (empty(ns) || empty(key))
        return refuse();
    begin(kBlobFinalize, ns, key);
    putText(kOffDeleteIfMatch, kBlobTagField, ifMatch);
    return ExecuteCommand(0);
}

// Sends the request in one of two ways. With a requestKey the data must already lie in that object
// of "volatile", and request and length are ignored; without one the data goes inline and must
// hold 1 to kBlobPiece bytes. The responseKey is needed in both cases, because the reply itself
// tells whether the response came inline or was put under that key.
bool BLOB::Redfish(const char* responseKey, const void* request, unsigned long length, const char* requestKey)
{
    if (empty(responseKey) || (!requestKey && (!request || length == 0 || length > static_cast<unsigned long>(kBlobPiece))))
        return refuse();
    clearPayload();
    m_request[kOffBlobSubop] = kBlobRedfish;
    ID response;
    response.Init(kVolatile, responseKey);
    std::memcpy(m_request + kOffRfResponseId, &response, sizeof response);
    if (requestKey) {
        put32(m_request, kOffRfPlacement, 1);
        ID id;
        id.Init(kVolatile, requestKey);
        std::memcpy(m_request + kOffRfRequestId, &id, sizeof id);
    } else {
        put32(m_request, kOffRfPlacement, 0);
        put32(m_request, kOffRfRequestLength, static_cast<uint32_t>(length));
        std::memcpy(m_request + kOffRfRequest, request, length);
    }
    if (!ExecuteCommand(static_cast<int>(CHostSettings::number(HostKey::SmifRedfishTimeout))))
        return false;
    if (ReplyPlacement() == 0) {
        // The inline reply must lie inside the packet that came back.
        const uint32_t packetLength = get16(m_reply, kOffLength) & kLengthMask;
        const uint32_t n = ReplyLength();
        // The order of these tests matters: the packet is known to reach kOffRfReply before that
        // offset is subtracted, otherwise the unsigned difference would wrap to a huge value and
        // let any length pass.
        if (n > static_cast<uint32_t>(kRfInlineReplyMax) || packetLength < static_cast<uint32_t>(kOffRfReply)
            || n > packetLength - kOffRfReply) {
            // The exchange itself succeeded, so both statuses say 0 at this point. They are
            // overwritten so that callers looking at either the command or the channel see the
            // failure.
            transactionStatus = EPROTO;
            if (channel)
                channel->lastStatus = EPROTO;
            return false;
        }
    }
    return true;
}

// Zero means the response is inline, in ReplyData and ReplyLength. After a successful Redfish
// call, any other value is taken by Kel::BLOB::Redfish to mean that it waits in the response
// object.
uint32_t BLOB::ReplyPlacement() const
{
    return get32(m_reply, kOffRfReplyPlacement);
}

uint32_t BLOB::ReplyLength() const
{
    return get32(m_reply, kOffRfReplyLength);
}

// Points into this command's own reply buffer, so the bytes must be copied before the command is
// executed again or destroyed. The length is checked in Redfish, not here.
const uint8_t* BLOB::ReplyData() const
{
    return m_reply + kOffRfReply;
}

// ---- LegacyBLOB ----

LegacyBLOB::LegacyBLOB(CHIF::Channel* ch)
    : FramedCommand(ch, kCmdLegacyBlob, static_cast<unsigned>(CHostSettings::number(HostKey::SmifBlobTimeout)), true)
{
}

// Asks for one part of the listing, beginning at entry start. The result is false even for a good
// part that has more after it, because that is told by a nonzero commandStatus; callers must look
// at the statuses instead.
bool LegacyBLOB::List(const char* ns, uint32_t start)
{
    clearPayload();
    m_request[kOffBlobSubop] = kListSubop;
    m_request[kOffBlobSubop + 1] = 0;
    put16(m_request, kOffListValue, kListValue);
    copyText(m_request + kOffListNamespace, kListNamespaceField, ns);
    m_request[kOffListSlash] = '/';
    put32(m_request, kOffListStart, start);
    return ExecuteCommand(0);
}

uint32_t LegacyBLOB::Count() const
{
    return get32(m_reply, kOffListCount);
}

// The names of one part as a single text separated by '/'. The scan stops at the end of the reply
// buffer if no NUL is found.
std::string LegacyBLOB::Names() const
{
    const char* text = reinterpret_cast<const char*>(m_reply + kOffListNames);
    return std::string(text, strnlen(text, static_cast<size_t>(kReplyLength - kOffListNames)));
}

}  // namespace CMD
}  // namespace SMIF

// ---- Kel::BLOB ----

namespace Kel {
namespace BLOB {

// The transaction status is tested first because commandStatus is refreshed only by an exchange
// that succeeded and may be left from an earlier one. Command statuses are then mapped: 100 gives
// 1, 101 gives 6, 212 gives 12, and other values below 200 pass unchanged. Arguments refused by a
// command class also come out as kTransactionFailed, since refuse sets EINVAL as transaction
// status.
uint32_t GetRetCode(const SMIF::COMMAND& command)
{
    if (command.transactionStatus != 0)
        return kTransactionFailed;
    const uint32_t n = command.commandStatus;
    if (n == 100)
        return 1;
    if (n == 101)
        return 6;
    if (n >= 200)
        return n - 200;
    return n;
}

uint32_t Create(CHIF::Channel* channel, const char* ns, const char* key, const SMIF::CMD::BLOB::HEADER* header,
                const char* ifNoneMatch)
{
    if (!channel || empty(ns) || empty(key))
        return kBadArgument;
    ZQDBG(ZQDBG_DETAIL, "Kel::BLOB::Create: %s:%s (ifNoneMatch = \"%s\")\n", ns, key, shown(ifNoneMatch));
    SMIF::CMD::BLOB command(channel);
    if (!command.Create(ns, key, header, ifNoneMatch)) {
        ReportFailure("Kel::BLOB::Create", command);
        return GetRetCode(command);
    }
    return kSuccess;
}

uint32_t Write(CHIF::Channel* channel, const char* ns, const char* key, const void* data, unsigned long length,
               const char* ifMatch, const char* newETag)
{
    if (!channel || empty(ns) || empty(key) || !data)
        return kBadArgument;
    ZQDBG(ZQDBG_DETAIL, "Kel::BLOB::Write: %s:%s (ifMatch = \"%s\")\n", ns, key, shown(ifMatch));
    ZQDBG(ZQDBG_DETAIL, "Kel::BLOB::Write: pData = %p, dataLength = %ul, newETag = \"%s\"\n", data,
          static_cast<unsigned>(length), shown(newETag));
    SMIF::CMD::BLOB command(channel);
    if (!command.Write(ns, key, data, length, ifMatch, newETag)) {
        ReportFailure("Kel::BLOB::Write", command);
        return GetRetCode(command);
    }
    return kSuccess;
}

// Passing null for both header and length is not caught here but refused by the command, so it
// returns kTransactionFailed rather than kBadArgument.
uint32_t GetInfo(CHIF::Channel* channel, const char* ns, const char* key, SMIF::CMD::BLOB::HEADER* header,
                 unsigned long* length)
{
    if (!channel || empty(ns) || empty(key))
        return kBadArgument;
    ZQDBG(ZQDBG_DETAIL, "Kel::BLOB::GetInfo: %s:%s\n", ns, key);
    SMIF::CMD::BLOB command(channel);
    if (!command.GetInfo(ns, key, header, length)) {
        ReportFailure("Kel::BLOB::GetInfo", command);
        return GetRetCode(command);
    }
    if (header)
        ZQDBG(ZQDBG_DETAIL, "Kel::BLOB::GetInfo: ETag = \"%s\"\n", header->ETag().c_str());
    if (length)
        ZQDBG(ZQDBG_DETAIL, "Kel::BLOB::GetInfo: DataLength = %ul\n", static_cast<unsigned>(*length));
    return kSuccess;
}

uint32_t Read(CHIF::Channel* channel, const char* ns, const char* key, std::vector<uint8_t>& data,
              SMIF::CMD::BLOB::HEADER* header, const char* ifMatch)
{
    if (!channel || empty(ns) || empty(key))
        return kBadArgument;
    ZQDBG(ZQDBG_DETAIL, "Kel::BLOB::Read: %s:%s (ifMatch = \"%s\")\n", ns, key, shown(ifMatch));
    SMIF::CMD::BLOB command(channel);
    if (!command.Read(ns, key, data, header, ifMatch)) {
        ReportFailure("Kel::BLOB::Read", command);
        return GetRetCode(command);
    }
    ZQDBG(ZQDBG_DETAIL, "Kel::BLOB::Read: Read %lu bytes\n", static_cast<unsigned long>(data.size()));
    if (header)
        ZQDBG(ZQDBG_DETAIL, "Kel::BLOB::Read: ETag = \"%s\"\n", header->ETag().c_str());
    return kSuccess;
}

uint32_t Delete(CHIF::Channel* channel, const char* ns, const char* key, const char* ifMatch)
{
    if (!channel || empty(ns) || empty(key))
        return kBadArgument;
    ZQDBG(ZQDBG_DETAIL, "Kel::BLOB::Delete: %s:%s (ifMatch = \"%s\")\n", ns, key, shown(ifMatch));
    SMIF::CMD::BLOB command(channel);
    if (!command.Delete(ns, key, ifMatch)) {
        ReportFailure("Kel::BLOB::Delete", command);
        return GetRetCode(command);
    }
    return kSuccess;
}

uint32_t Finalize(CHIF::Channel* channel, const char* ns, const char* key, const char* ifMatch)
{
    if (!channel || empty(ns) || empty(key))
        return kBadArgument;
    ZQDBG(ZQDBG_DETAIL, "Kel::BLOB::Finalize: %s:%s (ifMatch = \"%s\")\n", ns, key, shown(ifMatch));
    SMIF::CMD::BLOB command(channel);
    if (!command.Finalize(ns, key, ifMatch)) {
        ReportFailure("Kel::BLOB::Finalize", command);
        return GetRetCode(command);
    }
    return kSuccess;
}

// Collects a listing that may span several parts, asking for each next one from the sum of the
// counts so far. One "wait" answer is tolerated for the whole listing, not one per part. On
// failure, names keeps what was gathered before it.
uint32_t List(CHIF::Channel* channel, const char* ns, std::vector<std::string>& names)
{
    names.clear();
    if (!channel || empty(ns))
        return kBadArgument;
    ZQDBG(ZQDBG_DETAIL, "Kel::BLOB::List: %s\n", ns);
    SMIF::CMD::LegacyBLOB command(channel);
    uint32_t start = 0;
    bool waitAllowed = true;
    for (;;) {
        command.List(ns, start);
        const bool answered = command.transactionStatus == 0;
        if (answered && (command.commandStatus == 0 || command.commandStatus == kBlobStatusMore)) {
            const std::string text = command.Names();
            size_t from = 0;
            // Splits on '/': "a/b" and "a/b/" both give a and b, as a trailing slash ends the loop
            // without adding an empty name.
            while (from < text.size()) {
                const size_t slash = text.find('/', from);
                if (slash == std::string::npos) {
                    names.push_back(text.substr(from));
                    break;
                }
                names.push_back(text.substr(from, slash - from));
                from = slash + 1;
            }
            if (command.commandStatus == 0)
                return kSuccess;
            // "More" without a name would ask for the same part for ever.
            if (command.Count() == 0) {
                // Turns the useless answer into a failed transaction, so the code after the loop
                // reports and returns it as one.
                command.transactionStatus = EPROTO;
                break;
            }
            start += command.Count();
            continue;
        }
        if (answered && command.commandStatus == kBlobStatusWait && waitAllowed) {
            waitAllowed = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(CHostSettings::number(HostKey::SmifBlobListWait)));
            continue;
        }
        break;
    }
    ReportFailure("Kel::BLOB::List", command);
    return GetRetCode(command);
}

void GetRandomName(char* buffer)
{
    // Keys name objects another client could guess and race for, so they come
    // from the system's random source; 234 is the largest multiple of 26 below
    // 256, so rejecting the rest keeps every letter equally likely.
    int filled = 0;
    while (filled < 31) {
        unsigned char bytes[64];
        const ssize_t n = getrandom(bytes, sizeof bytes, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t i = 0; i < n && filled < 31; ++i) {
            // For example, byte 233 gives 233 % 26 = 25, the letter Z, while 234 would start a
            // tenth, incomplete round of the alphabet and is dropped. About nine bytes in ten are
            // kept, so one round of 64 normally fills all 31 letters.
            if (bytes[i] < 234)
                buffer[filled++] = static_cast<char>('A' + bytes[i] % 26);
        }
    }
    while (filled < 31)
        buffer[filled++] = 'A';  // unreachable in practice: getrandom blocks rather than fails
    buffer[31] = 0;
}

// Sends a request of up to kBlobPiece bytes inline and puts a longer one into a temporary object
// first. The response is taken from the reply packet or read from the response object. Whatever
// the outcome, control reaches the cleanup at the end, so new steps must not return early once a
// key is in use.
uint32_t Redfish(CHIF::Channel* channel, const void* request, unsigned long length, std::vector<uint8_t>& reply,
                 bool repeatAfterReset)
{
    reply.clear();
    if (!channel || !request || length == 0)
        return kBadArgument;
    char responseKey[32];
    char requestKey[32];
    // These flags decide what is deleted at the end. The request object counts as held only once
    // Create has succeeded, which is also what guarantees that requestKey has been filled before
    // it is used there.
    bool holdResponse = true;
    bool holdRequest = false;
    GetRandomName(responseKey);
    uint32_t result = kSuccess;

    SMIF::CMD::BLOB command(channel);
    // Applies to the Redfish command alone. The Create, Write, Read and Delete calls below build
    // commands of their own, which keep their automatic reset.
    command.autoReset = repeatAfterReset;
    bool sent = false;
    if (length <= static_cast<unsigned long>(kBlobPiece)) {
        ZQDBG(ZQDBG_DETAIL, "Kel::BLOB::Redfish: Sending request to Kel\n");
        sent = command.Redfish(responseKey, request, length, nullptr);
    } else {
        GetRandomName(requestKey);
        ZQDBG(ZQDBG_DETAIL, "Kel::BLOB::Redfish: Creating request data BLOB: %s\n", requestKey);
        result = Create(channel, kVolatile, requestKey, nullptr, nullptr);
        if (result != kSuccess) {
            ZQDBG(ZQDBG_FAILURE, "Kel::BLOB::Redfish: Can't create request data BLOB\n");
        } else {
            holdRequest = true;
            result = Write(channel, kVolatile, requestKey, request, length, nullptr, nullptr);
            if (result != kSuccess) {
                ZQDBG(ZQDBG_FAILURE, "Kel::BLOB::Redfish: Can't write request data BLOB\n");
            } else {
                ZQDBG(ZQDBG_DETAIL, "Kel::BLOB::Redfish: Sending request to Kel\n");
                sent = command.Redfish(responseKey, nullptr, 0, requestKey);
            }
        }
    }

    if (result == kSuccess) {
        if (!sent) {
            ReportFailure("Kel::BLOB::Redfish", command);
            result = GetRetCode(command);
            // With a failed transaction no deletion of the response object is tried. After a mere
            // command error the exchange worked, and the deletion is still attempted.
            if (command.transactionStatus != 0)
                holdResponse = false;
        } else if (command.ReplyPlacement() == 0) {
            reply.assign(command.ReplyData(), command.ReplyData() + command.ReplyLength());
            holdResponse = false;
        } else {
            result = Read(channel, kVolatile, responseKey, reply, nullptr, nullptr);
            if (result != kSuccess) {
                ZQDBG(ZQDBG_FAILURE, "Kel::BLOB::Redfish: Can't read response data BLOB\n");
                reply.clear();
            }
        }
        if (result == kSuccess)
            ZQDBG(ZQDBG_DETAIL, "Kel::BLOB::Redfish: Received %lu byte response\n",
                  static_cast<unsigned long>(reply.size()));
    }

    // The deletions run over the same channel and overwrite its lastStatus. It is put back so that
    // the caller sees the status of the exchange, and a failed deletion is logged without changing
    // the result.
    const int lastStatus = channel->lastStatus;
    if (holdRequest && Delete(channel, kVolatile, requestKey, nullptr) != kSuccess)
        ZQDBG(ZQDBG_FAILURE, "Kel::BLOB::Redfish: Can't delete request data BLOB\n");
    if (holdResponse && Delete(channel, kVolatile, responseKey, nullptr) != kSuccess)
        ZQDBG(ZQDBG_FAILURE, "Kel::BLOB::Redfish: Can't delete response data BLOB\n");
    channel->lastStatus = lastStatus;
    return result;
}

}  // namespace BLOB
}  // namespace Kel
