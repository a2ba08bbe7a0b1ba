// Reading the processor's status reply, which both the security layer (at
// channel preparation) and the status command decode.
#pragma once

#include <cstdint>

namespace zqsrv {

// The processor generation from the reply's kind byte and generation byte:
// kinds up to 3 are generation 1, kind 4 is 2, kind 5 is 3; a later kind names
// it in the generation byte (0 there reads as 3).
int DecodeStatusGeneration(uint8_t kind, uint8_t generationByte);

}  // namespace zqsrv
