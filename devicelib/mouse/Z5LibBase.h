#pragma once
// The mouse family's library interface: five profile operations that the concrete library serves
// through the mouse's own device library, and the mapping of mouse-family chunks onto them.
//
// Chunk payloads (the identifier without the read flag decides):
//   DLTID_Z5PROFILEID read   byte 0 receives the current profile number
//   DLTID_Z5PROFILEID write  byte 0 is the profile number to make current
//   DLTID_Z5PROFILET  read   byte 1 selects the profile; its PROFILE_T is read into the payload from
//                            byte 1 on (byte 0 is not used)
//   DLTID_Z5PROFILET  write  the PROFILE_T from byte 0 on; its byte 0 selects the profile
// Any other identifier is answered with Z5_STATUS_BAD_CHUNK and nothing is called.
#include <kvedevice/DeviceLib.h>
#include <kvedevice/Z5Api.h>

#include <cstdint>

#include "devicelib/Export.h"
#include "MouseChunkFits.h"

class KVE_EXPORT Z5LibBase {
public:
    Z5LibBase() = default;
    Z5LibBase(const Z5LibBase&) = default;
    Z5LibBase& operator=(const Z5LibBase&) = default;

    // Every operation takes the mouse's USB product id and returns 0 or a status: DL_STATUS_NO_DEVICE
    // when the mouse is not found, Z5_STATUS_READ_FAILED or Z5_STATUS_WRITE_FAILED when the mouse's
    // library reports a failure. They block the calling thread for the mouse's library calls.
    virtual unsigned GetProfileID(uint16_t productId, unsigned char* profile) = 0;
    virtual unsigned SetProfileID(uint16_t productId, unsigned char profile) = 0;
    virtual unsigned SetDriverControl(uint16_t productId, unsigned char control) = 0;
    virtual unsigned WriteProfile(uint16_t productId, unsigned char profile, PROFILE_T* record) = 0;
    virtual unsigned ReadProfile(uint16_t productId, unsigned char profile, PROFILE_T* record) = 0;

    // A mouse-family chunk (layouts above). A chunk whose payload is too short for its identifier is
    // answered with Z5_STATUS_BAD_CHUNK without any call; the stream walk refuses such chunks earlier.
    virtual unsigned Read(uint16_t productId, DeviceChunk& chunk);
    virtual unsigned Write(uint16_t productId, const DeviceChunk& chunk);

    virtual ~Z5LibBase();
};
