/*
 * Frames SMIF commands and runs them over a CHIF channel, then builds on that the queries for
 * firmware version, generation, security state and pass string, and a file download. A command
 * object owns the exchange of one request and one reply: its fields are set, ExecuteCommand sends
 * it, and the accessors decode the reply, which has meaning only after success. Failures are kept
 * apart as transactionStatus for the transport and commandStatus for the processor's answer. The
 * functions in Kel take an optional channel and open a temporary one when it is null. Sequence
 * numbers and the cached generation are shared by the whole process.
 */
#include "zqsrv/commands/smif.h"

#include "common/src/hostsettings.h"
#include "zqsrv/channel/chifwire.h"
#include "zqsrv/channel/statusreply.h"
#include "zqsrv/sysutil/debuglog.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace chifwire;

namespace {

// Shared by all channels and atomic, so commands on different threads draw different values. The
// first number handed out is 1.
std::atomic<uint32_t> s_nextSequenceNumber{0};

// Reset-and-verify takes whole seconds; the setting is in milliseconds.
int resetLimitSeconds()
{
    // Rounds up so that a short limit does not become zero: 1500 ms gives 2 seconds and 1 ms gives
    // 1. A zero or negative setting also gives 1.
    const qint64 ms = CHostSettings::number(HostKey::SmifResetVerifyLimit);
    return ms <= 0 ? 1 : static_cast<int>((ms + 999) / 1000);
}

// These three errors are passed to the caller as they are; any other failure leads to a reset of
// the channel.
bool worthAReset(int status)
{
    return status != 0 && status != ENOEXEC && status != EACCES && status != ENODEV;
}

bool dateIsZero(const SMIF::DATE& d)
{
    return d.bytes[0] == 0 && d.bytes[1] == 0 && d.bytes[2] == 0 && d.bytes[3] == 0;
}

// The date sits in the last two bytes, low byte first: bit 0 is unused, then 5 bits of day, 4 of
// month and 6 of years since 1990. Bytes 0x62 0x79 form 0x7962, which gives day 17, month 5 and 30
// + 1990 = 2020. Nothing is range-checked, so an all-zero date comes out as day 0, month 0 of
// 1990.
void decodeDate(const SMIF::DATE& d, int* year, int* month, int* day)
{
    const unsigned word = static_cast<unsigned>(d.bytes[2] | (d.bytes[3] << 8));
    *day = static_cast<int>((word >> 1) & 0x1F);
    *month = static_cast<int>((word >> 6) & 0x0F);
    *year = static_cast<int>(((word >> 10) & 0x3F) + 1990);
}

// Runs `call` on a temporary channel of purpose 0 when none is given.
template <typename R, typename F>
R onChannel(CHIF::Channel* channel, F call)
{
    if (channel)
        return call(channel);
    ChifInitialize(nullptr);
    CHIF::Channel temporary(0);
    // Declared after the channel, so it is destroyed before it: the channel is closed first and
    // the layer terminated next, on each way out of the call. The result is built before that and
    // must not refer to the channel.
    struct Closer {
        CHIF::Channel& c;
        ~Closer()
        {
            c.Close();
            ChifTerminate();
        }
    } closer{temporary};
    return call(&temporary);
}

}  // namespace

// ---- CHIF::Channel ----

namespace CHIF {

Channel::Channel() = default;

Channel::Channel(CHANNELPURPOSE purpose)
{
    Create(purpose);
}

int Channel::Create(CHANNELPURPOSE purpose)
{
    lastStatus = ChifCreateSpecial(&handle, purpose);
    created = true;
    return lastStatus;
}

// Closes only a handle that Create obtained; one placed in the object from elsewhere belongs to
// its owner and gives EOPNOTSUPP. Closing without a handle succeeds, so a second call does no
// harm.
int Channel::Close()
{
    if (!handle) {
        lastStatus = 0;
        return 0;
    }
    if (!created) {
        lastStatus = EOPNOTSUPP;
        return lastStatus;
    }
    lastStatus = ChifClose(handle);
    handle = nullptr;
    created = false;
    return lastStatus;
}

// Skips numbers whose low 16 bits are 0 or 0xFFFF, as just those bits go into the packet. The two
// values are neighbours, so two more draws are enough: after 0xFFFE come 0xFFFF and 0x10000, both
// skipped, and then 0x10001.
uint32_t Channel::GetNextSequenceNumber()
{
    uint32_t n = s_nextSequenceNumber.fetch_add(1) + 1;
    for (int i = 0; i < 2 && ((n & 0xFFFF) == 0xFFFF || (n & 0xFFFF) == 0); ++i)
        n = s_nextSequenceNumber.fetch_add(1) + 1;
    return n;
}

void Channel::UpdateSequenceNumber(void* packet)
{
    put16(packet, kOffSequence, static_cast<uint16_t>(GetNextSequenceNumber() & 0xFFFF));
}

}  // namespace CHIF

