/*
 * Holds the part shared by every engine library: the host callbacks and the firmware update over
 * HID. An update runs RunUpdate, then StartUpdate, then Update::Run. StartUpdate reads the update
 * record from the chunk. It then takes a device already listed under the update product id, or
 * switches the device into update mode through PrepareDevice. Update loads the image file and asks
 * the device for block size, image size and start address. It starts programming, writes the image
 * block by block and leaves update mode. Commands and answers are 33-byte IO reports, and image
 * data travels in 515-byte feature reports.
 */
#include "KVECmdLibBase.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "devicelib/Diagnostics.h"
#include "devicelib/FailureCause.h"
#include "devicelib/LittleEndian.h"
#include "devicelib/hid/HIDLib.h"
#include "platform/Clock.h"
#include "platform/ImageFile.h"

using kve::Diagnostics;
using kve::FailureCause;

namespace {

constexpr const char* kSigFlashFirmware =
    "unsigned int KVECmdLibBase::FlashFirmware(unsigned int, DeviceChunk*, void (*)(unsigned int))";
constexpr const char* kSigFlashFirmwareLegacy =
    "unsigned int KVECmdLibBase::FlashFirmwareLegacy(unsigned int, DeviceChunk*, "
    "void (*)(unsigned int))";

// The command interface of an engine-class device.
constexpr uint16_t kVendorId = HIDLib::kMakerVendorId;
// Together with the vendor id, this usage and usage page select the command interface in every
// device lookup.
constexpr unsigned kUsage = 1;
constexpr uint16_t kUsagePage = 0xFFC0;

// Every wait of an update is a count of sleeps up to this limit.
constexpr unsigned kWaitLimitMs = 300000;
// Device lookups retry every 100 ms, so one wait has at most 3000 retries.
constexpr unsigned kLookupStepMs = 100;
// Readiness polls come every 200 ms, so at most 1500 of them.
constexpr unsigned kReadyStepMs = 200;
// Reads while programming starts are spaced 100 ms apart, so at most 3000 of them.
constexpr unsigned kProgrammingStepMs = 100;

// Command and response reports: report id 0, command code, arguments.
constexpr unsigned kCommandLength = 33;
constexpr unsigned kWritePolls = 16;
constexpr unsigned kReadPolls = 5;
// Data block reports (feature): 0, 0x25, 0, then up to 512 bytes of image data.
constexpr unsigned kBlockReportLength = 515;
constexpr unsigned kBlockDataOffset = 3;
// 512 bytes, the most image data one block report carries.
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
    // The buffer is cleared first, because it also holds the previous answer and none of those
    // bytes should go out with the new command; byte 0 stays the report id 0.
    report.fill(0);
    report[1] = code;
    // Arguments start at byte 2, and the callers here pass at most three.
    std::copy(arguments.begin(), arguments.end(), report.begin() + 2);
    return hid.Write(handle, HID_REPORT_IO, report.data(), kCommandLength, kWritePolls);
}

unsigned ReadResponse(HIDLib& hid, unsigned handle, CommandReport& report) {
    // The answer overwrites the same buffer the command was built in.
    return hid.Read(handle, HID_REPORT_IO, report.data(), kCommandLength, kReadPolls);
}

