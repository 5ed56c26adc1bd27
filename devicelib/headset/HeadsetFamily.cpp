// The headset family's row: chunks of library type DLLIB_RQ4 go to RQ4Lib. DLTID_CNXTFWFILENAME
// flashes the image it names (written) or verifies it (read) in the firmware frame; DLTID_CNXTCMD
// passes one chip command through.
#include <kvedevice/DeviceLib.h>

#include <algorithm>
#include <string>

#include "CxAudioHidDev20805.h"
#include "HeadsetChunkFits.h"
#include "RQ4Lib.h"
#include "devicelib/Diagnostics.h"
#include "devicelib/DeviceLib.h"
#include "devicelib/Family.h"

namespace kve {
namespace {

constexpr const char* kSigHandleRQ4Cmd =
    "unsigned int DeviceLib::HandleRQ4Cmd(unsigned int, DeviceChunk*)";

unsigned FlashOrVerify(const ChunkCall& call, RQ4Lib& headset) {
    // Only a headset is flashed: any other handle is no device, and nothing starts.
    DeviceInfo* device = call.FindDevice();
    const bool isHeadset = device != nullptr && device->vendorId == CxAudioHidDev20805::kVendorId &&
                           device->productId == CxAudioHidDev20805::kProductId;
    delete device;
    if (!isHeadset) return DL_STATUS_NO_DEVICE;
    // The path ends at the payload's end or at a NUL within it.
    const auto* bytes = reinterpret_cast<const char*>(call.chunk.data);
    const std::string path(bytes, std::find(bytes, bytes + call.chunk.length, '\0'));
    const bool verify = (call.chunk.type & DEVICELIB_READ_FLAG) != 0;
    return call.RunFirmware([&](void (*progress)(unsigned)) {
        Diagnostics::Print("Flashing FW %s\n", path.c_str());
        return verify ? headset.VerifyFirmware(path.c_str(), progress) : headset.FlashFirmware(path.c_str(), progress);
    });
}

unsigned HandleHeadsetChunk(const ChunkCall& call) {
    auto* headset = call.FamilyLibrary<RQ4Lib>();
    if (headset == nullptr) return DL_STATUS_NO_RQ4;
    WriteChunkLines(kSigHandleRQ4Cmd, "RQ4 Chunk", call.chunk);
    if (StartsFirmwareOperation(DLLIB_RQ4, call.chunk.type)) return FlashOrVerify(call, *headset);
    if ((call.chunk.type & ~DEVICELIB_READ_FLAG) != DLTID_CNXTCMD) return 0;
    DeviceInfo* device = call.FindDevice();
    if (device == nullptr) return DL_STATUS_NO_DEVICE;
    delete device;
    return headset->SendCommand(call.chunk.data, call.chunk.length);
}

constexpr FirmwareChunkId kFirmwareChunks[] = {
    // Flashes an image, or verifies it when the chunk is read.
    {DLTID_CNXTFWFILENAME, true},
};

constexpr FirmwareEntry kFirmware{
    .chunks = kFirmwareChunks,
    .failure = [](unsigned status) {
        return status == DL_STATUS_NO_DEVICE || status == DL_STATUS_BAD_FILE ? status : DL_STATUS_FLASH_FAILED;
    },
};

}  // namespace

template <>
struct FamilyField<DLLIB_RQ4> {
    static void Publish(DeviceLib& lib, void* library) { lib.rq4 = static_cast<RQ4Lib*>(library); }
};

extern const Family kHeadsetFamily;
constinit const Family kHeadsetFamily{
    .libType = DLLIB_RQ4,
    .take = [] { return static_cast<void*>(RQ4Lib::Instance()); },
    .publish = FamilyField<DLLIB_RQ4>::Publish,
    .handle = HandleHeadsetChunk,
    .fits = HeadsetChunkFits,
    .firmware = &kFirmware,
};

}  // namespace kve
