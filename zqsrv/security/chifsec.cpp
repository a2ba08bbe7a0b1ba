/*
 * Secures CHIF channels to the management processor with AES-256-GCM and logs in on them.
 * ChifSec_CreateChannel builds a context in the channel's own memory, ChifSec_NegotiateEncryption
 * checks the processor's certificate and agrees a key and IVs, and ChifSec_Authenticate then
 * obtains a session key. After that ChifSec_PrepareSendPacket and ChifSec_ProcessRecvPacket
 * protect and open packets, stepping one IV counter per direction. The processor's generation and
 * security state, the loaded credentials and the privilege bits are process-wide, so channels
 * share them, while keys and IVs belong to one channel.
 */
#include "zqsrv/security/chifsec.h"

#include "common/src/hostsettings.h"
#include "zqsrv/channel/chif.h"
#include "zqsrv/channel/chif_internal.h"
#include "zqsrv/channel/chifwire.h"
#include "zqsrv/channel/statusreply.h"
#include "zqsrv/crypto/crypto.h"
#include "zqsrv/crypto/pubkey.h"
#include "zqsrv/security/credentials.h"
#include "zqsrv/sysutil/debuglog.h"
#include "zqsrv/sysutil/helpers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

using namespace chifwire;
namespace crypto = zqsrv::crypto;
namespace Alg = zqsrv::crypto::Algorithm;

namespace CHIFSEC {
// Stays 0 until a status reply has been decoded. The code treats 1 to 4 as having no channel
// security and 5 upwards as having it.
int s_Generation = 0;
// Generation, major and minor in the top three bytes, so versions compare as plain integers.
uint32_t s_PackedVersion = 0;
// Above 3 security is required; above 5 ECDHE key agreement is forced as well.
int s_SecurityState = 0;
}  // namespace CHIFSEC

namespace {

// Callers learn this size from ChifSec_GetContextSize, and the static_assert below keeps the
// structure within it.
constexpr int kContextSize = 688;
constexpr uint32_t kContextMagic = 0x43534543;  // "CESC"

// Lives in raw channel memory: ChifSec_CreateChannel constructs it in place and
// ChifSec_CloseChannel must call the destructor by hand.
struct SecContext {
    // Marks a constructed context. Closing wipes it, after which contextOf returns null.
    uint32_t magic;
    crypto::SymmetricKey key{Alg::AES256_GCM};
    // Built on the address of key, so key has to be declared first and the structure must not be
    // moved or copied bytewise.
    crypto::SymmetricCipher cipher{&key};
    // IV for the next outgoing packet. The host picks it at random and tells the processor in the
    // key agreement request.
    unsigned char sendIv[kIvSize];
    // IV for the next incoming packet, taken from the processor's key agreement reply.
    unsigned char recvIv[kIvSize];
    // A first byte of 0 means that no session exists; logout and ChifSec_GetSessionKey test just
    // that byte.
    unsigned char sessionKey[kSessionKeySize];
    // SHA-384 hash of the key agreement, kept until a certificate login signs it.
    unsigned char transcript[48];
};
static_assert(sizeof(SecContext) <= kContextSize, "security context room");

// Set by ChifDisableSecurity and also by a failed crypto start-up.
bool s_SecurityDisabled = false;
// Kept apart from s_SecurityDisabled so that security switched off by choice can be told from
// security that cannot work.
bool s_CryptoUnavailable = false;
bool s_SimulatedUnavailable = false;
// 0 doubles as "not known yet" and makes ChifGetUserPrivileges run a check first.
unsigned s_Privileges = 0;
// The process's own loaded copy, to be released with FreeLoadedCredentials before it is replaced.
ZQSRV_CREDENTIALS s_Credentials;
// The environment is read once; -1 until then (tests may ask for a fresh read).
std::mutex s_ForceEcdheLock;
int s_ForceEcdhe = -1;

// The variable's presence decides, not its value: FORCE_ECDHE=0 turns ECDHE on too.
bool forceEcdhe()
{
    std::lock_guard<std::mutex> guard(s_ForceEcdheLock);
    if (s_ForceEcdhe < 0)
        s_ForceEcdhe = std::getenv("FORCE_ECDHE") != nullptr ? 1 : 0;
    return s_ForceEcdhe == 1;
}

bool cryptoUsable()
{
    return !s_CryptoUnavailable && !s_SimulatedUnavailable;
}

// Returns null for a null channel, for one without context memory and for a context that is not
// constructed or already closed.
SecContext* contextOf(CHANNEL* ch)
{
    if (!ch || !ch->securityContext)
        return nullptr;
    SecContext* ctx = reinterpret_cast<SecContext*>(ch->securityContext);
    return ctx->magic == kContextMagic ? ctx : nullptr;
}

// Writes the header fields and nothing else, so callers pass a zeroed buffer and fill the payload
// themselves.
void fillHeader(unsigned char* p, int length, uint16_t sequence, uint16_t command, uint8_t flags)
{
    put16(p, kOffLength, static_cast<uint16_t>(length));
    put16(p, kOffSequence, sequence);
    put16(p, kOffCommand, command);
    p[kOffService] = kServiceSmif;
    p[kOffFlags] = flags;
}

// Asks the processor for its status and refreshes the three CHIFSEC globals. They change only on
// success, so a failed query leaves the last known values in place.
int updateStatus(CHANNEL* channel)
{
    unsigned char request[kGetStatusRequestSize] = {};
    unsigned char reply[kGetStatusReplyBuffer] = {};
    fillHeader(request, kGetStatusRequestSize, kSecStatusSequence, kCmdGetStatus, 0);
    // A setting of zero or less falls back to 30000.
    const qint64 timeout = CHostSettings::number(HostKey::ChifSecStatusTimeout);
    int status = ChifPacketExchangeSpecifyTimeout(channel, request, reply, sizeof reply,
                                                  static_cast<int>(timeout > 0 ? timeout : 30000));
    // The packet arrived but the processor refused the command. ENOEXEC keeps this case apart from
    // transport errors throughout the file.
    if (status == 0 && get32(reply, kOffCommandStatus) != 0)
        status = ENOEXEC;
    if (status != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSecurity: UpdateStatus failed (%d)\n", status);
        return status;
    }
    const int generation = zqsrv::DecodeStatusGeneration(reply[kOffStatusKind], reply[kOffStatusGeneration]);
    CHIFSEC::s_Generation = generation;
    // Generation 5, major 1 and minor 40 (0x28) give 0x05012800.
    CHIFSEC::s_PackedVersion = (static_cast<uint32_t>(generation) << 24)
        | (static_cast<uint32_t>(reply[kOffStatusMajor]) << 16) | (static_cast<uint32_t>(reply[kOffStatusMinor]) << 8);
    // Older generations get 3, which ChifIsSecurityRequired reads as optional.
    CHIFSEC::s_SecurityState = generation >= 5 ? reply[kOffStatusSecurityState] : 3;
    return 0;
}

// For callers without a channel at hand: opens a temporary one, queries the status and closes it
// whether or not the query worked.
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

// The key-agreement command and the transcript hash over request and reply.
int keyAgreement(CHANNEL* ch, SecContext* ctx, unsigned char* request, unsigned char* reply)
{
    if (CHIFSEC::s_Generation < 5)
        return EOPNOTSUPP;
    // The caller has already put its key material and IV into the request; this adds the header
    // just before sending.
    fillHeader(request, kKeyAgreementRequestSize, kSecKeyAgreementSequence, kCmdKeyAgreement, kFlagSecurity);
    int status = ChifPacketExchangeSpecifyTimeout(ch, request, reply, kKeyAgreementReplyBuffer, 0);
    if (status != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSecurity: KeyAgreement transaction failed (%d)\n", status);
        return status;
    }
    const uint32_t commandStatus = get32(reply, kOffCommandStatus);
    if (commandStatus != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSecurity: KeyAgreement command failed (%08lX)\n",
              static_cast<unsigned long>(commandStatus));
        return ENOEXEC;
    }
    // The first 8 bytes of both packets are left out. The hash covers the full fixed buffer sizes,
    // not the received length, so the unused tail of the reply counts too.
    crypto::MsgDigest digest(Alg::SHA384);
    digest.Update(request + 8, kKeyAgreementRequestSize - 8);
    digest.Update(reply + 8, kKeyAgreementReplyBuffer - 8);
    if (digest.Finish(ctx->transcript, sizeof ctx->transcript) != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSecurity: Can't generate KeyAgreement packet hash\n");
        return EACCES;
    }
    return 0;
}