uint16_t LoadU16(const CommandReport& report, size_t offset) { return kve::LoadU16(report.data() + offset); }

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

    // Reads five little-endian words from byte 5 onward. Both delays are read for either protocol,
    // but only the legacy path uses them.
    explicit UpdateInformation(const CommandReport& report)
        : blockSize(LoadU16(report, 5)),
          imageSize(LoadU16(report, 7)),
          startAddress(LoadU16(report, 9)),
          preparationDelayMs(LoadU16(report, 11)),
          blockDelayMs(LoadU16(report, 13)) {}

    // A block must fit the data block report, and the image must be exactly the file. Empty when it
    // can be followed, else why not.
    std::string Refusal(const std::vector<uint8_t>* image) const {
        if (blockSize == 0) return "the block size is 0";
        // For example, a block size of 600 is refused and 512 passes.
        if (blockSize > kMaxBlockData)
            return "the block size " + std::to_string(blockSize) + " is above the " + std::to_string(kMaxBlockData) +
                   " bytes a data block report holds";
        // image is null when the file was larger than kMaxImageBytes.
        if (image == nullptr) return "the image file is larger than the 65535 bytes of any image";
        // An image size of 4096 against a 4000-byte file is refused. This check is what keeps
        // every block written later inside the loaded file.
        if (image->size() != imageSize)
            return "the image size " + std::to_string(imageSize) + " is not the file's " +
                   std::to_string(image->size()) + " bytes";
        return {};
    }
};

// Image sizes are 16-bit numbers: a larger file is never the image.
constexpr uint64_t kMaxImageBytes = 0xFFFF;

}  // namespace

KVECmdLibBase::KVECmdLibBase()
    : hid(HIDLib::Instance()), progressCallback(nullptr), kveCommandCallback(nullptr) {}

// The atomic callback member cannot be copied directly, so its current value is loaded.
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

// The base library runs no listener, so the call does nothing here; KVECmdLib overrides it.
void KVECmdLibBase::InitializeKveCommandBindingListener() {}

void KVECmdLibBase::SetKVECommandCallback(DeviceLibCallback callback) {
    kveCommandCallback = callback;
}

void KVECmdLibBase::NotifyKVECommandCallback(int32_t commandId) {
    // The callback is loaded once, so one that is cleared meanwhile is either called as loaded or
    // not called at all. The id lives in this frame, so its pointer is valid only during the call.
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
    // A chunk shorter than the record is refused before anything is copied.
    if (chunk.data == nullptr || chunk.length < sizeof(KVFirmwareUpdateInfo)) return false;
    std::memcpy(&info, chunk.data, sizeof info);
    // The file name must end inside its field: a zero byte anywhere in it is accepted, and a full
    // field without one is refused.
    return std::memchr(info.fileName, 0, sizeof info.fileName) != nullptr;
}

bool KVECmdLibBase::FindDeviceHandle(uint16_t vendorId, uint16_t productId, unsigned usage,
                                     uint16_t usagePage, unsigned& handle) {
    DeviceInfo* list = nullptr;
    DeviceLib_GetDevices(&list);
    bool found = false;
    // The first matching entry in list order wins.
    for (const DeviceInfo* device = list; device != nullptr; device = device->next) {
        if (device->vendorId == vendorId && device->productId == productId &&
            device->usage == usage && device->usagePage == usagePage) {
            handle = device->handle;
            found = true;
            break;
        }
    }
    // The list is freed on both outcomes; only the numeric handle is kept.
    DeviceLib_FreeDevices(list);
    return found;
}

bool KVECmdLibBase::WaitForDeviceHandle(uint16_t productId, unsigned& handle) {
    // One lookup runs before any sleep, then one every 100 ms, for up to 3001 lookups. Time spent
    // in the lookups is not counted, so the wait takes longer than 300000 ms of wall time.
    bool found = FindDeviceHandle(kVendorId, productId, kUsage, kUsagePage, handle);
    for (unsigned counted = 0; !found && counted < kWaitLimitMs; counted += kLookupStepMs) {
        kve::platform::Sleep(kLookupStepMs);
        found = FindDeviceHandle(kVendorId, productId, kUsage, kUsagePage, handle);
    }
    return found;
}

void KVECmdLibBase::NotifyFirmwareCallback(unsigned done, unsigned total) {
    // A total of 0 would divide by zero, so nothing is reported.
    if (progressCallback == nullptr || total == 0) return;
    // The percentage is truncated, so 1536 of 4096 gives 37. During an update, done is at most
    // 65535, so done * 100 fits.
    progressCallback(static_cast<uint32_t>(done * 100u) / total);
}

