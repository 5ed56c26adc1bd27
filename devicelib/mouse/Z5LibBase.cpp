#include "Z5LibBase.h"

namespace {

// Where a profile record starts in the payload of a DLTID_Z5PROFILET chunk.
constexpr uint32_t kReadRecordOffset = 1;
constexpr uint32_t kWriteRecordOffset = 0;

PROFILE_T* RecordAt(unsigned char* payload, uint32_t offset) {
    return reinterpret_cast<PROFILE_T*>(payload + offset);  // PROFILE_T is made of bytes only
}

}  // namespace

bool MouseChunkFits(uint32_t type, const unsigned char*, uint32_t length) {
    const bool read = (type & DEVICELIB_READ_FLAG) != 0;
    switch (type & ~DEVICELIB_READ_FLAG) {
        case DLTID_Z5PROFILEID: return length >= 1;
        case DLTID_Z5PROFILET:
            return length >= (read ? kReadRecordOffset : kWriteRecordOffset) + sizeof(PROFILE_T);
        default: return true;
    }
}

unsigned Z5LibBase::Read(uint16_t productId, DeviceChunk& chunk) {
    const uint32_t type = chunk.type | DEVICELIB_READ_FLAG;
    const uint32_t id = type & ~DEVICELIB_READ_FLAG;
    if ((id != DLTID_Z5PROFILEID && id != DLTID_Z5PROFILET) || !MouseChunkFits(type, chunk.data, chunk.length))
        return Z5_STATUS_BAD_CHUNK;
    if (id == DLTID_Z5PROFILEID) return GetProfileID(productId, chunk.data);
    return ReadProfile(productId, chunk.data[kReadRecordOffset], RecordAt(chunk.data, kReadRecordOffset));
}

unsigned Z5LibBase::Write(uint16_t productId, const DeviceChunk& chunk) {
    const uint32_t type = chunk.type & ~DEVICELIB_READ_FLAG;
    if ((type != DLTID_Z5PROFILEID && type != DLTID_Z5PROFILET) || !MouseChunkFits(type, chunk.data, chunk.length))
        return Z5_STATUS_BAD_CHUNK;
    if (type == DLTID_Z5PROFILEID) return SetProfileID(productId, chunk.data[0]);
    return WriteProfile(productId, chunk.data[kWriteRecordOffset], RecordAt(chunk.data, kWriteRecordOffset));
}

Z5LibBase::~Z5LibBase() = default;