// The processor's ECDH public key comes with its certificate reply, signed by the certificate's
// key. Once that signature holds, the host makes a fresh P-384 key pair, derives the channel key
// from the shared secret and sends its own public key. The derivation needs nothing from the key
// agreement reply, which supplies the receive IV.
int agreeEcdhe(CHANNEL* ch, SecContext* ctx, crypto::PublicKeyContext& certificate, const unsigned char* cert,
               unsigned char* request, unsigned char* reply)
{
    std::memset(request, 0, kKeyAgreementRequestSize);
    std::memcpy(request + kOffKaSendIv, ctx->sendIv, kIvSize);
    request[kOffKaType] = kKaTypeEcdhe;

    // Both lengths come from the processor's reply and are checked against the room before they
    // are used to read from it.
    const int keyLength = get16(cert, kOffEcdhKeyLength);
    const int signatureLength = get16(cert, kOffEcdhSignatureLength);
    if (keyLength <= 0 || keyLength > kEcdhRoom || signatureLength <= 0 || signatureLength > kEcdhRoom)
        return EACCES;
    zqsrv::CryptoBuffer<64> hash;
    if (crypto::_CreateMsgDigest(Alg::SHA512, cert + kOffEcdhKey, static_cast<unsigned long>(keyLength), hash.data(),
                                 64, nullptr, 0)
        != 0)
        return EACCES;
    // Ties the ECDH key to the validated certificate. Without this step a key from someone else
    // could be used for the shared secret.
    const int verified = certificate->VerifyMsgDigest(Alg::SHA512, hash.data(), 64, cert + kOffEcdhSignature,
                                                      static_cast<unsigned long>(signatureLength));
    hash.scrub();
    if (verified != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSec_KeyAgreement_ECDHE: Unable to verify Kel's ECDH public key\n");
        ZQDBG(ZQDBG_FAILURE, "ChifSec_KeyAgreement_ECDHE: %s\n", ZQSRV_GetMessage(verified));
        return EACCES;
    }
    ZQDBG(ZQDBG_PROGRESS, "ChifSec_KeyAgreement_ECDHE: Kel's ECDH public key verified\n");

    crypto::ECDH ecdh;
    // Goes in as the room available and is then sent as the length of the exported key.
    unsigned long ours = kKaKeyRoom;
    if (ecdh->SetCurve(Alg::ECDH_P384) != 0 || ecdh->GenerateKeyPair() != 0
        || ecdh->ExportOurPublicKey(request + kOffKaKey, &ours) != 0)
        return EACCES;
    put16(request, kOffKaKeyLength, static_cast<uint16_t>(ours));
    if (ecdh->ImportPeerPublicKey(cert + kOffEcdhKey, static_cast<unsigned long>(keyLength)) != 0
        || ecdh->ComputeSharedSecret() != 0 || ecdh->DeriveKey(Alg::KDF_SMIF, &ctx->key) != 0)
        return EACCES;
    // The cipher has to be given the key again whenever the key's contents change.
    ctx->cipher->SetKey(&ctx->key);
    const int status = keyAgreement(ch, ctx, request, reply);
    if (status == 0)
        std::memcpy(ctx->recvIv, reply + kOffKaReplyIv, kIvSize);
    return status;
}

