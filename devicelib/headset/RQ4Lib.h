#pragma once
// The headset family's library: flashes and verifies the headset's firmware from SFS image files,
// with progress in percent, and passes raw chip commands through. It owns at most one device object
// for the headset it tracks, made on first need and dropped when the headset leaves. One mutex
// serialises every use of the device object; operations may come from any host thread.
#include <kvedevice/DeviceLib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "SfsRecords.h"
#include "devicelib/Export.h"

class CxAudioHidDev20805;
class HIDLibBase;
namespace kve {
struct FailureCause;
}

typedef uint32_t RQ4_STATUS;
constexpr RQ4_STATUS RQ4_STATUS_OK = 0;
constexpr RQ4_STATUS RQ4_STATUS_BAD_FILE = 0x0BADF11E;     // the image file is missing, unreadable, empty,
                                                           // not a regular file or larger than any memory
constexpr RQ4_STATUS RQ4_STATUS_FLASH_FAILED = 0xF1A5FA11; // the upgrade or the exchange failed
constexpr RQ4_STATUS RQ4_STATUS_NO_DEVICE = 0x0DE90F9D;    // no headset is present

class KVE_EXPORT RQ4Lib {
public:
    enum FIRMWARE_OPERATION { FWOP_FLASH = 0, FWOP_VERIFY = 1 };
    // Receives the percentage done on the operation's thread, with the library's mutex held: it must
    // not call back into RQ4Lib.
    using ProgressCallback = void (*)(unsigned percent);

    static RQ4Lib* Instance();
    RQ4Lib(const RQ4Lib&) = delete;
    RQ4Lib& operator=(const RQ4Lib&) = delete;
    // Withdraws the connection listener, then destroys the device object.
    ~RQ4Lib();

    // Writes the image into the headset's memory (then checks what it wrote as the plan says).
    RQ4_STATUS FlashFirmware(const char* path, ProgressCallback callback);
    // Compares the headset's memory with the image; changes nothing. Differing blocks fail it.
    RQ4_STATUS VerifyFirmware(const char* path, ProgressCallback callback);
    // data: two ignored bytes, then one 60-byte command, overwritten with the chip's answer. A
    // buffer under 62 bytes is refused with nothing sent; an exchange the chip never answered gives
    // RQ4_STATUS_FLASH_FAILED, a missing headset RQ4_STATUS_NO_DEVICE. A device error is an answer:
    // RQ4_STATUS_OK, and the answer says which.
    RQ4_STATUS SendCommand(unsigned char* data, uint32_t size);

private:
    RQ4Lib();
    // Reads the image file once, then upgrades from what it read.
    RQ4_STATUS PerformFirmwareOperation(FIRMWARE_OPERATION operation, const char* path, ProgressCallback callback);
    RQ4_STATUS Patch(FIRMWARE_OPERATION operation, const std::vector<uint8_t>& image, ProgressCallback callback,
                     kve::FailureCause& cause);
    void NotifyFirmwareCallback(uint32_t bytesDone, CxUpgradeProgress* progress);
    void DeviceConnectionCallback(DeviceInfo* info, void* arrival);
    static void DeviceConnectionCallbackHelper(DeviceInfo* info, void* arrival);
    static int EepromPatchCallback(void* context, uint32_t bytesDone, CxUpgradeProgress* progress);
    // With the mutex held: drops a device object whose headset left or that never found one, and
    // makes one when there is none. Null when no headset is present.
    CxAudioHidDev20805* Device();
    void DropDevice();

    HIDLibBase* hid = nullptr;
    ProgressCallback progressCallback = nullptr;
    uint32_t imageSize = 0;
    CxAudioHidDev20805* device = nullptr;
    std::mutex mutex;
    // Raised by the message thread when the headset leaves; the device object's transfers then
    // fail at once and the next operation drops it.
    std::atomic<bool> headsetLeft{false};
};