// ---- SMIF::COMMAND ----

namespace SMIF {

// Keeps pointers to the caller's buffers, which must outlive the command. The length written into
// the header is later read back by requestLength, so clearPayload depends on it.
void COMMAND::init(CHIF::Channel* ch, uint8_t* requestBuffer, int length, uint16_t command, uint8_t* replyBuffer,
                   int replyLength, unsigned timeout, bool reset)
{
    channel = ch;
    request = requestBuffer;
    reply = replyBuffer;
    replyBufferLength = replyLength;
    std::memset(request, 0, static_cast<size_t>(length));
    std::memset(reply, 0, static_cast<size_t>(replyLength));
    put16(request, kOffLength, static_cast<uint16_t>(length));
    put16(request, kOffSequence, 0);
    put16(request, kOffCommand, command);
    request[kOffService] = kServiceSmif;
    request[kOffFlags] = 0;
    // Nonzero from the start, so that a command which was never executed does not read as
    // successful.
    transactionStatus = 84;
    commandStatus = 0;
    checkResponse = true;
    autoReset = reset;
    defaultTimeout = timeout;
}

int COMMAND::requestLength() const
{
    return get16(request, kOffLength) & kLengthMask;
}

// Leaves the header alone and wipes the rest up to the length stored in it, so one command object
// can be filled and sent repeatedly.
void COMMAND::clearPayload()
{
    std::memset(request + kOffPayload, 0, static_cast<size_t>(requestLength() - kOffPayload));
}

void COMMAND::CheckResponseForError()
{
    if (checkResponse)
        commandStatus = get32(reply, kOffCommandStatus);
}

bool COMMAND::ExecuteCommand(int timeout)
{
    return ExecuteCommand(channel, timeout);
}

// Sends the request and, when the failure merits it and autoReset is set, resets the channel and
// sends once more. The result is true only if both the transaction and the command status are
// zero. After a failed exchange commandStatus keeps its earlier value, so transactionStatus must
// be looked at first.
bool COMMAND::ExecuteCommand(CHIF::Channel* ch, int timeout)
{
    if (!ch || !request || !reply || replyBufferLength < kHeaderSize || timeout < 0) {
        transactionStatus = EINVAL;
        return false;
    }
    if (!ch->handle) {
        transactionStatus = EILSEQ;
        return false;
    }
    if (timeout == 0)
        timeout = static_cast<int>(defaultTimeout);
    CHIF::Channel::UpdateSequenceNumber(request);
    int result = ChifPacketExchangeSpecifyTimeout(ch->handle, request, reply, replyBufferLength, timeout);
    ch->lastStatus = result;
    if (worthAReset(result) && autoReset) {
        const int reset = ChifResetAndVerify(ch->handle, resetLimitSeconds());
        // If the reset fails, the channel records the reset's error while transactionStatus below
        // still gets the error of the exchange.
        ch->lastStatus = reset;
        if (reset == 0) {
            // The repeat is a new packet and gets a new sequence number. It waits for the
            // command's default timeout, not for the one passed in.
            CHIF::Channel::UpdateSequenceNumber(request);
            result = ChifPacketExchangeSpecifyTimeout(ch->handle, request, reply, replyBufferLength,
                                                      static_cast<int>(defaultTimeout));
            ch->lastStatus = result;
        }
    }
    transactionStatus = result;
    if (result == 0) {
        commandStatus = 0;
        CheckResponseForError();
    }
    return transactionStatus == 0 && commandStatus == 0;
}

// Does the reset that ExecuteCommand would do, but leaves the repeat to the caller; true means the
// channel is ready for it. After a successful reset lastStatus is set back to the original error,
// so the reason for the failure is not lost.
bool ResetAfterFailedExchange(CHIF::Channel* ch, int status)
{
    if (!ch || !ch->handle || !worthAReset(status))
        return false;
    const int reset = ChifResetAndVerify(ch->handle, resetLimitSeconds());
    ch->lastStatus = reset == 0 ? status : reset;
    return reset == 0;
}

namespace CMD {

GetStatus::GetStatus(CHIF::Channel* ch) : FramedCommand(ch, kCmdGetStatus, 0, true)
{
}

int GetStatus::GetGeneration() const
{
    return zqsrv::DecodeStatusGeneration(m_reply[kOffStatusKind], m_reply[kOffStatusGeneration]);
}

int GetStatus::Major() const
{
    return m_reply[kOffStatusMajor];
}

int GetStatus::Minor() const
{
    return m_reply[kOffStatusMinor];
}

DATE GetStatus::Date() const
{
    DATE d;
    std::memcpy(d.bytes, m_reply + kOffStatusDate, sizeof d.bytes);
    return d;
}

int GetStatus::SecurityByte() const
{
    return m_reply[kOffStatusSecurityState];
}

// Gives, for example, "Kel 5 version 2.07 (05/17/2020)". The part in brackets is left out when all
// four date bytes are zero.
std::string GetStatus::GetFirmwareVersionString() const
{
    const DATE d = Date();
    std::string suffix;
    if (!dateIsZero(d)) {
        int year, month, day;
        decodeDate(d, &year, &month, &day);
        char date[32];
        std::snprintf(date, sizeof date, "%02d/%02d/%04d", month, day, year);
        suffix = std::string(" (") + date + ")";
    }
    char text[96];
    std::snprintf(text, sizeof text, "Kel %d version %d.%02d%s", GetGeneration(), Major(), Minor(), suffix.c_str());
    return text;
}

GetOEM::GetOEM(CHIF::Channel* ch) : FramedCommand(ch, smif::kCmdGetOem, 0, false)
{
}

// The name is cut to one byte less than its field, and the cleared payload supplies the NUL after
// it. The payload is rebuilt in full, so the same object serves for each piece of a file.
void GetOEM::SetRepoRead(uint32_t offset, const char* name)
{
    clearPayload();
    put32(m_request, smif::kOffOemSubop, smif::kOemSubopRepoRead);
    put32(m_request, smif::kOffOemOffset, offset);
    if (name) {
        const size_t n = strnlen(name, smif::kOemNameField - 1);
        std::memcpy(m_request + smif::kOffOemName, name, n);
    }
}

uint32_t GetOEM::DataLength() const
{
    return get32(m_reply, smif::kOffOemDataLength);
}

const uint8_t* GetOEM::Data() const
{
    return m_reply + smif::kOffOemData;
}

LegacyFlash::LegacyFlash(CHIF::Channel* ch) : FramedCommand(ch, smif::kCmdLegacyFlash, 0, true)
{
}

void LegacyFlash::SetSubOperation(uint32_t op)
{
    clearPayload();
    put32(m_request, smif::kOffFlashSubop, op);
}

std::string LegacyFlash::PassString() const
{
    const char* text = reinterpret_cast<const char*>(m_reply + smif::kOffFlashPassString);
    return std::string(text, strnlen(text, kReplyLength - smif::kOffFlashPassString));
}

GetTobbleInfo::GetTobbleInfo(CHIF::Channel* ch) : FramedCommand(ch, smif::kCmdGetTobbleInfo, 0, true)
{
}

}  // namespace CMD
}  // namespace SMIF

