// Wire constants of the channel packet protocol, shared with the processor
// simulator so that both sides are pinned to the same documented values
// (a test pins each one). Layouts only: no behaviour lives here.
#pragma once

#include "zqsrv/sysutil/wirebytes.h"

#include <cstdint>

namespace chifwire {

// Packet header; every field little-endian.
constexpr int kHeaderSize = 8;
constexpr int kMinPacket = 8;
constexpr int kMaxPacket = 4096;
constexpr uint16_t kLengthMask = 0x3FFF;  // a sender uses the low 14 bits of the length word
constexpr int kOffLength = 0;
constexpr int kOffSequence = 2;
constexpr int kOffCommand = 4;
constexpr int kOffService = 6;
constexpr int kOffFlags = 7;
constexpr int kOffPayload = 8;

constexpr uint8_t kServiceSmif = 0;
constexpr uint8_t kServiceHealthLog = 17;
constexpr uint8_t kFlagSecurity = 0x01;

// Error reply: command 0xFFFF, the 32-bit error at offset 8 when 12 bytes or more.
constexpr uint16_t kErrorCommand = 0xFFFF;
constexpr int kOffErrorCode = 8;
constexpr int kErrorReplyMinForCode = 12;
constexpr uint32_t kErrorAccessDenied = 0xFFFF0004u;

// Ping.
constexpr uint16_t kPingCommand = 0x0FFF;
constexpr uint16_t kPingSequence = 0xFFEE;
constexpr int kPingSize = 16;

// SMIF: the 32-bit command status of every reply.
constexpr int kOffCommandStatus = 8;

// SMIF GetStatus.
constexpr uint16_t kCmdGetStatus = 0x0002;
constexpr int kGetStatusRequestSize = 8;
constexpr int kGetStatusReplyBuffer = 100;
constexpr int kOffStatusMinor = 16;
constexpr int kOffStatusMajor = 17;
constexpr int kOffStatusDate = 18;      // 4 bytes; all zero = no date
constexpr int kOffStatusDateWord = 20;  // bits 1-5 day, 6-9 month, 10-15 year - 1990
constexpr int kOffStatusKind = 68;
constexpr int kOffStatusGeneration = 71;
constexpr int kOffStatusSecurityState = 72;

// Fixed sequence number of the security layer's status query.
constexpr uint16_t kSecStatusSequence = 0xFF01;

// Security commands: fixed sequence numbers, command codes, sizes and offsets.
constexpr uint16_t kSecProbeSequence = 0xFF02;
constexpr uint16_t kSecCertSequence = 0xFF03;
constexpr uint16_t kSecKeyAgreementSequence = 0xFF04;
constexpr uint16_t kSecLoginSequence = 0xFF05;
constexpr uint16_t kSecLogoutSequence = 0xFF06;
constexpr uint16_t kSecCertLoginSequence = 0xFF07;
constexpr uint16_t kCmdCredentialsProbe = 0x0124;
constexpr uint16_t kCmdGetCertificate = 0x0140;
constexpr uint16_t kCmdKeyAgreement = 0x0141;
constexpr uint16_t kCmdLogin = 0x0078;
constexpr uint16_t kCmdCertLogin = 0x014A;
constexpr int kProbeRequestSize = 8;
constexpr int kProbeReplyBuffer = 24;
constexpr int kCertRequestSize = 10;
constexpr int kCertReplyBuffer = 3602;
constexpr int kKeyAgreementRequestSize = 901;
constexpr int kKeyAgreementReplyBuffer = 28;
constexpr int kLoginRequestSize = 268;
constexpr int kLoginReplyBuffer = 56;
constexpr int kCertLoginRequestSize = 3600;
constexpr int kCertLoginReplyBuffer = 44;

// Get-certificate reply.
constexpr int kOffCertLength = 12;
constexpr int kOffCert = 14;
constexpr int kCertRoom = 3072;
constexpr int kOffEcdhKeyLength = 3086;
constexpr int kOffEcdhKey = 3088;
constexpr int kOffEcdhSignatureLength = 3344;
constexpr int kOffEcdhSignature = 3346;
constexpr int kEcdhRoom = 256;

// Key-agreement request and reply.
constexpr int kOffKaKeyLength = 8;
constexpr int kOffKaKey = 10;
constexpr int kKaKeyRoom = 256;
constexpr int kOffKaWrapIv = 266;
constexpr int kOffKaWrappedLength = 284;
constexpr int kOffKaWrapped = 286;
constexpr int kKaWrappedRoom = 598;
constexpr int kOffKaSendIv = 884;
constexpr int kOffKaType = 900;
constexpr uint8_t kKaTypeRsa = 0;
constexpr uint8_t kKaTypeEcdhe = 1;
constexpr int kOffKaReplyIv = 12;

// Password login and logout.
constexpr int kOffLoginSubop = 8;
constexpr int kOffLoginUser = 12;
constexpr int kOffLoginPassword = 140;
constexpr int kLoginFieldSize = 128;
constexpr uint32_t kLoginSubopLogin = 0;
constexpr uint32_t kLoginSubopLogout = 1;
constexpr int kOffLoginPrivileges = 20;
constexpr int kOffLoginSessionKey = 24;

// Certificate login.
constexpr int kOffCertLoginCertLength = 16;
constexpr int kOffCertLoginSigLength = 20;
constexpr int kOffCertLoginSig = 24;
constexpr int kCertLoginSigRoom = 512;
constexpr int kOffCertLoginCert = 536;
constexpr int kCertLoginCertRoom = 3064;
constexpr int kOffCertLoginSessionKey = 12;

// Protected packets: the session key is appended to a request, then the tag.
constexpr int kSessionKeySize = 32;
constexpr int kGcmIvSize = 12;
constexpr int kIvSize = 16;
constexpr int kIvCounterOffset = 8;
constexpr int kGcmTagSize = 16;
constexpr int kProtectionOverhead = 48;

// Little-endian field access on a packet buffer.
using wirebytes::get16;
using wirebytes::get32;
using wirebytes::put16;
using wirebytes::put32;

// SMIF commands of the command layer, the BLOB store and the Redfish operation.
// (Kept apart from the packet helpers above so each area reads on its own.)
namespace smif {

constexpr uint16_t kCmdGetOem = 0x0129;
constexpr int kGetOemRequestSize = 152;
constexpr int kGetOemReplyBuffer = 2088;
constexpr int kOffOemSubop = 8;
constexpr int kOffOemOffset = 16;
constexpr int kOffOemName = 24;
constexpr int kOemNameField = 128;
constexpr uint32_t kOemSubopRepoRead = 7;
constexpr int kOffOemDataLength = 24;
constexpr int kOffOemData = 40;
constexpr int kOemPiece = 2048;

constexpr uint16_t kCmdLegacyFlash = 0x0050;
constexpr int kLegacyFlashRequestSize = 12;
constexpr int kLegacyFlashReplyBuffer = 189;
constexpr int kOffFlashSubop = 8;
constexpr uint32_t kFlashSubopPassString = 4;
constexpr int kOffFlashPassString = 66;

constexpr uint16_t kCmdGetTobbleInfo = 0x0124;
constexpr int kTobbleInfoRequestSize = 8;
constexpr int kTobbleInfoReplyBuffer = 24;

// BLOB command and its sub-operations.
constexpr uint16_t kCmdBlob = 0x011C;
constexpr int kBlobRequestSize = 4016;
constexpr int kBlobReplyBuffer = 4096;
constexpr int kOffBlobSubop = 8;
constexpr uint8_t kBlobCreate = 1;
constexpr uint8_t kBlobWrite = 2;
constexpr uint8_t kBlobGetInfo = 3;
constexpr uint8_t kBlobRead = 4;
constexpr uint8_t kBlobDelete = 5;
constexpr uint8_t kBlobFinalize = 6;
constexpr uint8_t kBlobRedfish = 7;
constexpr int kBlobNamespaceField = 16;
constexpr int kBlobKeyField = 32;
constexpr int kBlobIdSize = 48;
constexpr int kBlobTagField = 64;
constexpr int kBlobHeaderSize = 368;
constexpr int kBlobPiece = 3820;
constexpr uint32_t kBlobMaxObject = 33554432;
constexpr int kOffBlobId = 12;
// Create
constexpr int kOffCreateHeader = 60;
constexpr int kOffCreateIfNoneMatch = 428;
// Write
constexpr int kOffWriteIfMatch = 60;
constexpr int kOffWriteOffset = 124;
constexpr int kOffWriteLength = 128;
constexpr int kOffWriteNewEtag = 132;
constexpr int kOffWriteData = 196;
// Read, Delete, Finalize
constexpr int kOffReadOffset = 60;
constexpr int kOffReadLength = 64;
constexpr int kOffReadIfMatch = 68;
constexpr int kOffDeleteIfMatch = 60;
// Redfish
constexpr int kOffRfPlacement = 12;
constexpr int kOffRfResponseId = 16;
constexpr int kOffRfRequestLength = 64;
constexpr int kOffRfRequest = 68;
constexpr int kOffRfRequestId = 68;
// Replies
constexpr int kOffInfoDataLength = 12;
constexpr int kOffInfoHeader = 16;
constexpr int kOffReadReturned = 12;
constexpr int kOffReadData = 16;
constexpr int kOffRfReplyPlacement = 12;
constexpr int kOffRfReplyLength = 16;
constexpr int kOffRfReply = 20;
constexpr int kRfInlineReplyMax = 4076;  // what the reply layout can hold
// Header fields.
constexpr int kOffHdrFormat = 0;
constexpr int kOffHdrContentType = 4;
constexpr int kHdrContentTypeField = 64;
constexpr int kOffHdrEncoding = 68;
constexpr int kHdrEncodingField = 32;
constexpr int kOffHdrEtag = 100;
constexpr int kHdrEtagField = 64;
constexpr int kOffHdrCreator = 164;
constexpr int kHdrCreatorField = 64;
constexpr int kOffHdrText = 228;
constexpr int kHdrTextField = 140;
// Command statuses the host tells apart.
constexpr uint32_t kBlobStatusMore = 1;    // list: more parts follow
constexpr uint32_t kBlobStatusWait = 101;  // list: wait and ask again

// Legacy BLOB (listing).
constexpr uint16_t kCmdLegacyBlob = 0x0108;
constexpr int kLegacyBlobRequestSize = 80;
constexpr int kLegacyBlobReplyBuffer = 4096;
constexpr uint8_t kListSubop = 7;
constexpr uint16_t kListValue = 25;
constexpr int kOffListValue = 10;
constexpr int kOffListNamespace = 16;
constexpr int kListNamespaceField = 12;
constexpr int kOffListSlash = 28;
constexpr int kOffListStart = 32;
constexpr int kOffListCount = 40;
constexpr int kOffListNames = 44;

}  // namespace smif

}  // namespace chifwire