// The host chooses the channel key here. It encrypts that key with a one-time AES-CBC key and
// encrypts the one-time key with the certificate's RSA key, so the processor needs its private key
// to recover either. As with ECDHE, the receive IV comes from the reply.
int agreeRsa(CHANNEL* ch, SecContext* ctx, crypto::PublicKeyContext& certificate, unsigned char* request,
             unsigned char* reply)
{
    const uint32_t algorithm = certificate->GetPubKeyAlgorithm();
    if (algorithm != Alg::RSA1024 && algorithm != Alg::RSA2048 && algorithm != Alg::RSA4096) {
        ZQDBG(ZQDBG_FAILURE, "ChifSec_KeyAgreement_RSA: Certificate must use RSA public key\n");
        return EACCES;
    }
    std::memset(request, 0, kKeyAgreementRequestSize);
    std::memcpy(request + kOffKaSendIv, ctx->sendIv, kIvSize);
    if (ctx->key.GenerateRandomKey() != 0)
        return EACCES;
    ctx->cipher->SetKey(&ctx->key);

    // Starts as a failure and becomes 0 only after both encryptions have succeeded, so a failing
    // step in between needs no handling of its own.
    int status = EACCES;
    zqsrv::CryptoBuffer<32> wrapBytes;
    zqsrv::CryptoBuffer<32> sessionBytes;
    {
        // The block ends the life of the one-time key and its cipher before the exchange with the
        // processor starts.
        crypto::SymmetricKey wrapKey(Alg::AES256_CBC);
        if (wrapKey.GenerateRandomKey() == 0 && crypto::GenerateRandomBytes(request + kOffKaWrapIv, 16) == 0) {
            crypto::SymmetricCipher wrap(&wrapKey);
            ctx->key.ExportKey(sessionBytes.data());
            wrapKey.ExportKey(wrapBytes.data());
            unsigned long wrapped = kKaWrappedRoom;
            unsigned long encrypted = kKaKeyRoom;
            // The wrapping IV was generated straight into the request, since the processor needs
            // it to decrypt the wrapped key.
            if (wrap->Encrypt(sessionBytes.data(), 32, request + kOffKaWrapped, &wrapped, request + kOffKaWrapIv, 16)
                    == 0
                && certificate->Encrypt(wrapBytes.data(), 32, request + kOffKaKey, &encrypted) == 0) {
                put16(request, kOffKaWrappedLength, static_cast<uint16_t>(wrapped));
                put16(request, kOffKaKeyLength, static_cast<uint16_t>(encrypted));
                status = 0;
            }
        }
    }
    if (status == 0) {
        status = keyAgreement(ch, ctx, request, reply);
        if (status == 0)
            std::memcpy(ctx->recvIv, reply + kOffKaReplyIv, kIvSize);
    }
    // Reached after a failed wrap as well as after the exchange, so half-built key material is
    // wiped too.
    SecureZeroMemory(request, kKeyAgreementRequestSize);
    SecureZeroMemory(reply, kKeyAgreementReplyBuffer);
    return status;
}

// Sends the decoded user name and password and keeps the session key and privilege bits from the
// reply. The paths join at the end so that both decoded buffers are released on failure too.
int loginWithPassword(CHANNEL* ch, SecContext* ctx)
{
    char* user = DecodeCredentialData(s_Credentials.pszUserName);
    char* password = DecodeCredentialData(s_Credentials.pszPassword);
    int status = 0;
    if (!user || !password) {
        status = EACCES;
    } else if (CHIFSEC::s_Generation < 5) {
        status = EOPNOTSUPP;
    } else {
        unsigned char request[kLoginRequestSize] = {};
        unsigned char reply[kLoginReplyBuffer] = {};
        fillHeader(request, kLoginRequestSize, kSecLoginSequence, kCmdLogin, kFlagSecurity);
        put32(request, kOffLoginSubop, kLoginSubopLogin);
        // Copying one byte less than the field into a zeroed request keeps the terminating NUL.
        // Longer input is cut to fit.
        std::strncpy(reinterpret_cast<char*>(request + kOffLoginUser), user, kLoginFieldSize - 1);
        std::strncpy(reinterpret_cast<char*>(request + kOffLoginPassword), password, kLoginFieldSize - 1);
        status = ChifPacketExchangeSpecifyTimeout(ch, request, reply, sizeof reply, 0);
        // The password leaves the stack right after the exchange, before the outcome is looked at.
        SecureZeroMemory(request, sizeof request);
        if (status != 0) {
            ZQDBG(ZQDBG_FAILURE, "ChifSecurity: Login transaction failed (%d)\n", status);
        } else if (get32(reply, kOffCommandStatus) != 0) {
            ZQDBG(ZQDBG_FAILURE, "ChifSecurity: Login command failed (%08lX)\n",
                  static_cast<unsigned long>(get32(reply, kOffCommandStatus)));
            status = ENOEXEC;
        } else {
            std::memcpy(ctx->sessionKey, reply + kOffLoginSessionKey, kSessionKeySize);
            s_Privileges = get32(reply, kOffLoginPrivileges);
        }
        SecureZeroMemory(reply, sizeof reply);
    }
    FreeCredentialDataBuffer(user);
    FreeCredentialDataBuffer(password);
    return status;
}

