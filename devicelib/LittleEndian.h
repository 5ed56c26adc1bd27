#pragma once
// Little-endian words at any alignment, as chunk streams, device reports and image files hold them.
#include <cstdint>
#include <cstring>

namespace kve {

inline uint16_t LoadU16(const unsigned char* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline uint32_t LoadU32(const unsigned char* bytes) {
    return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

}  // namespace kve
