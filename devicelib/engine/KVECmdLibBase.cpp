#include "KVECmdLibBase.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "devicelib/Diagnostics.h"
#include "devicelib/hid/HIDLib.h"
#include "platform/Clock.h"

using kve::Diagnostics;

namespace {

constexpr const char* kSigFlashFirmware =
    "unsigned int KVECmdLibBase::FlashFirmware(unsigned int, DeviceChunk*, void (*)(unsigned int))";
constexpr const char* kSigFlashFirmwareLegacy =
    "unsigned int KVECmdLibBase::FlashFirmwareLegacy(unsigned int, DeviceChunk*, "
    "void (*)(unsigned int))";

// The command interface of an engine-class device.
constexpr uint16_t kVendorId = HIDLib::kMakerVendorId;
constexpr unsigned kUsage = 1;
constexpr uint16_t kUsagePage = 0xFFC0;

// Every wait of an update is a count of sleeps up to this limit.
constexpr unsigned kWaitLimitMs = 300000;
constexpr unsigned kLookupStepMs = 100;
constexpr unsigned kReadyStepMs = 200;
constexpr unsigned kProgrammingStepMs = 100;

// Command and response reports: report id 0, command code, arguments.
constexpr unsigned kCommandLength = 33;
constexpr unsigned kWritePolls = 16;
constexpr unsigned kReadPolls = 5;
// Data block reports (feature): 0, 0x25, 0, then up to 512 bytes of image data.
constexpr unsigned kBlockReportLength = 515;
constexpr unsigned kBlockDataOffset = 3;
constexpr unsigned kMaxBlockData = kBlockReportLength - kBlockDataOffset;

enum : uint8_t {
    kCmdLeaveUpdateMode = 0x01,
    kCmdEnterUpdateMode = 0x02,
    kCmdUpdateInfo = 0x21,
    kCmdReady = 0x22,
    kCmdStartProgramming = 0x23,
    kCmdBlockAddress = 0x24,
    kCmdDataBlock = 0x25,
};

using CommandReport = std::array<uint8_t, kCommandLength>;

unsigned SendCommand(HIDLib& hid, unsigned handle, CommandReport& report, uint8_t code,
                     std::initializer_list<uint8_t> arguments = {}) {
    report.fill(0);
    report[1] = code;
    std::copy(arguments.begin(), arguments.end(), report.begin() + 2);
    return hid.Write(handle, HID_REPORT_IO, report.data(), kCommandLength, kWritePolls);
}

unsigned ReadResponse(HIDLib& hid, unsigned handle, CommandReport& report) {
    return hid.Read(handle, HID_REPORT_IO, report.data(), kCommandLength, kReadPolls);
}

uint16_t LoadU16(const CommandReport& report, size_t offset) {
    return static_cast<uint16_t>(report[offset] | (report[offset + 1] << 8));
}

bool IsReady(const CommandReport& report) { return report[1] == 0x10 && report[2] == 0x01; }

// What a device leaves in the buffer of a failed read when it refuses to start programming.
bool HasRefusalMarker(const CommandReport& report) {
    return report[1] == 0xAA && report[2] == 0x55 && report[3] == 0x23 && report[4] == 0xDC;
}

// The answer to the update-information command.
struct UpdateInformation {
    uint16_t blockSize = 0;
    uint16_t imageSize = 0;
    uint16_t startAddress = 0;
    uint16_t preparationDelayMs = 0;  // older protocol only
    uint16_t blockDelayMs = 0;        // older protocol only

    explicit UpdateInformation(const CommandReport& report)
        : blockSize(LoadU16(report, 5)),
          imageSize(LoadU16(report, 7)),
          startAddress(LoadU16(report, 9)),
          preparationDelayMs(LoadU16(report, 11)),
          blockDelayMs(LoadU16(report, 13)) {}