KVECMD_STATUS KVECmdLibBase::PrepareDevice(unsigned handle, KVFirmwareUpdateInfo* info,
                                           unsigned& updateHandle) {
    if (info == nullptr || hid == nullptr) return KVECMD_PREPARE_FAILED;
    CommandReport report;
    // The command goes to the caller's handle. From here on the code talks only to the separate
    // device entry listed under the update product id.
    if (SendCommand(*hid, handle, report, kCmdEnterUpdateMode, {0x00, 0x10}) != 0)
        return KVECMD_PREPARE_FAILED;
    if (!WaitForDeviceHandle(static_cast<uint16_t>(info->updateProductId), updateHandle))
        return KVECMD_PREPARE_FAILED;

    // Each round writes the ready command and reads the answer into report. A failed write or read
    // ends the preparation at once rather than retrying.
    auto askReady = [&] {
        return SendCommand(*hid, updateHandle, report, kCmdReady) == 0 &&
               ReadResponse(*hid, updateHandle, report) == 0;
    };
    if (!askReady()) return KVECMD_PREPARE_FAILED;
    // Up to 1500 more rounds run, 200 ms apart, until the answer reads as ready.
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

// One update: the image file read once, the update information, the start of programming, the
// blocks and the end of update mode. Each step that fails says why in `cause`.
class KVECmdLibBase::Update {
public:
    Update(KVECmdLibBase& library_, HIDLib& io_, unsigned device_, const KVFirmwareUpdateInfo& info_, bool legacy_,
           const char* signature_)
        : library(library_), io(io_), device(device_), info(info_), legacy(legacy_), signature(signature_) {}

    KVECMD_STATUS Run() {
        // A missing or unreadable file gives KVECMD_NOT_FOUND, which the engine family's firmware
        // failure mapping turns into DL_STATUS_BAD_FILE. The leave-update-mode command is sent
        // first, and its result is not checked.
        if (!LoadImage()) {
            SendCommand(io, device, report, kCmdLeaveUpdateMode);
            Diagnostics::Report(signature, "Error opening fw file\n");
            return KVECMD_NOT_FOUND;
        }
        // Without usable update information nothing is programmed; the device stays in update mode.
        if (!AskUpdateInformation()) return KVECMD_BAD_DATA;
        if (SendCommand(io, device, report, kCmdStartProgramming) != 0) {
            cause = FailureCause("starting programming", "the request was not written");
            return KVECMD_FLASH_FAILED;
        }
        // This stays true on the legacy path; on the current path the device's answer sets it.
        bool blocksDone = true;
        // The legacy path reads no start answer; it sleeps for the announced preparation delay
        // instead, and 0 means no pause.
        if (legacy) {
            if (update.preparationDelayMs != 0) kve::platform::Sleep(update.preparationDelayMs);
        } else if (!WaitForProgramming(blocksDone)) {
            return KVECMD_FLASH_FAILED;
        }
        // A refusal skips the blocks but still leaves update mode, and the result is
        // KVECMD_FLASH_FAILED with the refusal as cause.
        if (blocksDone) blocksDone = WriteBlocks();
        // LeaveUpdateMode is evaluated first, so it is sent even when a block failed.
        return LeaveUpdateMode() && blocksDone ? KVECMD_OK : KVECMD_FLASH_FAILED;
    }

    const FailureCause& Cause() const { return cause; }

private:
    bool LoadImage() {
        namespace platform = kve::platform;
        // A file over 65535 bytes is not an error at this point: tooLarge makes the update
        // information check refuse it with its own reason.
        switch (platform::ReadImageFile(info.fileName, kMaxImageBytes, image)) {
            case platform::ImageFileRead::Read: return true;
            // Never the image the device asks for; the update information says so.
            case platform::ImageFileRead::TooLarge: tooLarge = true; return true;
            case platform::ImageFileRead::Refused: break;
        }
        cause = FailureCause::OfSystem("reading the image file");
        return false;
    }

    bool AskUpdateInformation() {
        const char* step = "asking for the update information";
        if (SendCommand(io, device, report, kCmdUpdateInfo) != 0) {
            cause = FailureCause(step, "the request was not written");
            return false;
        }
        if (ReadResponse(io, device, report) != 0) {
            cause = FailureCause(step, "no answer was read");
            return false;
        }
        // update is replaced only after a whole answer was read, so after a failure it keeps its
        // zero values.
        update = UpdateInformation(report);
        const std::string refusal = update.Refusal(tooLarge ? nullptr : &image);
        if (!refusal.empty()) cause = FailureCause("following the update information", refusal);
        return refusal.empty();
    }

    // Reads until the device answers or shows its refusal; false when the wait runs out. A refusal
    // leaves `blocksDone` false: no block is written.
    bool WaitForProgramming(bool& blocksDone) {
        // Cleared so that a refusal marker left from an earlier answer cannot be taken for this
        // one.
        report.fill(0);
        unsigned status = ReadResponse(io, device, report);
        // Status 0 is an answer. Otherwise the buffer left by the failed read is checked for the
        // refusal marker. Up to 3000 more reads follow, each followed by a 100 ms sleep.
        for (unsigned counted = 0; status != 0 && !HasRefusalMarker(report) && counted < kWaitLimitMs;
             counted += kProgrammingStepMs) {
            status = ReadResponse(io, device, report);
            kve::platform::Sleep(kProgrammingStepMs);
        }
        if (status != 0 && !HasRefusalMarker(report)) {
            cause = FailureCause("waiting for programming to start",
                                 "no answer within " + std::to_string(kWaitLimitMs) + " ms");
            return false;
        }
        // An answer means programming goes ahead. The marker means a refusal, which still counts
        // as a finished wait.
        blocksDone = status == 0;
        if (!blocksDone) cause = FailureCause("waiting for programming to start", "the device refused to program");
        return true;
    }

    bool WriteBlocks() {
        const unsigned blockSize = update.blockSize;
        const unsigned imageSize = update.imageSize;
        // Ceiling division: an image of 4096 with blocks of 500 gives 8 full blocks plus one of 96
        // bytes, 9 in all. blockSize cannot be 0 here, because the update information check
        // refused it.
        const unsigned blocks = imageSize / blockSize + (imageSize % blockSize != 0 ? 1 : 0);
        Diagnostics::Report(signature, "Writing %d %dbyte blocks\n", static_cast<int>(blocks),
                            static_cast<int>(blockSize));
        unsigned done = 0;
        for (unsigned i = 0; i < blocks; ++i) {
            const unsigned offset = i * blockSize;
            // Only the last block can be shorter than blockSize.
            const unsigned length = std::min(blockSize, imageSize - offset);
            // The address wraps at 16 bits; for example, start 0x1000 plus offset 1024 gives
            // 0x1400.
            const char* failure = WriteBlock(static_cast<uint16_t>(update.startAddress + offset), offset, length);
            if (failure != nullptr) {
                cause = FailureCause("writing block " + std::to_string(i) + " of " + std::to_string(blocks), failure);
                return false;
            }
            done += length;
            Diagnostics::Report(signature, "%d / %d done\n", static_cast<int>(done), static_cast<int>(imageSize));
            // Progress is reported after every block, as a percentage of the image.
            library.NotifyFirmwareCallback(done, imageSize);
        }
        return true;
    }

    // One block: its address, its data, and (current protocol) the device's answer or (legacy) the
    // announced delay. Null when it went, else what failed.
    const char* WriteBlock(uint16_t address, unsigned offset, unsigned length) {
        if (SendCommand(io, device, report, kCmdBlockAddress,
                        {0x00, static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8)}) != 0)
            return "the block address was not written";
        // Zeroed so that the tail of a short last block is sent as zeros.
        std::array<uint8_t, kBlockReportLength> block{};
        block[1] = kCmdDataBlock;
        // The copy stays in range because the image holds exactly imageSize bytes and offset +
        // length never exceeds that.
        std::copy_n(image.begin() + offset, length, block.begin() + kBlockDataOffset);
        if (io.Write(device, HID_REPORT_FEATURE, block.data(), kBlockReportLength, kWritePolls) != 0)
            return "the data block was not written";
        if (legacy) {
            if (update.blockDelayMs != 0) kve::platform::Sleep(update.blockDelayMs);
        } else if (ReadResponse(io, device, report) != 0) {
            return "the data block was not answered";
        }
        return nullptr;
    }

    bool LeaveUpdateMode() {
        if (SendCommand(io, device, report, kCmdLeaveUpdateMode) != 0) {
            // A cause from an earlier step is kept, so the first failure is the one reported.
            if (!cause.Failed()) cause = FailureCause("leaving update mode", "the request was not written");
            return false;
        }
        if (legacy) {
            // The device comes back in normal operation; whether it does changes nothing.
            unsigned back = 0;
            // This can block for up to the kWaitLimitMs of counted sleeps before the update
            // returns.
            library.WaitForDeviceHandle(static_cast<uint16_t>(info.appProductId), back);
        }
        return true;
    }

    KVECmdLibBase& library;
    HIDLib& io;
    const unsigned device;
    // Refers to the record local to StartUpdate, which outlives Run.
    const KVFirmwareUpdateInfo& info;
    const bool legacy;
    const char* const signature;
    CommandReport report{};
    std::vector<uint8_t> image;
    bool tooLarge = false;
    // Stays zero until AskUpdateInformation fills it.
    UpdateInformation update{CommandReport{}};
    FailureCause cause;
};

