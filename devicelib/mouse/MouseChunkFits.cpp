/*
 * Checks that a mouse chunk's payload is long enough for its identifier.
 */
#include "MouseChunkFits.h"

#include <kvedevice/DeviceLib.h>
#include <kvedevice/Z5Api.h>

bool MouseChunkFits(uint32_t type, const unsigned char*, uint32_t length) {
    const bool read = (type & DEVICELIB_READ_FLAG) != 0;
    switch (type & ~DEVICELIB_READ_FLAG) {
        case DLTID_Z5PROFILEID: return length >= 1;
        // Example: a read needs 1 + sizeof(PROFILE_T) bytes and a write needs sizeof(PROFILE_T)
        // bytes.
        case DLTID_Z5PROFILET: return length >= (read ? kZ5ReadRecordOffset : kZ5WriteRecordOffset) + sizeof(PROFILE_T);
        default: return true;
    }
}
