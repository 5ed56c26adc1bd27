/*
 * Each override passes its arguments unchanged to the matching DeviceLib_ export and returns that
 * function's status as it is; the class holds no state of its own.
 */
#include "ExportedDeviceLibrary.h"

namespace kve::updater {

uint32_t ExportedDeviceLibrary::Initialize() { return DeviceLib_Initialize(); }

// The library takes a plain function pointer, which is why the updater's callbacks are static
// members.
uint32_t ExportedDeviceLibrary::SetCallback(uint32_t kind, DeviceLibCallback callback) {
    return DeviceLib_SetCallback(kind, callback);
}

uint32_t ExportedDeviceLibrary::GetDevices(DeviceInfo** list) { return DeviceLib_GetDevices(list); }

uint32_t ExportedDeviceLibrary::FreeDevices(DeviceInfo* list) { return DeviceLib_FreeDevices(list); }

uint32_t ExportedDeviceLibrary::Read(uint32_t handle, uint32_t libType, uint8_t* buffer,
                                     uint32_t length) {
    return DeviceLib_Read(handle, libType, buffer, length);
}

uint32_t ExportedDeviceLibrary::Write(uint32_t handle, uint32_t libType, uint8_t* buffer,
                                      uint32_t length) {
    return DeviceLib_Write(handle, libType, buffer, length);
}

}  // namespace kve::updater
