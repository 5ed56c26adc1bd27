/*
 * Builds chunk streams in host byte order: a type word, a length word, the payload, then 0xEE
 * padding up to a multiple of 4.
 */
#include "support/Chunks.h"

#include <algorithm>
#include <cstring>

namespace kvetest {

std::vector<uint8_t> OneChunk(uint32_t type, const std::vector<uint8_t>& payload) {
    const uint32_t length = static_cast<uint32_t>(payload.size());
    // For example, a 5-byte payload gives (8+5+3)&~3 = 16 bytes, three of which are padding.
    std::vector<uint8_t> bytes((8 + payload.size() + 3) & ~size_t{3}, 0xEE);
    std::memcpy(bytes.data(), &type, 4);
    std::memcpy(bytes.data() + 4, &length, 4);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 8);
    return bytes;
}

std::vector<uint8_t> FirmwareChunk(uint32_t type, uint32_t appProductId, uint32_t updateProductId,
                                   const std::string& fileName) {
    // Two product id words, then 256 zero-filled name bytes, so copying at most 255 leaves a
    // terminating NUL.
    std::vector<uint8_t> record(264, 0);
    std::memcpy(record.data(), &appProductId, 4);
    std::memcpy(record.data() + 4, &updateProductId, 4);
    std::memcpy(record.data() + 8, fileName.data(), std::min<size_t>(fileName.size(), 255));
    return OneChunk(type, record);
}

}  // namespace kvetest
