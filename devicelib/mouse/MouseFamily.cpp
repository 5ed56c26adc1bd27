// The mouse family's row: chunks of library type DLLIB_Z5 go to the mouse-family library with the
// product id of the interface they are sent to.
#include <kvedevice/DeviceLib.h>

#include "MouseChunkFits.h"
#include "Z5Lib.h"
#include "devicelib/DeviceLib.h"
#include "devicelib/Family.h"

namespace kve {
namespace {

constexpr const char* kSigHandleZ5Cmd =
    "unsigned int DeviceLib::HandleZ5Cmd(unsigned int, DeviceChunk*)";

unsigned HandleMouseChunk(const ChunkCall& call) {
    // A mouse library missing at Initialize is looked for again once the library has started (no
    // more often than Z5Lib allows), so installing it later needs no restart of the host.
    Z5LibBase* mouse = call.FamilyLibrary<Z5LibBase>();
    if (mouse == nullptr && call.Hid() != nullptr) mouse = Z5Lib::InstanceForChunk();
    if (mouse == nullptr) return DL_STATUS_NO_Z5;
    WriteChunkLines(kSigHandleZ5Cmd, "Z5 chunk", call.chunk);
    DeviceInfo* device = call.FindDevice();
    if (device == nullptr) return DL_STATUS_NO_DEVICE;
    const auto productId = static_cast<uint16_t>(device->productId);
    delete device;
    if ((call.chunk.type & DEVICELIB_READ_FLAG) != 0) return mouse->Read(productId, call.chunk);
    return mouse->Write(productId, call.chunk);
}

}  // namespace

template <>
struct FamilyField<DLLIB_Z5> {
    static void Publish(DeviceLib& lib, void* library) { lib.z5 = static_cast<Z5LibBase*>(library); }
};

extern const Family kMouseFamily;
constinit const Family kMouseFamily{
    .libType = DLLIB_Z5,
    .take = [] { return static_cast<void*>(static_cast<Z5LibBase*>(Z5Lib::Instance())); },
    .publish = FamilyField<DLLIB_Z5>::Publish,
    .handle = HandleMouseChunk,
    .fits = MouseChunkFits,
};

}  // namespace kve
