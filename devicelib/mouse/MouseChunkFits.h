#pragma once
// The mouse family's payload check for the whole-stream check (registered in the family's row),
// and where a profile record lies in a DLTID_Z5PROFILET payload.
#include <cstdint>

// A read lands the record from byte 1 on (byte 1, the record's first byte, selects the profile); a
// write takes it from byte 0.
constexpr uint32_t kZ5ReadRecordOffset = 1;
constexpr uint32_t kZ5WriteRecordOffset = 0;

// `type` is the type word as the walk hands it to the mouse handler (read flag applied). True when
// the payload holds what the chunk reads or writes: one byte for a profile number, a whole PROFILE_T
// after its offset for a profile. Other identifiers read nothing and always fit.
bool MouseChunkFits(uint32_t type, const unsigned char* payload, uint32_t length);
