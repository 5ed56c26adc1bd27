#include "RQ4Lib.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CxAudioHidDev20805.h"
#include "devicelib/Diagnostics.h"
#include "devicelib/FailureCause.h"
#include "devicelib/hid/HIDLib.h"
#include "platform/ImageFile.h"

using kve::Diagnostics;
using kve::FailureCause;

namespace {

// The listener's view of the library: the message thread reaches the instance only through it, and
// the destructor takes it away, waiting for a notification in progress, before anything goes.
std::mutex& ListenerLock() {
    static std::mutex lock;
    return lock;
}
RQ4Lib* g_listening = nullptr;

// The image file, read once: what the upgrade scans, plans from and writes. No image can be larger
// than the largest memory the chip may carry.
RQ4_STATUS LoadImage(const char* path, std::vector<uint8_t>& image, FailureCause& cause) {
    namespace platform = kve::platform;
    const uint32_t bound = CxAudioHidDev20805::LargestMemorySize();
    if (platform::ReadImageFile(path != nullptr ? path : "", bound, image) != platform::ImageFileRead::Read) {
        cause = FailureCause::OfSystem("reading the image file");
        return RQ4_STATUS_BAD_FILE;
    }
    if (image.empty()) {
        cause = FailureCause("reading the image file", "the file is empty");
        return RQ4_STATUS_BAD_FILE;
    }
    return RQ4_STATUS_OK;
}

}  // namespace

RQ4Lib* RQ4Lib::Instance() {
    static RQ4Lib instance;
    return &instance;
}

RQ4Lib::RQ4Lib() {
    HIDLib* hidLayer = HIDLib::Instance();
    hid = hidLayer;
    {
        std::lock_guard<std::mutex> hold(ListenerLock());
        g_listening = this;
    }
    hid->RegisterConnectionCallback(&RQ4Lib::DeviceConnectionCallbackHelper);
}

RQ4Lib::~RQ4Lib() {
    hid->UnregisterConnectionCallback(&RQ4Lib::DeviceConnectionCallbackHelper);
    {
        std::lock_guard<std::mutex> hold(ListenerLock());
        g_listening = nullptr;
    }
    std::lock_guard<std::mutex> hold(mutex);
    delete device;
    device = nullptr;
}

RQ4_STATUS RQ4Lib::FlashFirmware(const char* path, ProgressCallback callback) {
    return PerformFirmwareOperation(FWOP_FLASH, path, callback);
}

RQ4_STATUS RQ4Lib::VerifyFirmware(const char* path, ProgressCallback callback) {
    return PerformFirmwareOperation(FWOP_VERIFY, path, callback);
}

RQ4_STATUS RQ4Lib::PerformFirmwareOperation(FIRMWARE_OPERATION operation, const char* path,
                                            ProgressCallback callback) {
    std::lock_guard<std::mutex> hold(mutex);
    kve::ClearLastFailure();
    FailureCause cause;
    std::vector<uint8_t> image;
    RQ4_STATUS status = LoadImage(path, image, cause);
    if (status == RQ4_STATUS_OK) status = Patch(operation, image, callback, cause);
    if (status != RQ4_STATUS_OK) kve::ReportFailure({}, cause);
    return status;
}

