// The firmware frame: every firmware operation of every family runs in it.
#include "FirmwareFrame.h"

#include <kvedevice/Sequencer.h>

#include <mutex>

#include "DeviceLib.h"
#include "Family.h"

namespace {

std::mutex& FirmwareLock() {
    static std::mutex lock;
    return lock;
}

// Set while the thread runs a firmware operation (and so its firmware callbacks).
thread_local bool t_inFirmwareFrame = false;

}  // namespace

void DeviceLib::FirmwareCallback(unsigned value) {
    Instance()->NotifyFirmwareCallbackListener(DEVICELIB_FWSTATUS_PROGRESS, value);
}

void DeviceLib::NotifyFirmwareCallbackListener(DEVICELIB_FWSTATUS status, unsigned value) {
    if (firmwareCallback == nullptr) return;
    FirmwareEvent event{static_cast<uint32_t>(status), value};
    firmwareCallback(firmwareDevice, &event);
}

unsigned DeviceLib::RunFirmwareFrame(unsigned handle,
                                     const std::function<unsigned(void (*)(unsigned))>& operation,
                                     const std::function<unsigned(unsigned)>& map) {
    // A firmware callback that starts another firmware operation would wait for its own.
    if (t_inFirmwareFrame) return DL_STATUS_FIRMWARE_NESTED;
    std::lock_guard<std::mutex> hold(FirmwareLock());
    t_inFirmwareFrame = true;
    struct Leave {
        ~Leave() { t_inFirmwareFrame = false; }
    } leave;
    DeviceInfo* device = FindDeviceByHandle(handle);
    if (device == nullptr) return DL_STATUS_NO_DEVICE;
    Sequencer_StopDevice(handle);
    firmwareDevice = device;
    NotifyFirmwareCallbackListener(DEVICELIB_FWSTATUS_STARTED, 0);
    const unsigned status = operation(&DeviceLib::FirmwareCallback);
    unsigned result = 0;
    if (status == 0) {
        NotifyFirmwareCallbackListener(DEVICELIB_FWSTATUS_SUCCEEDED, 0);
    } else {
        NotifyFirmwareCallbackListener(DEVICELIB_FWSTATUS_FAILED, status);
        result = map(status);
    }
    firmwareDevice = nullptr;
    delete device;
    return result;
}

namespace kve {

unsigned ChunkCall::RunFirmware(const std::function<unsigned(void (*)(unsigned))>& operation) const {
    // Wrapped, not handed over as the plain function pointer: the wrapper's type information stays
    // inside the library, where a function pointer type's would be exported.
    const auto failure = family.firmware->failure;
    return lib.RunFirmwareFrame(handle, operation, [failure](unsigned status) { return failure(status); });
}

}  // namespace kve
