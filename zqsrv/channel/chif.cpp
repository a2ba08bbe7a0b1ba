/*
 * Sends request packets to a VdxCi device and matches the replies, through channel handles that
 * can open, secure and replace their device node on demand. Creating a channel only allocates and
 * lists it; the first reset, exchange, send, receive or key query runs prepareChannel, which opens
 * a node, drains it, negotiates encryption, authenticates and calls the init callback. An exchange
 * then runs coreExchange, built on sendPacket and recvPacket, which encrypt and decrypt through
 * staging buffers on a secured channel. Channels sit in one linked list under a global lock, and
 * each has its own lock held during preparation and normal traffic. ChifInitialize must come
 * before other use, and the last ChifTerminate closes the channels still listed.
 */
#include "zqsrv/channel/chif.h"

#include "common/src/hostsettings.h"
#include "common/src/stopquery.h"
#include "zqsrv/channel/chif_internal.h"
#include "zqsrv/channel/chifwire.h"
#include "zqsrv/security/chifsec.h"
#include "zqsrv/sysutil/debuglog.h"
#include "zqsrv/sysutil/helpers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

using chifwire::get16;
using chifwire::get32;

namespace {

// The module counts as initialized while this is above zero. It is atomic so that initialized()
// can read it without taking s_InitMutex.
std::atomic<int> s_ChifInitCount{0};
std::mutex s_InitMutex;  // serialises the first ChifInitialize and the last ChifTerminate
// Guards the list links. Threads take a channel's own lock first and this one second;
// releaseIdleNodes goes the other way round and therefore only tries the channel locks, since
// waiting there could deadlock.
std::recursive_mutex s_ChannelListCritSec;
CHANNEL* s_pFirstChannel = nullptr;
int s_DefaultRecvTimeout = 0;  // 0 = the host setting (15,000 ms unless moved)

// Queue depth and packet size for each direction, passed on to VdxCiCreate, and whether the
// channel should be encrypted.
struct PurposeInfo {
    size_t sendDepth, sendSize, recvDepth, recvSize;
    bool secured;
};

// Maps a channel purpose to its queue shape. Purpose 5, for example, gets a receive depth of 4
// with 4096-byte packets and security, while purpose 3 gets the same depth with 1024 bytes and
// none. An unlisted purpose takes the sizes of purpose 0 but stays unsecured.
PurposeInfo purposeInfo(int purpose)
{
    switch (purpose) {
    case 0:
    case 1:
    case 4:
        return {2, 4096, 2, 4096, true};
    case 5:
        return {2, 4096, 4, 4096, true};
    case 2:
    case 6:
    case 7:
        return {2, 1024, 2, 1024, false};
    case 3:
        return {2, 1024, 4, 1024, false};
    default:
        return {2, 4096, 2, 4096, false};
    }
}

qint64 setting(HostKey key)
{
    return CHostSettings::number(key);
}

// Uses the steady clock, so a change of the system time can neither stretch nor cut short a
// running wait.
qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool initialized()
{
    return s_ChifInitCount.load() > 0;
}

// A value set through ChifSetDefaultRecvTimeout wins, then a positive host setting, then 15,000
// ms.
int defaultRecvTimeout()
{
    if (s_DefaultRecvTimeout > 0)
        return s_DefaultRecvTimeout;
    const qint64 v = setting(HostKey::ChifDefaultRecvTimeout);
    return v > 0 ? static_cast<int>(v) : 15000;
}

// A handle is valid when it is a listed channel carrying the magic; looking it
// up in the list first keeps a stale handle from being read at all.
bool validHandle(HCHANNEL h)
{
    if (!h)
        return false;
    // The lock is given up on return, so the answer describes that moment only. Callers must keep
    // other threads from closing the channel until their own operation has ended.
    std::lock_guard<std::recursive_mutex> guard(s_ChannelListCritSec);
    for (CHANNEL* c = s_pFirstChannel; c; c = c->next) {
        if (c == h)
            return c->magic == kChannelMagic;
    }
    return false;
}

// The checks a handle operation opens with, each failure traced under the
// operation's name: 0, or the status to return.
int checkHandle(const char* operation, HCHANNEL h, bool needsModule)
{
    // ChifClose passes false for needsModule: ChifTerminate closes the remaining channels after
    // the count has already dropped to zero, and this check would refuse them.
    if (needsModule && !initialized()) {
        ZQDBG(ZQDBG_FAILURE, "%s: CHIF module is not initialized\n", operation);
        return EILSEQ;
    }
    if (!h) {
        ZQDBG(ZQDBG_FAILURE, "%s: Invalid parameter: hChannel == NULL\n", operation);
        return EINVAL;
    }
    if (!validHandle(h)) {
        ZQDBG(ZQDBG_FAILURE, "%s: Invalid HCHANNEL: %p\n", operation, static_cast<void*>(h));
        return EINVAL;
    }
    return 0;
}

// Closes a node that may no longer be the channel's current one. The channel's fields are cleared
// only when they still refer to this node, so closing a replaced node leaves its successor in
// place.
void closeDevice(CHANNEL* ch, PVDXCI device)
{
    if (!device)
        return;
    ZQDBG(ZQDBG_PROGRESS, "CloseChannel: Closing VdxCi channel %p (%d)\n", static_cast<void*>(device),
          VdxCiGetChannelNumber(device, nullptr));
    VdxCiClose(device);
    if (ch->device == device) {
        ch->device = nullptr;
        ch->channelNumber = -1;
    }
}

// Opens a device node for the channel, retrying while nodes are busy.
int createDevice(CHANNEL* ch)
{
    // Up to five counted attempts, with a pause after each failed one except the last. On success
    // the node and its number are stored in the channel; on failure the number is -1 and the
    // device pointer is left as the caller set it.
    unsigned status = VDXCI_SUCCESS;
    bool gaveBack = false;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        PVDXCI device = nullptr;
        status = VdxCiCreate(nullptr, &device, ch->sendDepth, ch->sendSize, ch->recvDepth, ch->recvSize,
                             ch->priority);
        // Every node taken: this process's own idle channels may be the ones
        // keeping it from a node, while other processes hold the rest.
        if (status == VDXCI_NO_CHANNEL && !gaveBack) {
            // Idle nodes are given back once per call at most. If that freed something, the
            // attempt is not counted and the next try follows without a pause, so VdxCiCreate runs
            // at most six times.
            gaveBack = true;
            const int released = zqsrv::chif::releaseIdleNodes();
            if (released > 0) {
                ZQDBG(ZQDBG_WARNING, "CreateChannel: Gave back %d idle node(s)\n", released);
                --attempt;
                continue;
            }
        }
        if (status == VDXCI_SUCCESS) {
            ch->device = device;
            ch->channelNumber = VdxCiGetChannelNumber(device, nullptr);
            ZQDBG(ZQDBG_PROGRESS, "CreateChannel: Created VdxCi channel %p (%d)\n", static_cast<void*>(device),
                  ch->channelNumber);
            break;
        }
        ch->channelNumber = -1;
        // A missing device or denied access is not expected to pass with waiting, so these two end
        // the loop at once.
        if (status == VDXCI_NO_DEVICES || status == VDXCI_ACCESS_DENIED)
            break;
        if (attempt < 5) {
            ZQDBG(ZQDBG_WARNING, "CreateChannel: Retrying VdxCiCreate\n");
            SleepMs(setting(HostKey::ChifOpenRetryPause));
        }
    }
    if (status != VDXCI_SUCCESS)
        ZQDBG(ZQDBG_FAILURE, "CreateChannel: VdxCiCreate failed (CiStatus=%d)\n", static_cast<int>(status));
    return CiStatusToSystemErrorCode(ch, status);
}

