#pragma once
// Chunk streams as a host lays them out: one chunk of any type, and one engine firmware chunk.
#include <cstdint>
#include <string>
#include <vector>

namespace kvetest {

// A stream of one chunk: type word, length word, payload, padding to 4 (0xEE, so that a handler
// that touches the padding shows).
std::vector<uint8_t> OneChunk(uint32_t type, const std::vector<uint8_t>& payload);

// A stream of one engine firmware chunk (272 bytes): the update record with these product ids and
// the file name (at most 255 bytes of it, NUL-terminated).
std::vector<uint8_t> FirmwareChunk(uint32_t type, uint32_t appProductId, uint32_t updateProductId,
                                   const std::string& fileName);

}  // namespace kvetest
