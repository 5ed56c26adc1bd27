#pragma once
// The engine family's payload check for the whole-stream check (registered in the family's row):
// every record an engine chunk's handler reads, and every count it carries (values, bytes, macro
// events) with what it counts, must lie inside the payload. Sizes are summed in 64 bits, so no
// count can wrap them.
#include <cstdint>

// The most events one macro carries; the handler cuts longer macros to this.
constexpr uint32_t kEngineMaxMacroEvents = 128;

// `type` is the type word as the walk hands it to the engine handler (read flag included). A
// firmware chunk must carry a whole KVFirmwareUpdateInfo with a terminated file name; chunks with
// the read flag are skipped by the handler and not read.
bool EngineChunkFits(uint32_t type, const unsigned char* payload, uint32_t length);

// Where the parts of a driver command payload lie: command code at 0, n values from 8, one word
// the handler skips, the byte count m at 12 + 4n, m bytes from 16 + 4n.
struct EngineDriverCommandLayout {
    uint32_t valueCount = 0;
    uint64_t byteCountOffset = 0;
    uint64_t size = 0;  // the bytes the whole command needs
};
// False when the payload is too short for what it claims.
bool ReadDriverCommandLayout(const unsigned char* payload, uint64_t length,
                             EngineDriverCommandLayout& layout);