// Throws away up to eight packets waiting on a newly opened node, stopping at the first empty or
// failed read. Left in place, they would use up the three receives coreExchange allows for finding
// its own reply.
void drainRecvQueue(CHANNEL* ch)
{
    int drained = 0;
    for (int i = 0; i < 8 && ch->device; ++i) {
        unsigned char buffer[8];
        unsigned status = VDXCI_SUCCESS;
        const size_t n = VdxCiRecv(ch->device, buffer, sizeof buffer, &status, nullptr);
        if (status != VDXCI_SUCCESS || n == 0)
            break;
        ++drained;
    }
    if (drained > 0)
        ZQDBG(ZQDBG_WARNING, "DrainRecvQueue: Drained %d packet(s)\n", drained);
}

// Opens (or replaces) the channel's node and runs security and the callback.
int prepareChannel(CHANNEL* ch)
{
    // Runs with the channel lock held by the caller. It returns 0 with an open node and needsReset
    // cleared; when a later step fails, the new node is closed again, so the next use starts from
    // the beginning.
    int status;
    if (ch->device) {
        // The old node stays open while the new one is created. Clearing the pointer first matters
        // twice: createDevice can store the new node, and releaseIdleNodes does not mistake the
        // old one for an idle node and close it a second time.
        PVDXCI old = ch->device;
        ch->device = nullptr;
        ch->channelNumber = -1;
        ZQDBG(ZQDBG_PROGRESS, "CreateOrResetChannel: Will close VdxCi channel %p\n", static_cast<void*>(old));
        SleepMs(setting(HostKey::ChifNodeChangePause));
        status = createDevice(ch);
        ZQDBG(ZQDBG_PROGRESS, "CreateOrResetChannel: Closing VdxCi channel %p\n", static_cast<void*>(old));
        closeDevice(ch, old);
        // Closing the old node may have freed the very one that was lacking, so a failed creation
        // gets a second full round.
        if (status != 0)
            status = createDevice(ch);
    } else {
        status = createDevice(ch);
    }
    // A reported success without a device is turned into EPIPE, so the steps below can rely on an
    // open node.
    if (status != 0 || !ch->device)
        return status != 0 ? status : EPIPE;

    SleepMs(setting(HostKey::ChifNodeChangePause));
    drainRecvQueue(ch);

    // From here until it is cleared, exchanges on this channel go straight to the node.
    // Negotiation and the init callback can thus send packets without starting another preparation
    // from inside this one.
    ch->preparing = true;
    int failure = 0;
    if (ch->secured) {
        // Zero means no security support: the channel goes on in plain form, and stays so on later
        // resets because this file sets secured only at creation. A negative answer fails the
        // preparation instead of falling back to plain traffic.
        const int supported = ChifIsSecuritySupported();
        if (supported == 0) {
            ZQDBG(ZQDBG_DETAIL, "PrepareChannel: Encryption is not supported\n");
            ch->secured = false;
        } else if (supported < 0) {
            failure = EILSEQ;
        }
    }
    if (!failure && ch->secured) {
        ZQDBG(ZQDBG_DETAIL, "PrepareChannel: NegotiateEncryption for CHANNEL %p (%d)\n", static_cast<void*>(ch),
              ch->channelNumber);
        // While this is set, sendPacket and recvPacket bypass encryption, which the negotiation
        // needs because its keys are not agreed yet.
        ch->negotiationPending = true;
        const int st = ChifSec_NegotiateEncryption(ch);
        if (st == 0) {
            ZQDBG(ZQDBG_DETAIL, "PrepareChannel: Encryption enabled for CHANNEL %p (%d)\n", static_cast<void*>(ch),
                  ch->channelNumber);
            ch->negotiationPending = false;
        } else if (st == EOPNOTSUPP) {
            // EOPNOTSUPP is not a failure here: the channel drops to plain traffic and the
            // authentication step below is skipped.
            ZQDBG(ZQDBG_DETAIL, "PrepareChannel: Encryption not required for CHANNEL %p (%d)\n",
                  static_cast<void*>(ch), ch->channelNumber);
            ch->secured = false;
            ch->negotiationPending = false;
        } else {
            ZQDBG(ZQDBG_FAILURE, "PrepareChannel: NegotiateEncryption failed for CHANNEL %p (%d)\n",
                  static_cast<void*>(ch), ch->channelNumber);
            failure = st;
        }
    }
    if (!failure && ch->secured) {
        ZQDBG(ZQDBG_DETAIL, "PrepareChannel: Authenticating CHANNEL %p (%d)\n", static_cast<void*>(ch),
              ch->channelNumber);
        // Comes after the negotiation, with negotiationPending already cleared, so its traffic can
        // be encrypted. Here EOPNOTSUPP also counts as success, but unlike in the negotiation the
        // channel remains secured.
        const int st = ChifSec_Authenticate(ch);
        if (st == 0) {
            ZQDBG(ZQDBG_DETAIL, "PrepareChannel: Authentication successful for CHANNEL %p (%d)\n",
                  static_cast<void*>(ch), ch->channelNumber);
        } else if (st == EOPNOTSUPP) {
            ZQDBG(ZQDBG_DETAIL, "PrepareChannel: Authentication not required for CHANNEL %p (%d)\n",
                  static_cast<void*>(ch), ch->channelNumber);
        } else {
            ZQDBG(ZQDBG_FAILURE, "PrepareChannel: Authentication failed for CHANNEL %p (%d)\n",
                  static_cast<void*>(ch), ch->channelNumber);
            failure = st;
        }
    }
    // The callback comes last so that it meets a channel in its final state, encrypted or plain. A
    // nonzero result rejects the whole preparation.
    if (!failure && ch->initCallback) {
        ZQDBG(ZQDBG_DETAIL, "PrepareChannel: Invoking InitCallback for CHANNEL %p (%d)\n", static_cast<void*>(ch),
              ch->channelNumber);
        const int st = ch->initCallback(ch, ch->initUserData);
        if (st != 0) {
            ZQDBG(ZQDBG_FAILURE, "PrepareChannel: InitCallback failed for CHANNEL %p (%d)\n",
                  static_cast<void*>(ch), ch->channelNumber);
            failure = st;
        }
    }
    // Cleared on success and failure alike; left set, it would make later calls skip the locking
    // and the automatic preparation.
    ch->preparing = false;
    if (!failure) {
        ch->needsReset = false;
        return 0;
    }
    closeDevice(ch, ch->device);
    // Apart from EACCES, failures after the node was opened are merged into EPIPE. If the callback
    // returns ENODEV, for example, the caller sees EPIPE and ChifResetAndVerify tries again, while
    // an ENODEV from createDevice is passed on above and ends its rounds.
    return failure == EACCES ? EACCES : EPIPE;
}