// Logs in by signing the key agreement hash with the client's private key, which ties the login to
// the key agreed on this channel. ChifSec_NegotiateEncryption must therefore have succeeded first.
int loginWithCertificate(CHANNEL* ch, SecContext* ctx)
{
    if (CHIFSEC::s_Generation < 5)
        return EOPNOTSUPP;
    crypto::PublicKeyContext* key = s_Credentials.pPublicKeyContext;
    // The certificate is sent and the private key signs, so a certificate alone is not enough.
    if (!key || !(*key)->HasCertificate() || !(*key)->HasPublicKey() || !(*key)->HasPrivateKey()) {
        ZQDBG(ZQDBG_FAILURE, "ChifSecurity: Client certificate private key is required\n");
        return EACCES;
    }
    std::vector<unsigned char> request(kCertLoginRequestSize, 0);
    unsigned char reply[kCertLoginReplyBuffer] = {};
    // Holds the room going in and the exported size coming out; signatureLength below works the
    // same way.
    unsigned long certLength = kCertLoginCertRoom;
    if ((*key)->ExportCertificate(request.data() + kOffCertLoginCert, &certLength, crypto::Encoding::DER) != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSecurity: Can't get client certificate\n");
        return EACCES;
    }
    put32(request.data(), kOffCertLoginCertLength, static_cast<uint32_t>(certLength));
    unsigned long signatureLength = kCertLoginSigRoom;
    if ((*key)->SignMsgDigest(Alg::SHA384, ctx->transcript, sizeof ctx->transcript,
                              request.data() + kOffCertLoginSig, &signatureLength)
        != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSecurity: Can't sign with client certificate\n");
        SecureZeroMemory(request.data(), request.size());
        return EACCES;
    }
    put32(request.data(), kOffCertLoginSigLength, static_cast<uint32_t>(signatureLength));
    fillHeader(request.data(), kCertLoginRequestSize, kSecCertLoginSequence, kCmdCertLogin, kFlagSecurity);
    int status = ChifPacketExchangeSpecifyTimeout(ch, request.data(), reply, sizeof reply, 0);
    SecureZeroMemory(request.data(), request.size());
    // The hash serves one login. Another certificate login on this channel needs a new key
    // agreement first.
    SecureZeroMemory(ctx->transcript, sizeof ctx->transcript);
    if (status != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSecurity: LoginWithCert transaction failed (%d)\n", status);
    } else if (get32(reply, kOffCommandStatus) != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSecurity: LoginWithCert command failed (%08lX)\n",
              static_cast<unsigned long>(get32(reply, kOffCommandStatus)));
        status = ENOEXEC;
    } else {
        std::memcpy(ctx->sessionKey, reply + kOffCertLoginSessionKey, kSessionKeySize);
        // This path does not take privilege bits from the reply. The nonzero value also stops
        // ChifGetUserPrivileges from running a check.
        s_Privileges = 0x7FFFFFFF;
    }
    SecureZeroMemory(reply, sizeof reply);
    return status;
}

// Ends the session on the processor by sending the login command with the logout subcommand. The
// stored session key is left as it is; ChifSec_CloseChannel wipes it afterwards.
int logout(CHANNEL* ch, SecContext* ctx)
{
    if (CHIFSEC::s_Generation < 5)
        return EOPNOTSUPP;
    if (ctx->sessionKey[0] == 0)
        return 0;
    // A channel without a device, one waiting for a reset, or a library that is no longer
    // initialised cannot carry the command, so nothing is sent.
    if (!ch->device || ch->needsReset || zqsrv::chif::initCount() <= 0)
        return EILSEQ;
    ZQDBG(ZQDBG_DETAIL, "ChifSecurity: CHANNEL %p (%d): Ending session\n", static_cast<void*>(ch), ch->channelNumber);
    unsigned char request[kLoginRequestSize] = {};
    unsigned char reply[kLoginReplyBuffer] = {};
    fillHeader(request, kLoginRequestSize, kSecLogoutSequence, kCmdLogin, kFlagSecurity);
    put32(request, kOffLoginSubop, kLoginSubopLogout);
    const int status = ChifPacketExchangeSpecifyTimeout(ch, request, reply, sizeof reply, 0);
    if (status != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSecurity: Logout transaction failed (%d)\n", status);
        return status;
    }
    if (get32(reply, kOffCommandStatus) != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSecurity: Logout command failed (%08lX)\n",
              static_cast<unsigned long>(get32(reply, kOffCommandStatus)));
        return ENOEXEC;
    }
    return 0;
}

// Opens one protected packet into `out` (capacity `capacity`).
int openPacket(SecContext* ctx, const unsigned char* packet, int received, unsigned char* out, int* outLength)
{
    // The length in the packet decides, not the received count. Bytes received beyond it are
    // ignored, while 96 bytes received for a stated 100 are refused.
    const int length = get16(packet, kOffLength);
    if (received < length) {
        ZQDBG(ZQDBG_FAILURE, "ChifSec_ProcessRecvPacket: Incomplete packet (Recv=%04X, PktLen=%04X)\n", received,
              length);
        *outLength = 0;
        return EPROTO;
    }
    // Shorter than a header and a tag cannot be a protected packet.
    if (length < kHeaderSize + kGcmTagSize) {
        *outLength = 0;
        return EPROTO;
    }
    // The header travels in clear and is copied as it stands, with its length then reduced by the
    // tag that is not passed on.
    std::memcpy(out, packet, kHeaderSize);
    put16(out, kOffLength, static_cast<uint16_t>(length - kGcmTagSize));
    *outLength = length - kGcmTagSize;
    unsigned long plain = 0;
    const int st = ctx->cipher->DecryptAndVerifyTag(packet + kHeaderSize,
                                                    static_cast<unsigned long>(length - kHeaderSize - kGcmTagSize),
                                                    out + kHeaderSize, &plain, ctx->recvIv, kGcmIvSize,
                                                    packet + length - kGcmTagSize, kGcmTagSize, nullptr, 0);
    // Steps even when decryption fails, because the sender has already moved on; otherwise the
    // next good packet would be opened with an old IV.
    zqsrv::chifsec::incrementIv(ctx->recvIv);
    if (st == ZQSRV_ERR_GCM_TAG) {
        ZQDBG(ZQDBG_FAILURE, "ChifSec_ProcessRecvPacket: GCM tag mismatch\n");
        return EACCES;
    }
    if (st != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSec_ProcessRecvPacket: Decryption failed\n");
        return EACCES;
    }
    return 0;
}

}  // namespace

