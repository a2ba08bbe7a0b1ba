// CHIF channels: a reference-counted module, a list of channels, and per
// channel the request/reply packet exchange with the management processor.
// Every operation returns 0 or a Linux errno number (the CHIF status).
#pragma once

struct CHANNEL;
typedef CHANNEL* HCHANNEL;
typedef int CHANNELPURPOSE;

void ChifInitialize(void* reserved);
void ChifTerminate();

int ChifCreateSpecial(HCHANNEL* out, CHANNELPURPOSE purpose);
int ChifCreate(HCHANNEL* out);
int ChifClose(HCHANNEL channel);
int ChifNeedsReset(HCHANNEL channel);
int ChifResetSpecial(HCHANNEL channel, int force);
int ChifReset(HCHANNEL channel);
int ChifResetAndVerify(HCHANNEL channel, int limitSeconds);

int ChifPacketExchangeSpecifyTimeout(HCHANNEL channel, const void* request, void* reply, int replyBufferLength,
                                     int recvTimeoutMs);
int ChifPacketExchange(HCHANNEL channel, const void* request, void* reply, int replyBufferLength);
int ChifPing(HCHANNEL channel);
int ChifSend(HCHANNEL channel, const void* packet);
int ChifRecvSpecifyTimeout(HCHANNEL channel, void* packet, int bufferLength, int recvTimeoutMs);
int ChifRecv(HCHANNEL channel, void* packet, int bufferLength);
int ChifGetSessionKey(HCHANNEL channel, void* keyBuffer, int* keyBufferLength);

int ChifGetDefaultRecvTimeout(int* out);
int ChifSetDefaultRecvTimeout(int ms);
int ChifGetRecvTimeout(HCHANNEL channel, int* out);
int ChifSetRecvTimeout(HCHANNEL channel, int ms);
int ChifGetAutoReset(HCHANNEL channel, int* out);
int ChifSetAutoReset(HCHANNEL channel, int autoReset);
void ChifSetAbortEvent(HCHANNEL channel, void* abortEvent);
int ChifSetInitCallback(HCHANNEL channel, int (*callback)(HCHANNEL, void*), void* userData);

namespace zqsrv {
namespace chif {
// The module's initialisation count, for diagnostics and tests.
int initCount();
// The device node index of a channel, -1 without an open node.
int channelNumber(HCHANNEL channel);
// Gives back the device node of every channel of this process that is idle
// (no exchange under way on another thread, not being prepared): the node is
// closed, the channel kept, and its next exchange opens a node again. Nodes
// are few and opened exclusively, so a process that is about to wait for
// others gives back what it does not use. The number of nodes given back.
int releaseIdleNodes();
// The number of channels of this process that have a device node open.
int openNodes();
}  // namespace chif
}  // namespace zqsrv