int sendPacket(CHANNEL* ch, const void* packet)
{
    if (!ch->device)
        return EPIPE;
    // The length comes from the packet's own header, with the bits outside the mask removed. No
    // buffer size is passed in, so the caller must own at least that many bytes.
    int length = get16(packet, chifwire::kOffLength) & chifwire::kLengthMask;
    if (length < chifwire::kMinPacket || length > chifwire::kMaxPacket) {
        ZQDBG(ZQDBG_FAILURE, "SendPacket: Invalid packet size\n");
        return EINVAL;
    }
    const void* out = packet;
    // Some packets go out in plain form even on a secured channel, as ChifSec_ShouldEncryptPacket
    // decides. An encrypted one is built in sendStaging, which leaves the caller's packet
    // untouched and may change the length to send.
    if (ch->secured && !ch->negotiationPending && ChifSec_ShouldEncryptPacket(packet)) {
        int outLength = 0;
        const int st = ChifSec_PrepareSendPacket(ch, packet, length, ch->sendStaging, &outLength);
        if (st != 0) {
            ZQDBG(ZQDBG_FAILURE, "SendPacket: PrepareSendPacket failed\n");
            return st;
        }
        out = ch->sendStaging;
        length = outLength;
    }
    unsigned status = VDXCI_SUCCESS;
    // Only a busy device is retried: eleven tries with ten pauses between them. Any other status,
    // success included, ends the loop.
    for (int attempt = 1; attempt <= 11; ++attempt) {
        VdxCiSend(ch->device, out, static_cast<size_t>(length), &status);
        if (status != VDXCI_BUSY)
            break;
        if (attempt < 11)
            SleepMs(setting(HostKey::ChifBusyWritePause));
    }
    return CiStatusToSystemErrorCode(ch, status);
}

// One packet from the device, waiting in whole seconds of the time-out.
int recvPacket(CHANNEL* ch, void* buffer, int bufferLength, int timeoutMs, int* received)
{
    *received = 0;
    if (!ch->device)
        return EPIPE;
    // An encrypted packet is received into recvStaging and decrypted into the caller's buffer
    // afterwards, because its size on the wire may differ from that of the plain packet.
    const bool staged = ch->secured && !ch->negotiationPending;
    void* target = staged ? ch->recvStaging : buffer;
    const size_t capacity = staged ? static_cast<size_t>(kStagingSize) : static_cast<size_t>(bufferLength);
    // Rounds up to whole seconds: 1 ms becomes 1 s and 1500 ms becomes 2 s. Zero stays zero and
    // means a single receive with a null time-out pointer.
    const qint64 timeoutSeconds = (static_cast<qint64>(timeoutMs) + 999) / 1000;
    const qint64 start = nowMs();
    // The wait is cut into slices so that the loop can notice a stop request between them. A slice
    // is no longer than the whole time-out and not below zero.
    const qint64 slice = std::min<qint64>(setting(HostKey::ChifRecvSlice), timeoutSeconds * 1000);
    const int sliceMs = static_cast<int>(std::max<qint64>(slice, 0));

    int status = 0;
    size_t n = 0;
    for (;;) {
        // Checked again on each turn, before the pointer is handed to VdxCiRecv.
        if (!ch->device)
            return EPIPE;
        // Once the service is asked to stop, a reply is waited for a short
        // grace only: one that was lost would otherwise keep the stop waiting.
        int waitMs = sliceMs;
        if (timeoutSeconds != 0 && CStopQuery::requested()) {
            // The grace runs from the start of this receive, not from the stop request. A receive
            // that has already waited longer than the grace therefore ends on its next turn.
            const qint64 left = setting(HostKey::ChifStopReplyGrace) - (nowMs() - start);
            if (left <= 0) {
                ZQDBG(ZQDBG_WARNING, "RecvPacket: Stop requested, no longer waiting\n");
                status = ETIMEDOUT;
                break;
            }
            waitMs = static_cast<int>(std::min<qint64>(waitMs, left));
        }
        unsigned deviceStatus = VDXCI_SUCCESS;
        n = VdxCiRecv(ch->device, target, capacity, &deviceStatus, timeoutSeconds ? &waitMs : nullptr);
        status = CiStatusToSystemErrorCode(ch, deviceStatus);
        // Whole seconds, rounded down: with a 2 s time-out, 1999 ms counts as 1 and leads to
        // another slice, while 2000 ms ends the wait. The last slice can carry the total somewhat
        // past the limit.
        const qint64 elapsedSeconds = (nowMs() - start) / 1000;
        if (status == EAGAIN || status == ETIMEDOUT) {
            if (timeoutSeconds != 0) {
                ZQDBG(ZQDBG_DETAIL, "RecvPacket: Retry\n");
                if (elapsedSeconds < timeoutSeconds)
                    continue;
            }
            break;
        }
        // A busy device is tried again after a pause, within the same time limit. With a zero
        // time-out the comparison fails at once, and EBUSY is returned after one pause.
        if (status == EBUSY) {
            ZQDBG(ZQDBG_DETAIL, "RecvPacket: Retry (device busy)\n");
            SleepMs(setting(HostKey::ChifBusyRecvPause));
            if ((nowMs() - start) / 1000 < timeoutSeconds)
                continue;
            break;
        }
        break;
    }
    if (status != 0)
        return status;
    // The fields behind the CHIF header start at offset 8, so fewer than eight bytes cannot hold a
    // header, and the callers' reads of length, sequence and command would be meaningless.
    if (n <= 7) {
        ZQDBG(ZQDBG_FAILURE, "RecvPacket: Runt packet (Size=%d)\n", static_cast<int>(n));
        return EPROTO;
    }
    int length = static_cast<int>(n);
    if (staged) {
        // Goes in as the room in the caller's buffer and comes back as the length of the decrypted
        // packet.
        int outLength = bufferLength;
        const int st = ChifSec_ProcessRecvPacket(ch, ch->recvStaging, length, buffer, &outLength);
        if (st != 0) {
            ZQDBG(ZQDBG_FAILURE, "RecvPacket: ProcessRecvPacket failed\n");
            return st;
        }
        length = outLength;
    }
    *received = length;
    return 0;
}