namespace zqsrv {
namespace chifsec {

// Forgets what was learned about the processor, the credentials and the cached environment
// setting. The disabled flag and the result of the crypto start-up stay as they are.
void resetForTests()
{
    CHIFSEC::s_Generation = 0;
    CHIFSEC::s_PackedVersion = 0;
    CHIFSEC::s_SecurityState = 0;
    s_Privileges = 0;
    s_SimulatedUnavailable = false;
    FreeLoadedCredentials(&s_Credentials);
    std::lock_guard<std::mutex> guard(s_ForceEcdheLock);
    s_ForceEcdhe = -1;
}

// Changes what cryptoUsable reports without touching the result of the real start-up.
void simulateCryptoUnavailableForTests(bool unavailable)
{
    s_SimulatedUnavailable = unavailable;
}

// Either output may be null when just one counter is wanted. Returns false if the channel has no
// live context.
bool ivCounters(CHANNEL* channel, uint32_t* send, uint32_t* recv)
{
    SecContext* ctx = contextOf(channel);
    if (!ctx)
        return false;
    if (send)
        *send = get32(ctx->sendIv, kIvCounterOffset);
    if (recv)
        *recv = get32(ctx->recvIv, kIvCounterOffset);
    return true;
}

// Installs a given session without any exchange. The pointers must not be null; both IVs must
// supply kIvSize bytes and the session key kSessionKeySize bytes.
bool setSessionForTests(CHANNEL* channel, const unsigned char* key, const unsigned char* sendIv,
                        const unsigned char* recvIv, const unsigned char* sessionKey)
{
    SecContext* ctx = contextOf(channel);
    if (!ctx)
        return false;
    ctx->key.SetKeyBytes(key);
    ctx->cipher->SetKey(&ctx->key);
    std::memcpy(ctx->sendIv, sendIv, kIvSize);
    std::memcpy(ctx->recvIv, recvIv, kIvSize);
    std::memcpy(ctx->sessionKey, sessionKey, kSessionKeySize);
    return true;
}

// Steps the 32-bit counter inside the IV, for example from 0xFF to 0x100, and leaves the other
// bytes alone. It must run once per packet to match the other side.
void incrementIv(unsigned char* iv)
{
    put32(iv, kIvCounterOffset, get32(iv, kIvCounterOffset) + 1u);
}

}  // namespace chifsec
}  // namespace zqsrv

// Returns no status; a failure shows in the two flags. Success clears both, which also undoes an
// earlier ChifDisableSecurity.
void ChifSec_Initialize()
{
    if (zqsrv::crypto::Initialize() != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSec_Initialize: Crypto services aren't available.\n");
        ZQDBG(ZQDBG_FAILURE, "ChifSec_Initialize: SMIF Security isn't supported.\n");
        s_SecurityDisabled = true;
        s_CryptoUnavailable = true;
        return;
    }
    s_SecurityDisabled = false;
    s_CryptoUnavailable = false;
}

// Releases the credentials only. The flags and what is known about the processor survive.
void ChifSec_Terminate()
{
    FreeLoadedCredentials(&s_Credentials);
}

void ChifDisableSecurity()
{
    s_SecurityDisabled = true;
}

// Does not retry the crypto library: if its start-up failed, negotiation keeps refusing channels.
void ChifEnableSecurity()
{
    s_SecurityDisabled = false;
}

