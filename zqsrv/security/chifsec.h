// Channel security as the channel layer reaches it. This build has no crypto
// back end yet, so security counts as disabled: channels stay in clear, and a
// processor that demands protection cannot be negotiated with (13). The
// processor's generation and security state are still learnt from its status.
#pragma once

#include <cstdint>

struct CHANNEL;

void ChifSec_Initialize();
void ChifSec_Terminate();
int ChifIsSecuritySupported();
void ChifDisableSecurity();
void ChifEnableSecurity();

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
// Generation decoded from a status reply's kind byte and generation byte.
int decodeGeneration(uint8_t kind, uint8_t generationByte);
// Forget the learnt generation (tests start each simulated processor afresh).
void resetForTests();
}  // namespace chifsec
}  // namespace zqsrv