// Sends once, then receives up to three times until a reply carries the request's sequence number.
// Each receive has the full time-out, so with 15,000 ms and two stray packets just before their
// limits the call can take about 45 seconds.
int coreExchange(CHANNEL* ch, const void* request, void* reply, int replyLength, int timeoutMs)
{
    int status = sendPacket(ch, request);
    if (status != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifPacketExchange: Error on CHANNEL %p (%d)\n", static_cast<void*>(ch),
              ch->channelNumber);
        ZQDBG(ZQDBG_FAILURE, "ChifPacketExchange: SendPacket failed (%d)\n", status);
        return status;
    }
    const uint16_t sent = get16(request, chifwire::kOffSequence);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!ch->device)
            return EPIPE;
        int received = 0;
        status = recvPacket(ch, reply, replyLength, timeoutMs, &received);
        if (status != 0) {
            ZQDBG(ZQDBG_FAILURE, "ChifPacketExchange: Error on CHANNEL %p (%d)\n", static_cast<void*>(ch),
                  ch->channelNumber);
            if (status == EAGAIN || status == ETIMEDOUT)
                ZQDBG(ZQDBG_FAILURE, "ChifPacketExchange: Receive timeout\n");
            else
                ZQDBG(ZQDBG_FAILURE, "ChifPacketExchange: Exchange failed (%d)\n", status);
            return status;
        }
        const uint16_t got = get16(reply, chifwire::kOffSequence);
        // A packet with another number is most likely a late reply to an earlier request. It is
        // dropped, and the next receive overwrites it in the same buffer.
        if (got != sent) {
            ZQDBG(ZQDBG_FAILURE, "ChifPacketExchange: Sequence number mismatch (Sent=%04X, Recv=%04X)\n", sent, got);
            status = EPROTO;
            continue;
        }
        // An error reply is tested before the length checks, so a short one is still reported as a
        // refusal and not as an incomplete packet. Only a reply long enough to hold the code can
        // yield EACCES; other error replies become ENOEXEC.
        if (received >= chifwire::kHeaderSize && get16(reply, chifwire::kOffCommand) == chifwire::kErrorCommand) {
            if (received >= chifwire::kErrorReplyMinForCode) {
                const uint32_t code = get32(reply, chifwire::kOffErrorCode);
                const bool denied = code == chifwire::kErrorAccessDenied;
                ZQDBG(ZQDBG_FAILURE, "ChifPacketExchange: CHIF error (%08X) - %s\n", code,
                      denied ? "Access Denied" : "Command Failed");
                return denied ? EACCES : ENOEXEC;
            }
            ZQDBG(ZQDBG_FAILURE, "ChifPacketExchange: CHIF error\n");
            return ENOEXEC;
        }
        // The length in the header is held against both the buffer and the bytes received. With a
        // 592-byte buffer, a header claiming 600 gives ERANGE, and one claiming 592 with 500
        // received gives EPROTO. Extra bytes beyond the claimed length are accepted.
        const int packetLength = get16(reply, chifwire::kOffLength);
        if (packetLength > replyLength) {
            ZQDBG(ZQDBG_FAILURE, "ChifPacketExchange: Buffer overflow (PktLen=%04X, BuffLen=%04X)\n", packetLength,
                  replyLength);
            return ERANGE;
        }
        if (received < packetLength) {
            ZQDBG(ZQDBG_FAILURE, "ChifPacketExchange: Incomplete packet (Recv=%04X, PktLen=%04X)\n", received,
                  packetLength);
            return EPROTO;
        }
        return 0;
    }
    // Reached when all three packets carried a foreign sequence number.
    return EPROTO;
}

}  // namespace