    // A block must fit the data block report, and the image must be exactly the file.
    bool Accepts(long long fileLength) const {
        return blockSize != 0 && blockSize <= kMaxBlockData && fileLength == imageSize;
    }
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using ImageFile = std::unique_ptr<std::FILE, FileCloser>;

// The file's length in bytes, or -1 when it cannot be determined.
long long FileLength(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return -1;
    return std::ftell(file);
}

enum class ProgrammingStart { Started, Refused, TimedOut };

}  // namespace

KVECmdLibBase::KVECmdLibBase()
    : hid(HIDLib::Instance()), progressCallback(nullptr), kveCommandCallback(nullptr) {}

KVECmdLibBase::KVECmdLibBase(const KVECmdLibBase& other)
    : hid(other.hid),
      progressCallback(other.progressCallback),
      kveCommandCallback(other.kveCommandCallback.load()) {}

KVECmdLibBase& KVECmdLibBase::operator=(const KVECmdLibBase& other) {
    hid = other.hid;
    progressCallback = other.progressCallback;
    kveCommandCallback = other.kveCommandCallback.load();
    return *this;
}

KVECmdLibBase::~KVECmdLibBase() = default;

void KVECmdLibBase::InitializeKveCommandBindingListener() {}

void KVECmdLibBase::SetKVECommandCallback(DeviceLibCallback callback) {
    kveCommandCallback = callback;
}

void KVECmdLibBase::NotifyKVECommandCallback(int32_t commandId) {
    DeviceLibCallback callback = kveCommandCallback.load();
    if (callback != nullptr) callback(nullptr, &commandId);
}

bool KVECmdLibBase::IsDeviceConnected(uint32_t productId) {
    DeviceInfo* list = nullptr;
    DeviceLib_GetDevices(&list);
    bool found = false;
    for (DeviceInfo* device = list; device != nullptr && !found; device = device->next)
        found = device->productId == productId;
    DeviceLib_FreeDevices(list);
    return found;
}

bool KVECmdLibBase::ReadUpdateInfo(const DeviceChunk& chunk, KVFirmwareUpdateInfo& info) {
    if (chunk.data == nullptr || chunk.length < sizeof(KVFirmwareUpdateInfo)) return false;
    std::memcpy(&info, chunk.data, sizeof info);
    return std::memchr(info.fileName, 0, sizeof info.fileName) != nullptr;
}

bool KVECmdLibBase::FindDeviceHandle(uint16_t vendorId, uint16_t productId, unsigned usage,
                                     uint16_t usagePage, unsigned& handle) {
    DeviceInfo* list = nullptr;
    DeviceLib_GetDevices(&list);
    bool found = false;
    for (const DeviceInfo* device = list; device != nullptr; device = device->next) {
        if (device->vendorId == vendorId && device->productId == productId &&
            device->usage == usage && device->usagePage == usagePage) {
            handle = device->handle;
            found = true;
            break;
        }
    }
    DeviceLib_FreeDevices(list);
    return found;
}

bool KVECmdLibBase::WaitForDeviceHandle(uint16_t productId, unsigned& handle) {
    bool found = FindDeviceHandle(kVendorId, productId, kUsage, kUsagePage, handle);
    for (unsigned counted = 0; !found && counted < kWaitLimitMs; counted += kLookupStepMs) {
        kve::platform::Sleep(kLookupStepMs);
        found = FindDeviceHandle(kVendorId, productId, kUsage, kUsagePage, handle);
    }
    return found;
}

void KVECmdLibBase::NotifyFirmwareCallback(unsigned done, unsigned total) {
    if (progressCallback == nullptr || total == 0) return;
    progressCallback(static_cast<uint32_t>(done * 100u) / total);
}

KVECMD_STATUS KVECmdLibBase::PrepareDevice(unsigned handle, KVFirmwareUpdateInfo* info,
                                           unsigned& updateHandle) {
    if (info == nullptr || hid == nullptr) return KVECMD_PREPARE_FAILED;
    CommandReport report;
    if (SendCommand(*hid, handle, report, kCmdEnterUpdateMode, {0x00, 0x10}) != 0)
        return KVECMD_PREPARE_FAILED;
    if (!WaitForDeviceHandle(static_cast<uint16_t>(info->updateProductId), updateHandle))
        return KVECMD_PREPARE_FAILED;

    auto askReady = [&] {
        return SendCommand(*hid, updateHandle, report, kCmdReady) == 0 &&
               ReadResponse(*hid, updateHandle, report) == 0;
    };
    if (!askReady()) return KVECMD_PREPARE_FAILED;
    for (unsigned counted = 0; !IsReady(report) && counted < kWaitLimitMs;
         counted += kReadyStepMs) {
        kve::platform::Sleep(kReadyStepMs);
        if (!askReady()) return KVECMD_PREPARE_FAILED;
    }
    return IsReady(report) ? KVECMD_OK : KVECMD_PREPARE_FAILED;
}

KVECMD_STATUS KVECmdLibBase::FlashFirmware(unsigned handle, DeviceChunk* chunk,
                                           KVEProgressCallback progress) {
    return RunUpdate(handle, chunk, progress, false);
}

KVECMD_STATUS KVECmdLibBase::FlashFirmwareLegacy(unsigned handle, DeviceChunk* chunk,
                                                 KVEProgressCallback progress) {
    return RunUpdate(handle, chunk, progress, true);
}

KVECMD_STATUS KVECmdLibBase::RunUpdate(unsigned handle, DeviceChunk* chunk,
                                       KVEProgressCallback progress, bool legacy) {
    const char* signature = legacy ? kSigFlashFirmwareLegacy : kSigFlashFirmware;
    progressCallback = progress;
    KVFirmwareUpdateInfo info;
    if (chunk == nullptr || !ReadUpdateInfo(*chunk, info)) return KVECMD_BAD_DATA;

    // A device already listed in update mode is used as it is.
    unsigned device = 0;
    if (!FindDeviceHandle(kVendorId, static_cast<uint16_t>(info.updateProductId), kUsage,
                          kUsagePage, device)) {
        const KVECMD_STATUS prepared = PrepareDevice(handle, &info, device);
        if (prepared != KVECMD_OK) return prepared;
    }
    if (hid == nullptr) return KVECMD_PREPARE_FAILED;
    HIDLib& io = *hid;
    CommandReport report;

    ImageFile file(std::fopen(info.fileName, "rb"));
    if (!file) {
        SendCommand(io, device, report, kCmdLeaveUpdateMode);
        Diagnostics::Report(signature, "Error opening fw file\n");
        return KVECMD_NOT_FOUND;
    }

    if (SendCommand(io, device, report, kCmdUpdateInfo) != 0) return KVECMD_BAD_DATA;
    // Without usable update information nothing is programmed; the device stays in update mode.
    if (ReadResponse(io, device, report) != 0) return KVECMD_BAD_DATA;
    const UpdateInformation update(report);
    if (!update.Accepts(FileLength(file.get()))) return KVECMD_BAD_DATA;

    if (SendCommand(io, device, report, kCmdStartProgramming) != 0) return KVECMD_FLASH_FAILED;

    bool blocksDone = true;
    if (legacy) {
        if (update.preparationDelayMs != 0) kve::platform::Sleep(update.preparationDelayMs);
    } else {
        report.fill(0);
        unsigned status = ReadResponse(io, device, report);
        for (unsigned counted = 0;
             status != 0 && !HasRefusalMarker(report) && counted < kWaitLimitMs;
             counted += kProgrammingStepMs) {
            status = ReadResponse(io, device, report);
            kve::platform::Sleep(kProgrammingStepMs);
        }
        if (status != 0 && !HasRefusalMarker(report)) return KVECMD_FLASH_FAILED;
        blocksDone = status == 0;
    }

    if (blocksDone) {
        std::rewind(file.get());
        const unsigned blockSize = update.blockSize;
        const unsigned imageSize = update.imageSize;
        const unsigned blocks = imageSize / blockSize + (imageSize % blockSize != 0 ? 1 : 0);
        Diagnostics::Report(signature, "Writing %d %dbyte blocks\n", static_cast<int>(blocks),
                            static_cast<int>(blockSize));
        std::array<uint8_t, kBlockReportLength> block;
        unsigned done = 0;
        for (unsigned i = 0; i < blocks && blocksDone; ++i) {
            const unsigned offset = i * blockSize;
            const uint16_t address = static_cast<uint16_t>(update.startAddress + offset);
            const unsigned length = std::min(blockSize, imageSize - offset);
            block.fill(0);
            block[1] = kCmdDataBlock;
            // A file that shrank under the update is not padded out: the block phase fails.
            blocksDone =
                std::fread(block.data() + kBlockDataOffset, 1, length, file.get()) == length &&
                SendCommand(io, device, report, kCmdBlockAddress,
                            {0x00, static_cast<uint8_t>(address & 0xFF),
                             static_cast<uint8_t>(address >> 8)}) == 0 &&
                io.Write(device, HID_REPORT_FEATURE, block.data(), kBlockReportLength,
                         kWritePolls) == 0;
            if (!blocksDone) break;
            if (legacy) {
                if (update.blockDelayMs != 0) kve::platform::Sleep(update.blockDelayMs);
            } else if (ReadResponse(io, device, report) != 0) {
                blocksDone = false;
                break;
            }
            done += length;
            Diagnostics::Report(signature, "%d / %d done\n", static_cast<int>(done),
                                static_cast<int>(imageSize));
            NotifyFirmwareCallback(done, imageSize);
        }
    }

    const bool left = SendCommand(io, device, report, kCmdLeaveUpdateMode) == 0;
    if (legacy && left) {
        // The device comes back in normal operation; whether it does changes nothing.
        unsigned back = 0;
        WaitForDeviceHandle(static_cast<uint16_t>(info.appProductId), back);
    }
    return blocksDone && left ? KVECMD_OK : KVECMD_FLASH_FAILED;
}
