/*
 * Makes sure a pass-through chip command chunk has room for its 62-byte report.
 */
#include "HeadsetChunkFits.h"

#include <kvedevice/DeviceLib.h>

#include "CxCommand.h"

bool HeadsetChunkFits(uint32_t type, const unsigned char*, uint32_t length) {
    // The read flag is masked off, so both directions need 62 bytes; every other chunk type passes
    // unchecked.
    if ((type & ~DEVICELIB_READ_FLAG) == DLTID_CNXTCMD) return length >= 2 + CX_COMMAND_BYTES;
    return true;
}