// Returns 1 for supported, 0 for not supported or switched off, and -1 when the generation could
// not be found out.
int ChifIsSecuritySupported()
{
    // Without the crypto library a processor that protects its channels must
    // still be recognised, so that its channels are refused rather than used
    // in clear.
    if (s_SecurityDisabled && cryptoUsable())
        return 0;
    // Runs until one query succeeds, after which the remembered generation is used. The query's
    // status is not needed, as a failure leaves the generation at 0.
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

// Returns 1 for required, 0 for optional, not supported or disabled, and -1 when nothing is known.
// From generation 5 on, the state is read afresh on every call.
int ChifIsSecurityRequired()
{
    if (s_SecurityDisabled || (CHIFSEC::s_Generation >= 1 && CHIFSEC::s_Generation <= 4))
        return 0;
    // A failed query matters only if the generation is still unknown; otherwise the last known
    // state is used.
    if (updateStatusOnOwnChannel() != 0 && CHIFSEC::s_Generation == 0)
        return -1;
    if (CHIFSEC::s_Generation >= 1 && CHIFSEC::s_Generation <= 4)
        return 0;
    if (CHIFSEC::s_SecurityState > 3) {
        ZQDBG(ZQDBG_DETAIL, "ChifSecurity: Security is required (%d)\n", CHIFSEC::s_SecurityState);
        return 1;
    }
    ZQDBG(ZQDBG_DETAIL, "ChifSecurity: Security is optional (%d)\n", CHIFSEC::s_SecurityState);
    return 0;
}

// Returns 0 for unknown, 1 for disabled or not supported, 2 for supported and 3 for required.
int ChifGetSecuritySupport()
{
    if (s_SecurityDisabled)
        return 1;
    // This call may also refresh s_Generation, which the tests below rely on, so it has to come
    // first.
    if (ChifIsSecurityRequired() == 1)
        return 3;
    if (CHIFSEC::s_Generation >= 5)
        return 2;
    if (CHIFSEC::s_Generation >= 1)
        return 1;
    return 0;
}

// Also answers 1 where no credentials are needed: with security disabled or with generations 1 to
// 4. While the generation is unknown, the loaded credential type decides.
int ChifHasCredentials()
{
    if (s_SecurityDisabled || (CHIFSEC::s_Generation != 0 && CHIFSEC::s_Generation < 5)
        || s_Credentials.CredentialType != 0)
        return 1;
    return 0;
}

// The old credentials are released before the new ones are processed, so a failure does not bring
// them back.
int ChifUseCredentials(const ZQSRV_CREDENTIALS* credentials)
{
    if (!credentials) {
        ZQDBG(ZQDBG_FAILURE, "ChifUseCredentials: Invalid parameter: pCredentials == NULL\n");
        return EINVAL;
    }
    FreeLoadedCredentials(&s_Credentials);
    // The bits belonged to the previous credentials.
    s_Privileges = 0;
    return TranslateErrorCode(ProcessCredentials(credentials, &s_Credentials));
}

int ChifVerifyCredentials()
{
    if (s_SecurityDisabled)
        return EOPNOTSUPP;
    // Nothing to check without channel security. An unknown generation (-1) still goes on to the
    // probe.
    if (ChifIsSecuritySupported() == 0)
        return 0;
    ZQDBG(ZQDBG_PROGRESS, "ChifVerifyCredentials: Checking credentials\n");
    HCHANNEL channel = nullptr;
    int status = ChifCreateSpecial(&channel, 1);
    if (status != 0) {
        ZQDBG(ZQDBG_FAILURE, "VerifySecurity: ChifCreate failed (%d)\n", status);
        return status;
    }
    unsigned char request[kProbeRequestSize] = {};
    unsigned char reply[kProbeReplyBuffer] = {};
    fillHeader(request, kProbeRequestSize, kSecProbeSequence, kCmdCredentialsProbe, 0);
    const qint64 timeout = CHostSettings::number(HostKey::ChifSecStatusTimeout);
    status = ChifPacketExchangeSpecifyTimeout(channel, request, reply, sizeof reply,
                                              static_cast<int>(timeout > 0 ? timeout : 30000));
    ChifClose(channel);
    if (status == 0) {
        ZQDBG(ZQDBG_PROGRESS, "ChifVerifyCredentials: Credentials are valid\n");
        return 0;
    }
    // These two codes mean the processor refused and are reported as EACCES. Other codes are
    // passed on as communication errors.
    if (status == ENOEXEC || status == EACCES) {
        ZQDBG(ZQDBG_FAILURE, "VerifySecurity: Security is required\n");
        ZQDBG(ZQDBG_FAILURE, "ChifVerifyCredentials: Credentials ARE NOT valid\n");
        return EACCES;
    }
    ZQDBG(ZQDBG_FAILURE, "VerifySecurity: Transaction failed (%d)\n", status);
    ZQDBG(ZQDBG_FAILURE, "ChifVerifyCredentials: Can't communicate with BMC\n");
    return status;
}

// Only the two login functions set nonzero bits. After a check that succeeds without a login, as
// on a processor without channel security, the result is 0 bits with status 0. On failure the
// output is not written.
int ChifGetUserPrivileges(unsigned* out)
{
    if (!out) {
        ZQDBG(ZQDBG_FAILURE, "ChifGetUserPrivileges: Invalid parameter: pPrivileges == NULL\n");
        return EINVAL;
    }
    if (s_Privileges == 0) {
        const int status = ChifVerifyCredentials();
        if (status != 0)
            return status;
    }
    *out = s_Privileges;
    ZQDBG(ZQDBG_PROGRESS, "ChifGetUserPrivileges: Privilege bits = %08X\n", s_Privileges);
    return 0;
}

int ChifLoadCredentialsFromFile(ZQSRV_CREDENTIALS* out, const char* path)
{
    return TranslateErrorCode(LoadCredentialsFromFile(out, path));
}

int ChifSaveCredentialsToFile(const ZQSRV_CREDENTIALS* in, const char* path)
{
    return TranslateErrorCode(SaveCredentialsToFile(in, path));
}

void ChifFreeLoadedCredentials(ZQSRV_CREDENTIALS* credentials)
{
    FreeLoadedCredentials(credentials);
}

// Maps library codes to errno values, the convention of the functions in this file. Several codes
// share one value, and a code not listed becomes EIO.
int TranslateErrorCode(int libraryStatus)
{
    switch (libraryStatus) {
    case 0:
        return 0;
    case ZQSRV_ERR_INVALID_PARAMETER:
    case ZQSRV_ERR_MISSING_PARAMETER:
        return EINVAL;
    case ZQSRV_ERR_CONFLICTING_OPTIONS:
    case ZQSRV_ERR_INVALID_DATA:
        return EPROTO;
    case ZQSRV_ERR_NOT_SUPPORTED:
        return EOPNOTSUPP;
    case ZQSRV_ERR_CANCELED:
        return EILSEQ;
    case ZQSRV_ERR_ACCESS_DENIED:
        return EACCES;
    default:
        return EIO;
    }
}

int ChifSec_GetContextSize()
{
    return kContextSize;
}

// The channel must already point to at least kContextSize bytes, suitably aligned for SecContext.
// A live context has to be closed first, because its destructor is not run here.
int ChifSec_CreateChannel(CHANNEL* channel)
{
    if (!channel || !channel->securityContext)
        return EINVAL;
    std::memset(channel->securityContext, 0, kContextSize);
    SecContext* ctx = new (channel->securityContext) SecContext();
    ctx->magic = kContextMagic;
    std::memset(ctx->sendIv, 0, sizeof ctx->sendIv);
    std::memset(ctx->recvIv, 0, sizeof ctx->recvIv);
    std::memset(ctx->sessionKey, 0, sizeof ctx->sessionKey);
    std::memset(ctx->transcript, 0, sizeof ctx->transcript);
    return 0;
}

// Logs out while the context is still intact, then destroys and wipes it. The logout result is
// ignored, as the channel goes away regardless. A second call finds no magic and does nothing.
void ChifSec_CloseChannel(CHANNEL* channel)
{
    SecContext* ctx = contextOf(channel);
    if (!ctx)
        return;
    if (ctx->sessionKey[0] != 0)
        logout(channel, ctx);
    ctx->~SecContext();
    SecureZeroMemory(channel->securityContext, kContextSize);
}

// Brings a channel from clear to encrypted: status, certificate, validation, then key agreement.
// It needs the context from ChifSec_CreateChannel and has to succeed before ChifSec_Authenticate.
// A failure at any step returns an error, with no fallback to clear traffic.
int ChifSec_NegotiateEncryption(CHANNEL* ch)
{
    SecContext* ctx = contextOf(ch);
    if (!ctx)
        return EINVAL;
    bool ecdhe = forceEcdhe();
    int status = updateStatus(ch);
    if (status != 0)
        return status;
    if (CHIFSEC::s_SecurityState > 5) {
        // Minor 39 (0x27) packs to 0x05012700 and is refused; minor 40 gives 0x05012800 and
        // passes.
        if (CHIFSEC::s_PackedVersion <= 0x050127FFu) {
            ZQDBG(ZQDBG_FAILURE, "ChifSec_NegotiateEncryption: SuiteB/CNSA requires Kel 5 v1.40 or later\n");
            return EACCES;
        }
        ecdhe = true;
    }
    ZQDBG(ZQDBG_PROGRESS, "ChifSec_NegotiateEncryption: Using %s key agreement\n", ecdhe ? "ECDHE" : "RSA");
    if (CHIFSEC::s_Generation < 5)
        return EOPNOTSUPP;
    if (!cryptoUsable()) {
        // Fail closed: no clear channel, and so no password, to such a processor.
        ZQDBG(ZQDBG_FAILURE, "ChifSec_NegotiateEncryption: Crypto services aren't available\n");
        return EACCES;
    }
    // Every negotiation starts a fresh session.
    SecureZeroMemory(ctx->sessionKey, sizeof ctx->sessionKey);
    SecureZeroMemory(ctx->transcript, sizeof ctx->transcript);
    // Stays zero until the key agreement reply supplies the processor's IV.
    std::memset(ctx->recvIv, 0, sizeof ctx->recvIv);

    // Besides the certificate, this reply holds the signed ECDH key that agreeEcdhe reads, so it
    // must be kept until then.
    std::vector<unsigned char> cert(kCertReplyBuffer, 0);
    unsigned char request[kKeyAgreementRequestSize] = {};
    unsigned char reply[kKeyAgreementReplyBuffer] = {};
    fillHeader(request, kCertRequestSize, kSecCertSequence, kCmdGetCertificate, kFlagSecurity);
    put16(request, kOffPayload, 1);
    status = ChifPacketExchangeSpecifyTimeout(ch, request, cert.data(), kCertReplyBuffer, 0);
    if (status != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSecurity: GetCertificate transaction failed (%d)\n", status);
        return status;
    }
    if (get32(cert.data(), kOffCommandStatus) != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSecurity: GetCertificate command failed (%08lX)\n",
              static_cast<unsigned long>(get32(cert.data(), kOffCommandStatus)));
        return ENOEXEC;
    }
    const int certLength = get16(cert.data(), kOffCertLength);
    ZQDBG(ZQDBG_DETAIL, "ChifSec_NegotiateEncryption: Certificate size = %d bytes\n", certLength);

    crypto::PublicKeyContext certificate;
    // A length outside the buffer's room is turned into an import error, so that it takes the same
    // failure path and is never used for reading.
    int imported = certLength > 0 && certLength <= kCertRoom
        ? certificate->ImportCertificate(cert.data() + kOffCert, static_cast<unsigned long>(certLength),
                                         crypto::Encoding::DER)
        : ZQSRV_ERR_INVALID_DATA_FORMAT;
    if (imported != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSec_NegotiateEncryption: Certificate parse failed\n");
        ZQDBG(ZQDBG_FAILURE, "ChifSec_NegotiateEncryption: %s\n", ZQSRV_GetMessage(imported));
        return EACCES;
    }
    const int validated = certificate->ValidateCertificate();
    const bool allowUnverified = CHostSettings::number(HostKey::HostLibAllowUnverifiedCert) != 0;
    // These two results are let through if the host setting allows unverified certificates. Any
    // other validation error ends the negotiation whatever the setting says.
    if (validated == ZQSRV_ERR_SELF_SIGNED || validated == ZQSRV_ERR_DEFAULT_CERTIFICATE) {
        const unsigned level = allowUnverified ? ZQDBG_WARNING : ZQDBG_FAILURE;
        if (validated == ZQSRV_ERR_SELF_SIGNED)
            ZQDBG(level, "ChifSec_NegotiateEncryption: Certificate is self-signed and can't be validated\n");
        else
            ZQDBG(level, "ChifSec_NegotiateEncryption: Default Kel certificate can't be validated\n");
        if (!allowUnverified)
            return EACCES;
    } else if (validated != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSec_NegotiateEncryption: Unable to validate certificate\n");
        ZQDBG(ZQDBG_FAILURE, "ChifSec_NegotiateEncryption: %s\n", ZQSRV_GetMessage(validated));
        return EACCES;
    }

    // The random part fills kGcmIvSize bytes and the rest of the field stays zero. Both agreement
    // functions copy it into their request so that the processor can open the first packet.
    std::memset(ctx->sendIv, 0, sizeof ctx->sendIv);
    if (crypto::GenerateRandomBytes(ctx->sendIv, kGcmIvSize) != 0)
        return EACCES;
    if (ecdhe)
        status = agreeEcdhe(ch, ctx, certificate, cert.data(), request, reply);
    else
        status = agreeRsa(ch, ctx, certificate, request, reply);
    // Both agreement methods leave key exchange data in these buffers, and this line is reached on
    // their failure too.
    SecureZeroMemory(request, sizeof request);
    SecureZeroMemory(reply, sizeof reply);
    return status;
}

