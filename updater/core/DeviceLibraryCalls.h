#pragma once
// The six calls the updater makes into the device library. ExportedDeviceLibrary forwards them to
// the library's exported C functions; tests wrap it to watch what the updater sends.
#include <kvedevice/DeviceLib.h>

#include <cstdint>

namespace kve::updater {

class DeviceLibraryCalls {
public:
    virtual ~DeviceLibraryCalls() = default;
    virtual uint32_t Initialize() = 0;
    virtual uint32_t SetCallback(uint32_t kind, DeviceLibCallback callback) = 0;
    virtual uint32_t GetDevices(DeviceInfo** list) = 0;
    virtual uint32_t FreeDevices(DeviceInfo* list) = 0;
    virtual uint32_t Read(uint32_t handle, uint32_t libType, uint8_t* buffer, uint32_t length) = 0;
    virtual uint32_t Write(uint32_t handle, uint32_t libType, uint8_t* buffer, uint32_t length) = 0;
};

}  // namespace kve::updater
