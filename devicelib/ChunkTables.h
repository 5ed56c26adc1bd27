#pragma once
// What the library knows about chunk identifiers, answered from the family table
// (devicelib/Family.h):
//   - which chunks start a firmware operation (their family runs them in the firmware frame; a
//     sequence never sends them, since the frame stops the device's sequences and waits for them);
//   - the payload checks of each family, run on the whole stream before anything is sent;
//   - the names of the identifiers, for diagnostics.
// The first two take the type word as the walk hands it to the handler, read flag applied.
#include <cstdint>

namespace kve {

// True when the family of `libType` takes a chunk with this type word into a firmware operation.
bool StartsFirmwareOperation(unsigned libType, uint32_t type);

// A family's payload check: false when the handler could not take the payload as it is (a record
// cut short, a name without its terminator). Chunks the family does not read a record from fit.
using ChunkFitsCheck = bool (*)(uint32_t type, const unsigned char* payload, uint32_t length);

// The check of the family of `libType` applied to one chunk; true for library types without one.
bool ChunkPayloadFits(unsigned libType, uint32_t type, const unsigned char* payload,
                      uint32_t length);

// The identifier's name ("DLTID_HIDIO"); "UNTRANSLATED TYPE" for a type word that is none (the
// read flag included).
const char* ChunkTypeName(uint32_t typeWord);

}  // namespace kve
