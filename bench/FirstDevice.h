#pragma once
// The handle of the first interface the library lists (0 when it lists none).
#include <kvedevice/DeviceLib.h>

#include <cstdint>

namespace kvebench {

inline uint32_t FirstDeviceHandle() {
    DeviceInfo* list = nullptr;
    DeviceLib_GetDevices(&list);
    const uint32_t handle = list != nullptr ? list->handle : 0;
    DeviceLib_FreeDevices(list);
    return handle;
}

}  // namespace kvebench
