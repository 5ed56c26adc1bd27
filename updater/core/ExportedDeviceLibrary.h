#pragma once
#include "DeviceLibraryCalls.h"

namespace kve::updater {

// The device library as the program is linked against it.
class ExportedDeviceLibrary : public DeviceLibraryCalls {
public:
    uint32_t Initialize() override;
    uint32_t SetCallback(uint32_t kind, DeviceLibCallback callback) override;
    uint32_t GetDevices(DeviceInfo** list) override;
    uint32_t FreeDevices(DeviceInfo* list) override;
    uint32_t Read(uint32_t handle, uint32_t libType, uint8_t* buffer, uint32_t length) override;
    uint32_t Write(uint32_t handle, uint32_t libType, uint8_t* buffer, uint32_t length) override;
};

}  // namespace kve::updater
