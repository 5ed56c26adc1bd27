#pragma once
// What the library knows about chunk identifiers per library type, each in one table:
//   - which chunks start a firmware operation (DeviceLib runs them in the firmware frame; a
//     sequence never sends them, since the frame stops the device's sequences and waits for them);
//   - the payload checks of each family, run on the whole stream before anything is sent.
// Both take the type word as the walk hands it to the handler, read flag applied.
#include <cstdint>

namespace kve {

// True when the handler of `libType` takes a chunk with this type word into a firmware operation.
bool StartsFirmwareOperation(unsigned libType, uint32_t type);

// A family's payload check: false when the handler could not take the payload as it is (a record
// cut short, a name without its terminator). Chunks the family does not read a record from fit.
using ChunkFitsCheck = bool (*)(uint32_t type, const unsigned char* payload, uint32_t length);

// The check registered for `libType` applied to one chunk; true for library types without one.
bool ChunkPayloadFits(unsigned libType, uint32_t type, const unsigned char* payload,
                      uint32_t length);

}  // namespace kve
