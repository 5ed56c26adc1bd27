/*
 * Maps mouse-family chunks onto the five profile operations: Read sets the read flag before the
 * payload size check and Write clears it, and each answers other identifiers or short payloads
 * with Z5_STATUS_BAD_CHUNK before any call.
 */
#include "Z5LibBase.h"

namespace {

PROFILE_T* RecordAt(unsigned char* payload, uint32_t offset) {
    return reinterpret_cast<PROFILE_T*>(payload + offset);  // PROFILE_T is made of bytes only
}

}  // namespace

unsigned Z5LibBase::Read(uint16_t productId, DeviceChunk& chunk) {
    const uint32_t type = chunk.type | DEVICELIB_READ_FLAG;
    const uint32_t id = type & ~DEVICELIB_READ_FLAG;
    if ((id != DLTID_Z5PROFILEID && id != DLTID_Z5PROFILET) || !MouseChunkFits(type, chunk.data, chunk.length))
        return Z5_STATUS_BAD_CHUNK;
    if (id == DLTID_Z5PROFILEID) return GetProfileID(productId, chunk.data);
    // The selecting byte is also the record's first byte, so the read overwrites it with the
    // record.
    return ReadProfile(productId, chunk.data[kZ5ReadRecordOffset], RecordAt(chunk.data, kZ5ReadRecordOffset));
}

unsigned Z5LibBase::Write(uint16_t productId, const DeviceChunk& chunk) {
    const uint32_t type = chunk.type & ~DEVICELIB_READ_FLAG;
    if ((type != DLTID_Z5PROFILEID && type != DLTID_Z5PROFILET) || !MouseChunkFits(type, chunk.data, chunk.length))
        return Z5_STATUS_BAD_CHUNK;
    if (type == DLTID_Z5PROFILEID) return SetProfileID(productId, chunk.data[0]);
    return WriteProfile(productId, chunk.data[kZ5WriteRecordOffset], RecordAt(chunk.data, kZ5WriteRecordOffset));
}

Z5LibBase::~Z5LibBase() = default;