namespace zqsrv {
namespace chif {

int initCount()
{
    return s_ChifInitCount.load();
}

// Gives -1 both for an invalid handle and for a valid channel that has no node open.
int channelNumber(HCHANNEL channel)
{
    return validHandle(channel) ? channel->channelNumber : -1;
}

// Closes the nodes of channels that are not in use and returns how many. The channels themselves
// stay listed and usable: with the device pointer null, their next exchange prepares a new node.
int releaseIdleNodes()
{
    if (!initialized())
        return 0;
    int released = 0;
    std::lock_guard<std::recursive_mutex> list(s_ChannelListCritSec);
    for (CHANNEL* c = s_pFirstChannel; c; c = c->next) {
        // The channel lock is recursive: only a channel no thread holds is
        // idle, and this thread holds none while it waits for others.
        std::unique_lock<std::recursive_mutex> guard(c->lock, std::try_to_lock);
        // The lock alone does not rule out the caller's own channel, because a recursive lock can
        // be taken again by its holder. When createDevice calls this, that channel is passed over
        // because its device pointer is null.
        if (!guard.owns_lock() || c->preparing || !c->device)
            continue;
        closeDevice(c, c->device);
        ++released;
    }
    return released;
}

// Counts channels with a current node, not all listed channels. A node being replaced is no longer
// counted once prepareChannel has cleared the pointer.
int openNodes()
{
    if (!initialized())
        return 0;
    int open = 0;
    std::lock_guard<std::recursive_mutex> list(s_ChannelListCritSec);
    for (CHANNEL* c = s_pFirstChannel; c; c = c->next)
        open += c->device ? 1 : 0;
    return open;
}

}  // namespace chif
}  // namespace zqsrv

void ChifInitialize(void* reserved)
{
    std::lock_guard<std::mutex> guard(s_InitMutex);
    // Calls are counted: the first starts the device library and then security, later ones only
    // raise the count. Each needs its own ChifTerminate.
    const int count = ++s_ChifInitCount;
    if (count == 1) {
        VdxCiInitialize(reserved);
        {
            std::lock_guard<std::recursive_mutex> list(s_ChannelListCritSec);
            s_pFirstChannel = nullptr;
        }
        ChifSec_Initialize();
        ZQDBG(ZQDBG_PROGRESS, "ChifInitialize: CHIF module initialized\n");
    }
    ZQDBG(ZQDBG_PROGRESS, "ChifInitialize: Init count = %d\n", count);
}

void ChifTerminate()
{
    std::lock_guard<std::mutex> guard(s_InitMutex);
    const int count = --s_ChifInitCount;
    // A call without a matching ChifInitialize puts the count back to zero, so that the next
    // ChifInitialize is again seen as the first.
    if (count < 0) {
        ++s_ChifInitCount;
        ZQDBG(ZQDBG_FAILURE, "ChifTerminate: Negative init count!\n");
        return;
    }
    ZQDBG(ZQDBG_PROGRESS, "ChifTerminate: Init count = %d\n", count);
    if (count != 0)
        return;
    // Takes the head afresh each time, because ChifClose unlinks and deletes the channel and its
    // next pointer cannot be followed afterwards.
    for (;;) {
        CHANNEL* ch;
        {
            std::lock_guard<std::recursive_mutex> list(s_ChannelListCritSec);
            ch = s_pFirstChannel;
        }
        if (!ch)
            break;
        ZQDBG(ZQDBG_DETAIL, "ChifTerminate: Closing CHANNEL %p (%d)\n", static_cast<void*>(ch), ch->channelNumber);
        ChifClose(ch);
    }
    // Must follow the loop, as closing a channel still calls into ChifSec and VdxCi. The two are
    // shut down in the reverse order of their start.
    ChifSec_Terminate();
    VdxCiTerminate();
    ZQDBG(ZQDBG_PROGRESS, "ChifTerminate: CHIF module terminated\n");
}

// Builds and lists a channel without opening a node, so success here says nothing about whether
// the device can be reached. The result must be released with ChifClose; on failure the caller's
// handle is null once its pointer has been accepted.
int ChifCreateSpecial(HCHANNEL* out, CHANNELPURPOSE purpose)
{
    if (!initialized()) {
        ZQDBG(ZQDBG_FAILURE, "ChifCreate: CHIF module is not initialized\n");
        return EILSEQ;
    }
    if (!out) {
        ZQDBG(ZQDBG_FAILURE, "ChifCreate: Invalid parameter: phChannel == NULL\n");
        return EINVAL;
    }
    *out = nullptr;
    const PurposeInfo info = purposeInfo(purpose);
    // A negative answer also counts as secured here, so the buffers are allocated and
    // prepareChannel decides when it asks again.
    const bool secured = info.secured && ChifIsSecuritySupported() != 0;
    CHANNEL* ch = new (std::nothrow) CHANNEL;
    unsigned char* block = nullptr;
    if (ch && secured) {
        const size_t contextSize = static_cast<size_t>(ChifSec_GetContextSize());
        // One zeroed block holds the security context and three staging areas behind it, so a
        // single delete[] releases everything. If it cannot be had, the channel is deleted too and
        // both cases end in ENOMEM.
        block = new (std::nothrow) unsigned char[contextSize + 3 * kStagingSize]();
        if (!block) {
            delete ch;
            ch = nullptr;
        }
    }
    if (!ch) {
        ZQDBG(ZQDBG_FAILURE, "ChifCreate: Can't allocate CHANNEL structure\n");
        return ENOMEM;
    }
    ch->purpose = purpose;
    ch->sendDepth = info.sendDepth;
    ch->sendSize = info.sendSize;
    ch->recvDepth = info.recvDepth;
    ch->recvSize = info.recvSize;
    ch->priority = 0;
    // The default is copied now; changing it later does not affect this channel.
    ch->recvTimeout = defaultRecvTimeout();
    ch->channelNumber = -1;
    if (secured) {
        ch->secured = true;
        ch->securityBlock = block;
        ch->securityContext = block;
        // With a context of C bytes, receive staging starts at C, send staging at C + kStagingSize
        // and the work area at C + 2 * kStagingSize. The last one ends exactly at the end of the
        // block.
        ch->recvStaging = block + ChifSec_GetContextSize();
        ch->sendStaging = ch->recvStaging + kStagingSize;
        ch->securityWork = ch->sendStaging + kStagingSize;
        const int st = ChifSec_CreateChannel(ch);
        if (st != 0) {
            ZQDBG(ZQDBG_FAILURE, "ChifCreate: Security initialization failed\n");
            delete[] block;
            delete ch;
            return st;
        }
    }
    {
        // The channel joins the list only once it is fully set up, so another thread walking the
        // list does not meet a half-built one. New channels go to the front.
        std::lock_guard<std::recursive_mutex> list(s_ChannelListCritSec);
        ch->next = s_pFirstChannel;
        if (s_pFirstChannel)
            s_pFirstChannel->prev = ch;
        s_pFirstChannel = ch;
    }
    ZQDBG(ZQDBG_PROGRESS, "ChifCreate: Created CHANNEL %p\n", static_cast<void*>(ch));
    *out = ch;
    return 0;
}