RQ4_STATUS RQ4Lib::Patch(FIRMWARE_OPERATION operation, const std::vector<uint8_t>& image, ProgressCallback callback,
                         FailureCause& cause) {
    const uint32_t flags = operation == FWOP_FLASH    ? SFS_UPGRADE_WRITE
                           : operation == FWOP_VERIFY ? SFS_UPGRADE_VERIFY
                                                      : 0;
    imageSize = static_cast<uint32_t>(image.size());  // the bound keeps it within 32 bits
    progressCallback = callback;
    CxAudioHidDev20805* headset = Device();
    if (headset == nullptr) {
        cause = FailureCause("finding the headset", "no headset is present");
        return RQ4_STATUS_NO_DEVICE;
    }
    headset->SetProgressCallback(nullptr, &RQ4Lib::EepromPatchCallback);
    CxUpgradeProgress progress{};
    const uint32_t result = headset->EepromPatch(flags, image, &progress, &cause);
    if (result != 0) {
        Diagnostics::Print("EepromPatch() Failed: %d\n", static_cast<int>(result));
        return RQ4_STATUS_FLASH_FAILED;
    }
    // A verify that found the memory different from the image has failed, though the upgrade ran.
    if (progress.verifyDone != 0 && progress.mismatchedBlocks != 0) {
        Diagnostics::Print("EepromPatch() Verify Failed: %u blocks differ\n", progress.mismatchedBlocks);
        cause = FailureCause("verifying the memory",
                             std::to_string(progress.mismatchedBlocks) + " blocks differ from the image");
        return RQ4_STATUS_FLASH_FAILED;
    }
    return RQ4_STATUS_OK;
}

int RQ4Lib::EepromPatchCallback(void*, uint32_t bytesDone, CxUpgradeProgress* progress) {
    // Runs inside an operation of the one instance, which the destructor cannot overtake.
    Instance()->NotifyFirmwareCallback(bytesDone, progress);
    return 0;
}

void RQ4Lib::NotifyFirmwareCallback(uint32_t bytesDone, CxUpgradeProgress* progress) {
    if (progressCallback == nullptr) return;
    const uint32_t total = progress != nullptr ? progress->totalBytes : imageSize;
    if (total == 0) return;
    const uint64_t percent = uint64_t{bytesDone} * 100 / total;
    progressCallback(static_cast<unsigned>(std::min<uint64_t>(percent, 100)));
}

RQ4_STATUS RQ4Lib::SendCommand(unsigned char* data, uint32_t size) {
    if (data == nullptr || size < 2 + CX_COMMAND_BYTES) return RQ4_STATUS_FLASH_FAILED;
    std::lock_guard<std::mutex> hold(mutex);
    CxAudioHidDev20805* headset = Device();
    if (headset == nullptr) return RQ4_STATUS_NO_DEVICE;
    CxCommand command;
    std::memcpy(&command, data + 2, sizeof command);
    int32_t deviceError = 0;
    const uint32_t result = headset->SendCommand(&command, &command, &deviceError);
    std::memcpy(data + 2, &command, sizeof command);
    return result == CX_OK || result == CX_ERR_DEVICE ? RQ4_STATUS_OK : RQ4_STATUS_FLASH_FAILED;
}

CxAudioHidDev20805* RQ4Lib::Device() {
    if (device != nullptr && (headsetLeft.load() || device->HidHandle() == 0)) DropDevice();
    if (device == nullptr) device = new CxAudioHidDev20805(&headsetLeft);
    return device->HidHandle() != 0 ? device : nullptr;
}

void RQ4Lib::DropDevice() {
    delete device;  // its last exchange fails at once when the headset has left
    device = nullptr;
    headsetLeft = false;
}

void RQ4Lib::DeviceConnectionCallbackHelper(DeviceInfo* info, void* arrival) {
    std::lock_guard<std::mutex> hold(ListenerLock());
    if (g_listening != nullptr) g_listening->DeviceConnectionCallback(info, arrival);
}

void RQ4Lib::DeviceConnectionCallback(DeviceInfo* info, void* arrival) {
    if (info == nullptr || arrival == nullptr) return;
    uint32_t arrived = 0;
    std::memcpy(&arrived, arrival, sizeof arrived);
    if (info->vendorId != CxAudioHidDev20805::kVendorId || info->productId != CxAudioHidDev20805::kProductId ||
        arrived != 0)
        return;
    // The message thread never waits for an operation in progress: the object is marked gone, its
    // transfers fail, and whoever holds the mutex next drops it.
    headsetLeft = true;
    std::unique_lock<std::mutex> hold(mutex, std::try_to_lock);
    if (hold.owns_lock()) DropDevice();
}