// Logs in on a negotiated channel with the loaded credentials. Any earlier session key and the
// shared privilege bits are cleared first, so a failed login leaves neither behind.
int ChifSec_Authenticate(CHANNEL* ch)
{
    SecContext* ctx = contextOf(ch);
    if (!ctx)
        return EINVAL;
    s_Privileges = 0;
    SecureZeroMemory(ctx->sessionKey, sizeof ctx->sessionKey);
    int status;
    switch (s_Credentials.CredentialType) {
    // This type and the next two succeed without a login. The session key stays zero, and zeros
    // are then sent in its place.
    case ZQSRV_CRED_DEFAULT:
        ZQDBG(ZQDBG_PROGRESS, "ChifSec_Authenticate: CredentialType = Default\n");
        return 0;
    case ZQSRV_CRED_NONE:
        ZQDBG(ZQDBG_PROGRESS, "ChifSec_Authenticate: CredentialType = None\n");
        return 0;
    case ZQSRV_CRED_SYSTEM_SERVICE:
        ZQDBG(ZQDBG_PROGRESS, "ChifSec_Authenticate: CredentialType = System service\n");
        return 0;
    case ZQSRV_CRED_USER_PASSWORD_ENCODED:
        ZQDBG(ZQDBG_PROGRESS, "ChifSec_Authenticate: CredentialType = User name and password\n");
        status = loginWithPassword(ch, ctx);
        break;
    case ZQSRV_CRED_PUBLIC_KEY:
        ZQDBG(ZQDBG_PROGRESS, "ChifSec_Authenticate: CredentialType = Certificate\n");
        status = loginWithCertificate(ch, ctx);
        break;
    default:
        ZQDBG(ZQDBG_FAILURE, "ChifSec_Authenticate: Invalid CredentialType\n");
        return EACCES;
    }
    // The processor refused the login, which callers see as denied access. Transport errors keep
    // their own codes.
    if (status == ENOEXEC)
        return EACCES;
    if (status == 0)
        ZQDBG(ZQDBG_DETAIL, "ChifSecurity: CHANNEL %p (%d): Created session\n", static_cast<void*>(ch),
              ch->channelNumber);
    return status;
}

