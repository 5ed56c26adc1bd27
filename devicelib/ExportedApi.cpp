// The exported C functions: each forwards to the DeviceLib singleton.
#include <kvedevice/DeviceLib.h>

#include "DeviceLib.h"

extern "C" {

// Initialize's own status is discarded, so this always returns 0. The first exported call of any
// kind creates the singleton through Instance.
uint32_t DeviceLib_Initialize(void) {
    DeviceLib::Instance()->Initialize();
    return 0;
}

uint32_t DeviceLib_GetDevices(DeviceInfo** list) {
    // A null out-pointer returns 0 without touching the singleton or the HID layer.
    if (list == nullptr) return 0;
    return DeviceLib::Instance()->GetDevices(*list);
}

// The list should come from DeviceLib_GetDevices, since it is freed by the same HID layer when one
// exists.
uint32_t DeviceLib_FreeDevices(DeviceInfo* list) { return DeviceLib::Instance()->FreeDevices(list); }

uint32_t DeviceLib_SetCallback(uint32_t kind, DeviceLibCallback callback) {
    return DeviceLib::Instance()->SetCallback(kind, callback);
}

// Read and Write change the caller's buffer: each chunk's type word is rewritten in place.
uint32_t DeviceLib_Read(uint32_t handle, uint32_t libType, uint8_t* buffer, uint32_t length) {
    return DeviceLib::Instance()->Read(handle, libType, buffer, length);
}

uint32_t DeviceLib_Write(uint32_t handle, uint32_t libType, uint8_t* buffer, uint32_t length) {
    return DeviceLib::Instance()->Write(handle, libType, buffer, length);
}

uint32_t DeviceLib_SendCommand(uint32_t handle, uint32_t libType, uint8_t* buffer,
                               uint32_t length) {
    return DeviceLib::Instance()->SendCommand(handle, libType, buffer, length);
}

}  // extern "C"
