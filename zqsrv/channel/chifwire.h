// Wire constants of the channel packet protocol, shared with the processor
// simulator so that both sides are pinned to the same documented values
// (a test pins each one). Layouts only: no behaviour lives here.
#pragma once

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

// Little-endian field access on a packet buffer.
inline uint16_t get16(const void* p, int off)
{
    const uint8_t* b = static_cast<const uint8_t*>(p) + off;
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t get32(const void* p, int off)
{
    const uint8_t* b = static_cast<const uint8_t*>(p) + off;
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16)
        | (static_cast<uint32_t>(b[3]) << 24);
}
inline void put16(void* p, int off, uint16_t v)
{
    uint8_t* b = static_cast<uint8_t*>(p) + off;
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(void* p, int off, uint32_t v)
{
    uint8_t* b = static_cast<uint8_t*>(p) + off;
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace chifwire