int ChifCreate(HCHANNEL* out)
{
    return ChifCreateSpecial(out, 0);
}

int ChifClose(HCHANNEL h)
{
    if (const int st = checkHandle("ChifClose", h, false))
        return st;
    // The block is tested as well because prepareChannel can clear secured on a channel that was
    // created with security and still has state to release.
    if (h->secured || h->securityBlock)
        ChifSec_CloseChannel(h);
    {
        // Unlinked before the node and memory go, so validHandle refuses the handle and
        // releaseIdleNodes no longer reaches the channel.
        std::lock_guard<std::recursive_mutex> list(s_ChannelListCritSec);
        if (h->prev)
            h->prev->next = h->next;
        else
            s_pFirstChannel = h->next;
        if (h->next)
            h->next->prev = h->prev;
        h->prev = h->next = nullptr;
    }
    closeDevice(h, h->device);
    h->magic = kChannelDeadMagic;
    delete[] h->securityBlock;
    ZQDBG(ZQDBG_PROGRESS, "ChifClose: Closed CHANNEL %p\n", static_cast<void*>(h));
    delete h;
    return 0;
}

int ChifNeedsReset(HCHANNEL h)
{
    if (const int st = checkHandle("ChifNeedsReset", h, true))
        return st;
    // The answer is 1 or 0, but a failed check returns a positive errno value through the same
    // int. Callers should compare with 1 and not merely test for nonzero.
    return (!h->device || h->needsReset) ? 1 : 0;
}

int ChifResetSpecial(HCHANNEL h, int force)
{
    if (const int st = checkHandle("ChifReset", h, true))
        return st;
    // Tested before taking the lock: the lock is recursive and would let the init callback in on
    // its own thread, starting a second preparation inside the first.
    if (h->preparing) {
        ZQDBG(ZQDBG_FAILURE, "ChifReset: Reset invalid during init callback\n");
        return EINVAL;
    }
    std::lock_guard<std::recursive_mutex> guard(h->lock);
    // A working channel is left alone unless force is set; with force, its node is replaced even
    // if nothing is wrong with it.
    if (!h->device || force || h->needsReset) {
        const int st = prepareChannel(h);
        if (st == 0)
            ZQDBG(ZQDBG_PROGRESS, "ChifReset: CHANNEL %p is ready\n", static_cast<void*>(h));
        else
            ZQDBG(ZQDBG_FAILURE, "ChifReset: CHANNEL %p is NOT ready\n", static_cast<void*>(h));
        return st;
    }
    return 0;
}

int ChifReset(HCHANNEL h)
{
    return ChifResetSpecial(h, 0);
}

int ChifResetAndVerify(HCHANNEL h, int limitSeconds)
{
    ZQDBG(ZQDBG_DETAIL, "ChifResetAndVerify: Begin CHANNEL %p\n", static_cast<void*>(h));
    // No reset can mend a bad handle or a module that is not running: say so
    // at once instead of retrying until the limit and reporting a time-out.
    if (!initialized())
        return EILSEQ;
    if (!validHandle(h))
        return EINVAL;
    // The limit is looked at only after a failed round, so at least one reset is made and a long
    // round can overrun it. A limitSeconds of 30 gives 30,000 ms; zero or less takes the host
    // setting.
    const qint64 start = nowMs();
    const qint64 limit = limitSeconds > 0 ? static_cast<qint64>(limitSeconds) * 1000
                                          : setting(HostKey::ChifResetVerifyLimit);
    int status;
    for (;;) {
        // Forced, so each round starts on a new node even if the previous reset worked and only
        // the ping failed.
        status = ChifResetSpecial(h, 1);
        // Denied access and a missing device will not improve with another round, so they are
        // returned as they are and not turned into a time-out.
        if (status == EACCES || status == ENODEV) {
            ZQDBG(ZQDBG_FAILURE, "ChifResetAndVerify: Fatal error on CHANNEL %p\n", static_cast<void*>(h));
            break;
        }
        if (status == 0) {
            ZQDBG(ZQDBG_DETAIL, "ChifResetAndVerify: Checking CHANNEL %p\n", static_cast<void*>(h));
            // A successful reset shows only that the node was prepared; the ping shows that the
            // other side answers on it.
            status = ChifPing(h);
            if (status == 0)
                break;
        }
        // A stop asked for ends the rounds: each could wait out a lost reply.
        if (nowMs() - start > limit || CStopQuery::requested()) {
            status = ETIMEDOUT;
            break;
        }
        SleepMs(setting(HostKey::ChifResetVerifyPause));
    }
    ZQDBG(ZQDBG_DETAIL, "ChifResetAndVerify: End CHANNEL %p, Status %d\n", static_cast<void*>(h), status);
    return status;
}

