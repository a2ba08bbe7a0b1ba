// Little-endian field access on wire buffers, for the channel packets and
// the crypto layer's key-derivation input alike. Header only, so the
// processor simulator can share it.
#pragma once

#include <cstdint>

namespace wirebytes {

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

}  // namespace wirebytes
