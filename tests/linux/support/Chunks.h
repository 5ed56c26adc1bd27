#pragma once
// Chunk streams as hosts write them, for the Linux tests.
#include <cstdint>
#include <cstring>
#include <vector>

namespace kvetest {

// One chunk: type word, payload length, payload (padded to 4 bytes).
inline std::vector<uint8_t> Chunk(uint32_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> chunk(8 + (payload.size() + 3) / 4 * 4, 0);
    const uint32_t length = static_cast<uint32_t>(payload.size());
    std::memcpy(chunk.data(), &type, 4);
    std::memcpy(chunk.data() + 4, &length, 4);
    std::copy(payload.begin(), payload.end(), chunk.begin() + 8);
    return chunk;
}

// The payload of a one-chunk stream.
inline std::vector<uint8_t> PayloadOf(const std::vector<uint8_t>& chunk) {
    uint32_t length;
    std::memcpy(&length, chunk.data() + 4, 4);
    return std::vector<uint8_t>(chunk.begin() + 8, chunk.begin() + 8 + length);
}

}  // namespace kvetest