int ChifPacketExchangeSpecifyTimeout(HCHANNEL h, const void* request, void* reply, int replyBufferLength,
                                     int recvTimeoutMs)
{
    if (const int st = checkHandle("ChifPacketExchange", h, true))
        return st;
    if (!request) {
        ZQDBG(ZQDBG_FAILURE, "ChifPacketExchange: Invalid parameter: pRequestPacket == NULL\n");
        return EINVAL;
    }
    if (!reply) {
        ZQDBG(ZQDBG_FAILURE, "ChifPacketExchange: Invalid parameter: pResponsePacket == NULL\n");
        return EINVAL;
    }
    // The reply's sequence, command and length are read from this buffer, so it must hold at least
    // a header.
    if (replyBufferLength < chifwire::kHeaderSize) {
        ZQDBG(ZQDBG_FAILURE, "ChifPacketExchange: Invalid parameter: ResponseBufferLength < sizeof(CHIFHDR)\n");
        return EINVAL;
    }
    if (recvTimeoutMs < 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifPacketExchange: Invalid parameter: RecvTimeout < 0\n");
        return EINVAL;
    }
    // Zero selects the channel's own time-out, not an endless or an immediate wait.
    const int timeout = recvTimeoutMs == 0 ? h->recvTimeout : recvTimeoutMs;
    // This is the path for calls made during preparation, whose thread already holds the channel
    // lock. It must not prepare again, so it goes directly to the exchange.
    if (h->preparing)
        return coreExchange(h, request, reply, replyBufferLength, timeout);
    // Without auto-reset, a channel marked for reset stays refused until the caller resets it. A
    // channel that merely has no node is opened below in either case.
    if (h->needsReset && !h->autoReset) {
        ZQDBG(ZQDBG_WARNING, "ChifPacketExchange: Channel needs to be reset\n");
        return EPIPE;
    }
    std::lock_guard<std::recursive_mutex> guard(h->lock);
    int status = 0;
    // The second pass happens only if the first failed, marked the channel for reset and
    // auto-reset is on. The same request may then be sent twice, so auto-reset suits requests that
    // bear repeating.
    for (int pass = 0; pass < 2; ++pass) {
        if (!h->device || h->needsReset) {
            status = prepareChannel(h);
            if (status != 0) {
                ZQDBG(ZQDBG_FAILURE, "ChifPacketExchange: CreateAndPrepareChannel failed (%d)\n", status);
                return status;
            }
        }
        if (h->secured && h->negotiationPending) {
            // Set so that exchanges made by the negotiation take the direct path above and do not
            // come back to this point.
            h->preparing = true;
            status = ChifSec_NegotiateEncryption(h);
            h->preparing = false;
            if (status != 0) {
                ZQDBG(ZQDBG_FAILURE, "ChifPacketExchange: NegotiateEncryption failed (%d)\n", status);
                return status;
            }
            h->negotiationPending = false;
        }
        status = coreExchange(h, request, reply, replyBufferLength, timeout);
        if (status == 0 || !(h->needsReset && h->autoReset))
            break;
    }
    return status;
}

int ChifPacketExchange(HCHANNEL h, const void* request, void* reply, int replyBufferLength)
{
    return ChifPacketExchangeSpecifyTimeout(h, request, reply, replyBufferLength, 0);
}

// Exchanges a packet with a fixed sequence number and discards the answer; only the status
// matters. The time-out is the host setting, or 10,000 ms if that is not positive.
int ChifPing(HCHANNEL h)
{
    ZQDBG(ZQDBG_DETAIL, "ChifPing: CHANNEL %p\n", static_cast<void*>(h));
    unsigned char request[chifwire::kPingSize] = {};
    unsigned char reply[chifwire::kPingSize] = {};
    chifwire::put16(request, chifwire::kOffLength, chifwire::kPingSize);
    chifwire::put16(request, chifwire::kOffSequence, chifwire::kPingSequence);
    chifwire::put16(request, chifwire::kOffCommand, chifwire::kPingCommand);
    const qint64 timeout = setting(HostKey::ChifPingTimeout);
    return ChifPacketExchangeSpecifyTimeout(h, request, reply, sizeof reply,
                                            static_cast<int>(timeout > 0 ? timeout : 10000));
}

int ChifSend(HCHANNEL h, const void* packet)
{
    if (const int st = checkHandle("ChifSend", h, true))
        return st;
    if (!packet) {
        ZQDBG(ZQDBG_FAILURE, "ChifSend: Invalid parameter: pPacket == NULL\n");
        return EINVAL;
    }
    if (h->preparing)
        return sendPacket(h, packet);
    // Auto-reset is not consulted here: a channel marked for reset is refused even when it is on,
    // while one that has no node is prepared below.
    if (h->needsReset) {
        ZQDBG(ZQDBG_WARNING, "ChifSend: Channel needs to be reset\n");
        return EPIPE;
    }
    std::lock_guard<std::recursive_mutex> guard(h->lock);
    if (!h->device) {
        const int st = prepareChannel(h);
        if (st != 0) {
            ZQDBG(ZQDBG_FAILURE, "ChifSend: CreateAndPrepareChannel failed (%d)\n", st);
            return st;
        }
    }
    const int st = sendPacket(h, packet);
    if (st != 0)
        ZQDBG(ZQDBG_FAILURE, "ChifSend: SendPacket failed (%d)\n", st);
    return st;
}

int ChifRecvSpecifyTimeout(HCHANNEL h, void* packet, int bufferLength, int recvTimeoutMs)
{
    if (const int st = checkHandle("ChifRecv", h, true))
        return st;
    if (!packet) {
        ZQDBG(ZQDBG_FAILURE, "ChifRecv: Invalid parameter: pPacket == NULL\n");
        return EINVAL;
    }
    if (bufferLength < chifwire::kHeaderSize) {
        ZQDBG(ZQDBG_FAILURE, "ChifRecv: Invalid parameter: PacketBufferLength < sizeof(CHIFHDR)\n");
        return EINVAL;
    }
    if (recvTimeoutMs < 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifRecv: Invalid parameter: RecvTimeout < 0\n");
        return EINVAL;
    }
    const int timeout = recvTimeoutMs == 0 ? h->recvTimeout : recvTimeoutMs;
    int received = 0;
    // During preparation the packet is returned without the length checks made further down, so
    // the caller must judge it itself.
    if (h->preparing) {
        if (!h->device)
            return EPIPE;
        return recvPacket(h, packet, bufferLength, timeout, &received);
    }
    if (h->needsReset) {
        ZQDBG(ZQDBG_WARNING, "ChifRecv: Channel needs to be reset\n");
        return EPIPE;
    }
    std::lock_guard<std::recursive_mutex> guard(h->lock);
    // Every preparation failure is reported as EPIPE here, EACCES included, whereas ChifSend
    // passes the original status on.
    if (!h->device && prepareChannel(h) != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifRecv: CreateAndPrepareChannel failed\n");
        return EPIPE;
    }
    const int st = recvPacket(h, packet, bufferLength, timeout, &received);
    if (st == EAGAIN || st == ETIMEDOUT) {
        ZQDBG(ZQDBG_FAILURE, "ChifRecv: RecvPacket timeout\n");
        return st;
    }
    if (st != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifRecv: RecvPacket failed (%d)\n", st);
        return st;
    }
    const int packetLength = get16(packet, chifwire::kOffLength);
    if (packetLength > bufferLength) {
        ZQDBG(ZQDBG_FAILURE, "ChifRecv: Buffer overflow (PktLen=%04X, BuffLen=%04X)\n", packetLength, bufferLength);
        return ERANGE;
    }
    // A shortened error packet is let through with status 0, so callers must look at the command
    // before relying on the rest. Sequence numbers are not compared here either, as no request is
    // known.
    if (received < packetLength && get16(packet, chifwire::kOffCommand) != chifwire::kErrorCommand) {
        ZQDBG(ZQDBG_FAILURE, "ChifRecv: Incomplete packet (Recv=%04X, PktLen=%04X)\n", received, packetLength);
        return EPROTO;
    }
    return 0;
}

