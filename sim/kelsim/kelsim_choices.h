// What the simulated management processor does where the host side leaves the
// processor open. One place, so a test or a reader can see every choice.
#pragma once

#include <cstdint>

namespace kelsim {

// A reply carries the request's command with bit 15 set.
constexpr uint16_t kReplyCommandBit = 0x8000;

// Length of the GetStatus reply: the header, the command status and every
// field up to the security state at offset 72, rounded up.
constexpr int kStatusReplyLength = 80;

// Processor kind byte sent in the status reply: generations 1 to 3 use the
// kinds the host decodes to them (3, 4, 5); later generations send kind 6 and
// their number in the generation byte.
constexpr uint8_t kKindForLaterGenerations = 6;

// A command the simulator does not serve is answered with a CHIF error reply
// (12 bytes) carrying this code.
constexpr uint32_t kErrorUnsupportedCommand = 0xFFFF0001u;

// A stale reply repeats the reply with the sequence number one below the
// request's (the number an earlier request would have had).
constexpr uint16_t kStaleSequenceOffset = 1;

// Restart through the control face without a body: the processor is away this long.
constexpr int kDefaultRestartDownMs = 1000;

}  // namespace kelsim