KVECMD_STATUS KVECmdLibBase::RunUpdate(unsigned handle, DeviceChunk* chunk, KVEProgressCallback progress,
                                       bool legacy) {
    const char* signature = legacy ? kSigFlashFirmwareLegacy : kSigFlashFirmware;
    // Cleared so that any failure reported later belongs to this update only.
    kve::ClearLastFailure();
    // The callback is kept after the update ends, until the next update replaces it.
    progressCallback = progress;
    FailureCause cause;
    const KVECMD_STATUS status = StartUpdate(handle, chunk, legacy, signature, cause);
    // Only failures are reported, once, with the cause of the first step that failed.
    if (status != KVECMD_OK) kve::ReportFailure(signature, cause);
    return status;
}

KVECMD_STATUS KVECmdLibBase::StartUpdate(unsigned handle, DeviceChunk* chunk, bool legacy, const char* signature,
                                         FailureCause& cause) {
    KVFirmwareUpdateInfo info;
    if (chunk == nullptr || !ReadUpdateInfo(*chunk, info)) {
        cause = FailureCause("reading the update record", "the chunk holds no whole record with a file name");
        return KVECMD_BAD_DATA;
    }
    // A device already listed in update mode is used as it is.
    unsigned device = 0;
    // A device already in update mode is used as it is, and handle is then not used. Otherwise
    // PrepareDevice switches the device behind handle.
    if (!FindDeviceHandle(kVendorId, static_cast<uint16_t>(info.updateProductId), kUsage, kUsagePage, device)) {
        const KVECMD_STATUS prepared = PrepareDevice(handle, &info, device);
        if (prepared != KVECMD_OK) {
            // Every preparation failure gets this one cause, whichever step of PrepareDevice
            // failed.
            cause = FailureCause("switching the device into update mode", "it did not come back ready in update mode");
            return prepared;
        }
    }
    if (hid == nullptr) {
        cause = FailureCause("switching the device into update mode", "there is no HID layer");
        return KVECMD_PREPARE_FAILED;
    }
    Update update(*this, *hid, device, info, legacy, signature);
    const KVECMD_STATUS status = update.Run();
    // The cause is copied out before update goes out of scope.
    cause = update.Cause();
    return status;
}