// The length goes in as the buffer's capacity and comes out as the key size. With too little room
// it returns ERANGE and leaves the length unchanged.
int ChifSec_GetSessionKey(CHANNEL* channel, void* out, int* length)
{
    if (!length || *length < kSessionKeySize)
        return ERANGE;
    SecContext* ctx = contextOf(channel);
    if (!ctx || ctx->sessionKey[0] == 0 || !out)
        return EOPNOTSUPP;
    std::memcpy(out, ctx->sessionKey, kSessionKeySize);
    *length = kSessionKeySize;
    return 0;
}

// The commands left in clear include those that must run before a key exists: status, certificate
// and key agreement. Sending and receiving have to agree on this rule.
bool ChifSec_ShouldEncryptPacket(const void* packet)
{
    if (!packet)
        return false;
    const uint8_t service = static_cast<const uint8_t*>(packet)[kOffService];
    // Masks the top bit, so 0x8002 is judged like 0x0002.
    const uint16_t command = get16(packet, kOffCommand) & 0x7FFF;
    return service == 0 && command != kCmdGetStatus && command != kCmdGetCertificate && command != kCmdKeyAgreement
        && command != kPingCommand;
}

// Builds header, payload, session key and tag in that order, with everything between header and
// tag encrypted. The output must have room for kMaxPacket bytes whatever the input length, because
// the unused tail is filled as well.
int ChifSec_PrepareSendPacket(CHANNEL* channel, const void* packet, int length, void* out, int* outLength)
{
    if (outLength)
        *outLength = 0;
    SecContext* ctx = contextOf(channel);
    if (!ctx || !packet || !out || !outLength || length < kHeaderSize)
        return EINVAL;
    if (length + kProtectionOverhead > kMaxPacket) {
        ZQDBG(ZQDBG_FAILURE, "ChifSec_PrepareSendPacket: Packet is too large\n");
        return EINVAL;
    }
    unsigned char* p = static_cast<unsigned char*>(out);
    std::memcpy(p, packet, static_cast<size_t>(length));
    // Must come before the session key is copied, as it covers that place too.
    std::memset(p + length, 0xFF, static_cast<size_t>(kMaxPacket - length));
    p[kOffFlags] |= kFlagSecurity;
    std::memcpy(p + length, ctx->sessionKey, kSessionKeySize);
    put16(p, kOffLength, static_cast<uint16_t>(length + kSessionKeySize));
    unsigned long written = 0;
    // Encrypts in place and writes the tag directly behind the session key.
    const int st = ctx->cipher->EncryptAndCreateTag(
        p + kHeaderSize, static_cast<unsigned long>(length + kSessionKeySize - kHeaderSize), p + kHeaderSize, &written,
        ctx->sendIv, kGcmIvSize, p + length + kSessionKeySize, kGcmTagSize, nullptr, 0);
    if (st != 0) {
        ZQDBG(ZQDBG_FAILURE, "ChifSec_PrepareSendPacket: Encryption failed\n");
        // The output still holds the payload and session key in clear at this point.
        SecureZeroMemory(p, kMaxPacket);
        return EACCES;
    }
    // The final length also counts the tag, which did not exist before the encryption.
    put16(p, kOffLength, static_cast<uint16_t>(length + kProtectionOverhead));
    *outLength = length + kProtectionOverhead;
    // Steps after success only: a packet that was never produced must not move the counter ahead
    // of the processor's.
    zqsrv::chifsec::incrementIv(ctx->sendIv);
    return 0;
}

// The output length goes in as the buffer's capacity and comes out as the bytes written. Packets
// of the clear kind are copied as they are, cut to the capacity.
int ChifSec_ProcessRecvPacket(CHANNEL* channel, const void* packet, int receivedLength, void* out, int* outLength)
{
    if (!packet || !out || !outLength)
        return EINVAL;
    const unsigned char* in = static_cast<const unsigned char*>(packet);
    if (!ChifSec_ShouldEncryptPacket(packet)) {
        const int n = receivedLength < *outLength ? receivedLength : *outLength;
        std::memcpy(out, packet, static_cast<size_t>(n));
        *outLength = n;
        return 0;
    }
    SecContext* ctx = contextOf(channel);
    if (!ctx) {
        *outLength = 0;
        return EACCES;
    }
    const int capacity = *outLength;
    // Decryption writes the whole plain packet, so a smaller buffer is served through the
    // channel's work area. With room for 64 bytes and a plain packet of 100, the caller gets the
    // first 64 and a length of 64.
    if (capacity < receivedLength - kGcmTagSize) {
        int plain = 0;
        const int st = openPacket(ctx, in, receivedLength, channel->securityWork, &plain);
        const int n = plain < capacity ? plain : capacity;
        if (n > 0)
            std::memcpy(out, channel->securityWork, static_cast<size_t>(n));
        *outLength = n > 0 ? n : 0;
        // Removes the decrypted packet from the channel's memory, including the part that did not
        // fit.
        SecureZeroMemory(channel->securityWork, kStagingSize);
        return st;
    }
    return openPacket(ctx, in, receivedLength, static_cast<unsigned char*>(out), outLength);
}