int ChifRecv(HCHANNEL h, void* packet, int bufferLength)
{
    return ChifRecvSpecifyTimeout(h, packet, bufferLength, 0);
}

int ChifGetSessionKey(HCHANNEL h, void* keyBuffer, int* keyBufferLength)
{
    if (const int st = checkHandle("ChifGetSessionKey", h, true))
        return st;
    if (!keyBuffer) {
        ZQDBG(ZQDBG_FAILURE, "ChifGetSessionKey: Invalid parameter: pKeyBuffer == NULL\n");
        return EINVAL;
    }
    if (!keyBufferLength) {
        ZQDBG(ZQDBG_FAILURE, "ChifGetSessionKey: Invalid parameter: pKeyBufferLength == NULL\n");
        return EINVAL;
    }
    // The key may not be settled while the channel is still being prepared, so the init callback
    // cannot ask for it.
    if (h->preparing)
        return EILSEQ;
    if (h->needsReset && !h->autoReset) {
        ZQDBG(ZQDBG_WARNING, "ChifGetSessionKey: Channel needs to be reset\n");
        return EPIPE;
    }
    // Also applies to a channel created with security that was later dropped to plain traffic by
    // prepareChannel.
    if (!h->secured) {
        ZQDBG(ZQDBG_WARNING, "ChifGetSessionKey: Not using session keys\n");
        return EOPNOTSUPP;
    }
    std::lock_guard<std::recursive_mutex> guard(h->lock);
    // Opening or resetting comes first, so that the key asked for belongs to the negotiation of
    // the node now in use. Unlike in an exchange, a failure is not tried a second time.
    if (!h->device || h->needsReset) {
        const int st = prepareChannel(h);
        if (st != 0) {
            ZQDBG(ZQDBG_FAILURE, "ChifGetSessionKey: CreateAndPrepareChannel failed (%d)\n", st);
            return st;
        }
    }
    const int st = ChifSec_GetSessionKey(h, keyBuffer, keyBufferLength);
    if (st != 0)
        ZQDBG(ZQDBG_FAILURE, "ChifGetSessionKey: GetSessionKey failed (%d)\n", st);
    return st;
}

int ChifGetDefaultRecvTimeout(int* out)
{
    if (!initialized()) {
        ZQDBG(ZQDBG_FAILURE, "ChifGetDefaultRecvTimeout: CHIF module is not initialized\n");
        return EILSEQ;
    }
    if (!out) {
        ZQDBG(ZQDBG_FAILURE, "ChifGetDefaultRecvTimeout: Invalid parameter: pRecvTimeout == NULL\n");
        return EINVAL;
    }
    *out = defaultRecvTimeout();
    return 0;
}

int ChifSetDefaultRecvTimeout(int ms)
{
    if (!initialized()) {
        ZQDBG(ZQDBG_FAILURE, "ChifSetDefaultRecvTimeout: CHIF module is not initialized\n");
        return EILSEQ;
    }
    // Zero is refused, so once a default has been set it can be changed but not handed back to the
    // host setting.
    if (ms <= 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSetDefaultRecvTimeout: Invalid parameter: RecvTimeout <= 0\n");
        return EINVAL;
    }
    // Affects channels created from now on and those whose time-out is later set to 0; other
    // channels keep their stored value.
    s_DefaultRecvTimeout = ms;
    return 0;
}

int ChifGetRecvTimeout(HCHANNEL h, int* out)
{
    if (!initialized())
        return EILSEQ;
    if (!validHandle(h))
        return EINVAL;
    if (!out) {
        ZQDBG(ZQDBG_FAILURE, "ChifGetRecvTimeout: Invalid parameter: pRecvTimeout == NULL\n");
        return EINVAL;
    }
    *out = h->recvTimeout;
    return 0;
}

int ChifSetRecvTimeout(HCHANNEL h, int ms)
{
    if (const int st = checkHandle("ChifSetRecvTimeout", h, true))
        return st;
    if (ms < 0)
        return EINVAL;
    // Zero stores the default of this moment. With a default of 15,000 ms the channel keeps 15,000
    // even if the default is changed to 5,000 afterwards.
    h->recvTimeout = ms == 0 ? defaultRecvTimeout() : ms;
    return 0;
}

int ChifGetAutoReset(HCHANNEL h, int* out)
{
    if (!initialized())
        return EILSEQ;
    if (!validHandle(h) || !out)
        return EINVAL;
    *out = h->autoReset;
    return 0;
}

int ChifSetAutoReset(HCHANNEL h, int autoReset)
{
    if (!initialized()) {
        ZQDBG(ZQDBG_FAILURE, "ChifSetAutoReset: CHIF module is not initialized\n");
        return EILSEQ;
    }
    if (!h) {
        ZQDBG(ZQDBG_FAILURE, "ChifSetAutoReset: Invalid parameter: hChannel == NULL\n");
        return EINVAL;
    }
    if (!validHandle(h))
        return EINVAL;
    // Nonzero lets exchanges and session key queries reset a marked channel by themselves;
    // ChifSend and the receive calls ignore it.
    h->autoReset = autoReset;
    return 0;
}

void ChifSetAbortEvent(HCHANNEL h, void* abortEvent)
{
    if (checkHandle("ChifSetAbortEvent", h, true) != 0)
        return;
    h->abortEvent = abortEvent;
}

int ChifSetInitCallback(HCHANNEL h, int (*callback)(HCHANNEL, void*), void* userData)
{
    if (const int st = checkHandle("ChifSetInitCallback", h, true))
        return st;
    // Takes effect at the next preparation: a node already open is not run through the new
    // callback. Null turns the callback off. The user data is kept as a bare pointer and must stay
    // valid as long as the channel may be prepared.
    h->initCallback = callback;
    h->initUserData = userData;
    return 0;
}
