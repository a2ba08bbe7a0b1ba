#include "zqsrv/security/chifsec.h"

#include "common/src/hostsettings.h"
#include "zqsrv/channel/chif.h"
#include "zqsrv/channel/chif_internal.h"
#include "zqsrv/channel/chifwire.h"
#include "zqsrv/sysutil/debuglog.h"
#include "zqsrv/sysutil/helpers.h"

#include <cerrno>
#include <cstring>

namespace CHIFSEC {
int s_Generation = 0;
uint32_t s_PackedVersion = 0;
int s_SecurityState = 0;
}  // namespace CHIFSEC

namespace {

constexpr int kContextSize = 688;
constexpr int kSessionKeyOffset = 0;  // first bytes of the context: the session key
constexpr int kSessionKeySize = 32;

bool s_SecurityDisabled = true;

// The status query on a given channel; fills the module's generation,
// packed version and security state.
int updateStatus(CHANNEL* channel)
{
    unsigned char request[chifwire::kGetStatusRequestSize] = {};
    unsigned char reply[chifwire::kGetStatusReplyBuffer] = {};
    chifwire::put16(request, chifwire::kOffLength, chifwire::kGetStatusRequestSize);
    chifwire::put16(request, chifwire::kOffSequence, chifwire::kSecStatusSequence);
    chifwire::put16(request, chifwire::kOffCommand, chifwire::kCmdGetStatus);
    const qint64 timeout = CHostSettings::number(HostKey::ChifSecStatusTimeout);
    int status = ChifPacketExchangeSpecifyTimeout(channel, request, reply, sizeof reply,
                                                  static_cast<int>(timeout > 0 ? timeout : 30000));
    if (status == 0 && chifwire::get32(reply, chifwire::kOffCommandStatus) != 0)
        status = ENOEXEC;
    if (status != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSecurity: UpdateStatus failed (%d)\n", status);
        return status;
    }
    const int generation = zqsrv::chifsec::decodeGeneration(reply[chifwire::kOffStatusKind],
                                                           reply[chifwire::kOffStatusGeneration]);
    CHIFSEC::s_Generation = generation;
    CHIFSEC::s_PackedVersion = (static_cast<uint32_t>(generation) << 24)
        | (static_cast<uint32_t>(reply[chifwire::kOffStatusMajor]) << 16)
        | (static_cast<uint32_t>(reply[chifwire::kOffStatusMinor]) << 8);
    CHIFSEC::s_SecurityState = generation >= 5 ? reply[chifwire::kOffStatusSecurityState] : 3;
    return 0;
}

int updateStatusOnOwnChannel()
{
    HCHANNEL channel = nullptr;
    int status = ChifCreateSpecial(&channel, 8);
    if (status != 0)
        return status;
    status = updateStatus(channel);
    ChifClose(channel);
    return status;
}

}  // namespace

namespace zqsrv {
namespace chifsec {

int decodeGeneration(uint8_t kind, uint8_t generationByte)
{
    if (kind <= 3)
        return 1;
    if (kind == 4)
        return 2;
    if (kind == 5)
        return 3;
    return generationByte != 0 ? generationByte : 3;
}

void resetForTests()
{
    CHIFSEC::s_Generation = 0;
    CHIFSEC::s_PackedVersion = 0;
    CHIFSEC::s_SecurityState = 0;
}

}  // namespace chifsec
}  // namespace zqsrv

void ChifSec_Initialize()
{
    // Protection needs the crypto back end, which this build does not carry
    // yet: security stays disabled and channels run in clear.
    ZQDBG(ZQDBG_FAILURE, "ChifSec_Initialize: Crypto services aren't available.\n");
    ZQDBG(ZQDBG_FAILURE, "ChifSec_Initialize: SMIF Security isn't supported.\n");
    s_SecurityDisabled = true;
}

void ChifSec_Terminate()
{
}

void ChifDisableSecurity()
{
    s_SecurityDisabled = true;
}

void ChifEnableSecurity()
{
    s_SecurityDisabled = false;
}

int ChifIsSecuritySupported()
{
    if (s_SecurityDisabled)
        return 0;
    if (CHIFSEC::s_Generation == 0) {
        updateStatusOnOwnChannel();
        ZQDBG(ZQDBG_DETAIL, "ChifSecurity: Generation = %d\n", CHIFSEC::s_Generation);
        ZQDBG(ZQDBG_PROGRESS, "ChifSecurity: Security %s supported\n", CHIFSEC::s_Generation >= 5 ? "is" : "is not");
    }
    if (CHIFSEC::s_Generation >= 5)
        return 1;
    if (CHIFSEC::s_Generation >= 1)
        return 0;
    return -1;
}

int ChifSec_GetContextSize()
{
    return kContextSize;
}

int ChifSec_CreateChannel(CHANNEL* channel)
{
    if (channel && channel->securityContext)
        std::memset(channel->securityContext, 0, kContextSize);
    return 0;
}

void ChifSec_CloseChannel(CHANNEL* channel)
{
    if (!channel || !channel->securityContext)
        return;
    SecureZeroMemory(channel->securityContext, kContextSize);
}

int ChifSec_NegotiateEncryption(CHANNEL* channel)
{
    const int status = updateStatus(channel);
    if (status != 0)
        return status;
    if (CHIFSEC::s_Generation < 5)
        return EOPNOTSUPP;
    // A processor that protects its channel cannot be served without the
    // crypto back end: refuse rather than talk in clear.
    return EACCES;
}

int ChifSec_Authenticate(CHANNEL* channel)
{
    if (channel && channel->securityContext)
        SecureZeroMemory(channel->securityContext + kSessionKeyOffset, kSessionKeySize);
    ZQDBG(ZQDBG_PROGRESS, "ChifSec_Authenticate: CredentialType = Default\n");
    return 0;
}

int ChifSec_GetSessionKey(CHANNEL* channel, void* out, int* length)
{
    if (!length || *length < kSessionKeySize)
        return ERANGE;
    if (!channel || !channel->securityContext || channel->securityContext[kSessionKeyOffset] == 0)
        return EOPNOTSUPP;
    std::memcpy(out, channel->securityContext + kSessionKeyOffset, kSessionKeySize);
    *length = kSessionKeySize;
    return 0;
}

bool ChifSec_ShouldEncryptPacket(const void* packet)
{
    if (!packet)
        return false;
    const uint8_t service = static_cast<const uint8_t*>(packet)[chifwire::kOffService];
    const uint16_t command = chifwire::get16(packet, chifwire::kOffCommand) & 0x7FFF;
    return service == 0 && command != 0x0002 && command != 0x0140 && command != 0x0141
        && command != chifwire::kPingCommand;
}

int ChifSec_PrepareSendPacket(CHANNEL*, const void*, int, void*, int* outLength)
{
    if (outLength)
        *outLength = 0;
    return EACCES;
}

int ChifSec_ProcessRecvPacket(CHANNEL*, const void* packet, int receivedLength, void* out, int* outLength)
{
    if (!packet || !out || !outLength)
        return EINVAL;
    if (!ChifSec_ShouldEncryptPacket(packet)) {
        const int n = receivedLength < *outLength ? receivedLength : *outLength;
        std::memcpy(out, packet, static_cast<size_t>(n));
        *outLength = n;
        return 0;
    }
    *outLength = 0;
    return EACCES;
}
