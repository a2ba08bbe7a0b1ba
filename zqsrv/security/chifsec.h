// Channel security towards processors of generation 5 and later: status,
// certificate check, RSA or ECDHE key agreement, password or certificate
// login, AES-256-GCM protected packets and logout. The channel layer calls it
// while preparing, around every packet and on close. Results are CHIF
// statuses (0 or an errno number).
#pragma once

#include <cstdint>

struct CHANNEL;
struct ZQSRV_CREDENTIALS;

void ChifSec_Initialize();
void ChifSec_Terminate();
int ChifIsSecuritySupported();
int ChifIsSecurityRequired();
int ChifGetSecuritySupport();
void ChifDisableSecurity();
void ChifEnableSecurity();

int ChifHasCredentials();
int ChifUseCredentials(const ZQSRV_CREDENTIALS* credentials);
int ChifVerifyCredentials();
int ChifGetUserPrivileges(unsigned* out);
int ChifLoadCredentialsFromFile(ZQSRV_CREDENTIALS* out, const char* path);
int ChifSaveCredentialsToFile(const ZQSRV_CREDENTIALS* in, const char* path);
void ChifFreeLoadedCredentials(ZQSRV_CREDENTIALS* credentials);
int TranslateErrorCode(int libraryStatus);

int ChifSec_GetContextSize();
int ChifSec_CreateChannel(CHANNEL* channel);
void ChifSec_CloseChannel(CHANNEL* channel);
int ChifSec_NegotiateEncryption(CHANNEL* channel);
int ChifSec_Authenticate(CHANNEL* channel);
int ChifSec_GetSessionKey(CHANNEL* channel, void* out, int* length);
bool ChifSec_ShouldEncryptPacket(const void* packet);
int ChifSec_PrepareSendPacket(CHANNEL* channel, const void* packet, int length, void* out, int* outLength);
int ChifSec_ProcessRecvPacket(CHANNEL* channel, const void* packet, int receivedLength, void* out, int* outLength);

namespace CHIFSEC {
extern int s_Generation;
extern uint32_t s_PackedVersion;
extern int s_SecurityState;
}  // namespace CHIFSEC

namespace zqsrv {
namespace chifsec {
// Forget the learnt generation, the module credentials and the FORCE_ECDHE
// reading (tests start each simulated processor afresh).
void resetForTests();
// Act as though the crypto library could not be started (tests of the
// fail-closed path); false restores the real state.
void simulateCryptoUnavailableForTests(bool unavailable);
// A channel's send and receive IV counters (bytes 8-11 of each IV).
bool ivCounters(CHANNEL* channel, uint32_t* send, uint32_t* recv);
// Puts a known session key, IVs and carried session key into a channel's
// context, so a test can compare its packets with ones made elsewhere.
bool setSessionForTests(CHANNEL* channel, const unsigned char* key, const unsigned char* sendIv,
                        const unsigned char* recvIv, const unsigned char* sessionKey);
// Adds one to the little-endian counter in bytes 8-11 of a 16-byte IV.
void incrementIv(unsigned char* iv);
}  // namespace chifsec
}  // namespace zqsrv