// ---- Kel ----

namespace Kel {

int s_Generation = 0;

// A failure with both statuses zero is logged as a transaction failure, since there is no command
// status to show.
int ReportFailure(const char* what, const SMIF::COMMAND& command)
{
    const bool transaction = command.transactionStatus != 0 || command.commandStatus == 0;
    ZQDBG(ZQDBG_FAILURE, "%s: %s failed (%lu)\n", what, transaction ? "Transaction" : "Command",
          transaction ? static_cast<unsigned long>(static_cast<unsigned>(command.transactionStatus))
                      : static_cast<unsigned long>(command.commandStatus));
    return 0;
}

// Each output may be null and is written only on success. This overload also fills the generation
// cache, once, with the first nonzero value; the other overload does not touch it.
bool GetFirmwareVersion(CHIF::Channel* channel, int* major, int* minor, int* generation, SMIF::DATE* date)
{
    return onChannel<bool>(channel, [&](CHIF::Channel* ch) {
        SMIF::CMD::GetStatus command(ch);
        if (!command.ExecuteCommand(0)) {
            ReportFailure("Kel::GetFirmwareVersion", command);
            return false;
        }
        const int decoded = command.GetGeneration();
        if (major)
            *major = command.Major();
        if (minor)
            *minor = command.Minor();
        if (generation)
            *generation = decoded;
        if (date)
            *date = command.Date();
        if (s_Generation == 0)
            s_Generation = decoded;
        return true;
    });
}

bool GetFirmwareVersion(CHIF::Channel* channel, zqsrv::FwVersion* out)
{
    return onChannel<bool>(channel, [&](CHIF::Channel* ch) {
        SMIF::CMD::GetStatus command(ch);
        if (!command.ExecuteCommand(0)) {
            ReportFailure("Kel::GetFirmwareVersion", command);
            return false;
        }
        if (out) {
            out->generation = command.GetGeneration();
            out->major = command.Major();
            out->minor = command.Minor();
            decodeDate(command.Date(), &out->year, &out->month, &out->day);
        }
        return true;
    });
}

// Packs generation, major and minor from the top byte down and leaves the lowest byte zero:
// generation 5, version 2.07 gives 0x05020700. Zero means the query failed, which is not logged
// here.
uint32_t GetPackedFirmwareVersion(CHIF::Channel* channel)
{
    return onChannel<uint32_t>(channel, [&](CHIF::Channel* ch) -> uint32_t {
        SMIF::CMD::GetStatus command(ch);
        if (!command.ExecuteCommand(0))
            return 0;
        return (static_cast<uint32_t>(command.GetGeneration() & 0xFF) << 24)
            | (static_cast<uint32_t>(command.Major() & 0xFF) << 16) | (static_cast<uint32_t>(command.Minor() & 0xFF) << 8);
    });
}

// Once a generation is cached it is returned without using the channel, whichever channel is
// passed. A result of 0 means unknown and is not cached, so the next call asks again.
int GetGeneration(CHIF::Channel* channel)
{
    if (s_Generation != 0)
        return s_Generation;
    int generation = 0;
    if (!GetFirmwareVersion(channel, nullptr, nullptr, &generation, nullptr))
        return 0;
    return generation;
}

int GetSecurityState(CHIF::Channel* channel)
{
    return onChannel<int>(channel, [&](CHIF::Channel* ch) {
        SMIF::CMD::GetStatus command(ch);
        if (!command.ExecuteCommand(0)) {
            ReportFailure("Kel::GetSecurityState", command);
            return 0;
        }
        // Below generation 5 the reply's byte is not consulted and 3 is reported. A failed query
        // gives 0.
        return command.GetGeneration() < 5 ? 3 : command.SecurityByte();
    });
}

std::string GetFirmwareVersionString(CHIF::Channel* channel)
{
    return onChannel<std::string>(channel, [&](CHIF::Channel* ch) {
        SMIF::CMD::GetStatus command(ch);
        if (!command.ExecuteCommand(0)) {
            ReportFailure("Kel::GetFirmwareVersionString", command);
            return std::string();
        }
        return command.GetFirmwareVersionString();
    });
}

std::string GetPassString(CHIF::Channel* channel)
{
    return onChannel<std::string>(channel, [&](CHIF::Channel* ch) {
        SMIF::CMD::LegacyFlash command(ch);
        command.SetSubOperation(smif::kFlashSubopPassString);
        if (!command.ExecuteCommand(0)) {
            ReportFailure("Kel::GetPassString", command);
            return std::string();
        }
        return command.PassString();
    });
}

namespace {

// A repository name is a plain file name: no folder part, no way upwards.
bool acceptableRepoName(const char* name)
{
    if (!name)
        return true;  // sent as empty
    return std::strchr(name, '/') == nullptr && std::strstr(name, "..") == nullptr;
}

// Returns true on failure and false on success, the reverse of the version queries above. It
// fetches the file piece by piece, using the bytes received so far as the next offset. A failure
// may leave a partly written destination behind.
bool repoRead(CHIF::Channel* ch, const char* name, const char* destination)
{
    if (!acceptableRepoName(name)) {
        ZQDBG(ZQDBG_FAILURE, "Kel::GetFileFromRepo: Refusing the file name\n");
        return true;
    }
    if (!destination || !*destination) {
        ZQDBG(ZQDBG_FAILURE, "Kel::GetFileFromRepo: No destination\n");
        return true;
    }
    SMIF::CMD::GetOEM command(ch);
    uint64_t total = 0;
    qint64 emptyRetries = CHostSettings::number(HostKey::SmifRepoEmptyRetries);
    FILE* file = nullptr;
    // Common way out after the transfer has begun: a request with offset 0 and an empty name
    // resets it on the other side, then the file is closed if it is open.
    auto fail = [&]() {
        SMIF::CMD::GetOEM reset(ch);
        reset.SetRepoRead(0, "");
        if (!reset.ExecuteCommand(0))
            ZQDBG(ZQDBG_FAILURE, "Kel::GetFileFromRepo: Reseting the file transfer request failed\n");
        if (file)
            std::fclose(file);
        return true;
    };
    for (;;) {
        command.SetRepoRead(static_cast<uint32_t>(total), name ? name : "");
        if (!command.ExecuteCommand(0)) {
            ReportFailure("Kel::GetFileFromRepo", command);
            return fail();
        }
        const uint32_t length = command.DataLength();
        // Checked before the data is touched, because the length comes from the reply and would
        // otherwise let the write run past the reply buffer.
        if (length > static_cast<uint32_t>(smif::kOemPiece)) {
            ZQDBG(ZQDBG_FAILURE, "Kel::GetFileFromRepo: Reply claims %u bytes\n", length);
            return fail();
        }
        // Opened only after a first good reply, so a transfer that fails at once does not truncate
        // an existing file. An empty file still produces an empty destination.
        if (!file) {
            file = std::fopen(destination, "wb");
            if (!file) {
                ZQDBG(ZQDBG_FAILURE, "Kel::GetFileFromRepo: Cannot create the destination file\n");
                return fail();
            }
        }
        if (length > 0 && std::fwrite(command.Data(), 1, length, file) != length) {
            ZQDBG(ZQDBG_FAILURE, "Kel::GetFileFromRepo: Write to the destination file failed\n");
            return fail();
        }
        total += length;
        // An empty first reply may be a transfer not ready yet: it is asked
        // again a few times before the file counts as empty.
        if (total == 0 && emptyRetries > 0) {
            --emptyRetries;
            std::this_thread::sleep_for(std::chrono::milliseconds(CHostSettings::number(HostKey::SmifRepoEmptyPause)));
            continue;
        }
        // A short reply ends the file; the offset field is 32 bits, so a file
        // cannot run past it.
        if (length != static_cast<uint32_t>(smif::kOemPiece))
            break;
        if (total + smif::kOemPiece > 0xFFFFFFFFull) {
            ZQDBG(ZQDBG_FAILURE, "Kel::GetFileFromRepo: File exceeds the transfer offset\n");
            return fail();
        }
    }
    // Buffered data may be written out only here, so a full disk can show up as late as this. The
    // pointer is cleared because the stream is gone even when closing fails, and fail would close
    // it again.
    if (std::fclose(file) != 0) {
        file = nullptr;
        ZQDBG(ZQDBG_FAILURE, "Kel::GetFileFromRepo: Closing the destination file failed\n");
        return fail();
    }
    return false;
}

}  // namespace

bool GetFileFromRepo(CHIF::Channel* channel, const char* name, const char* destination)
{
    return onChannel<bool>(channel, [&](CHIF::Channel* ch) { return repoRead(ch, name, destination); });
}

}  // namespace Kel
