#include "EngineChunkFits.h"

#include "KVECmdLibBase.h"
#include "devicelib/ChunkTables.h"
#include "devicelib/ChunkWalk.h"

using kve::LoadU32;

namespace {

constexpr uint64_t kRawEventSize = 8;
constexpr uint64_t kMacroHeaderSize = 12;  // trigger, event count
constexpr uint64_t kMacroCountOffset = 8;
constexpr uint64_t kCommandBindingSize = 12;  // trigger, command id
constexpr uint64_t kAccelSize = 10;           // maxFactor, maxIPS, isAccel, level
constexpr uint64_t kSmoothingSize = 8;        // two u32
constexpr uint64_t kWordSize = 4;
constexpr uint64_t kDriverCommandHeaderSize = 8;  // command code, value count

}  // namespace

bool ReadDriverCommandLayout(const unsigned char* payload, uint64_t length,
                             EngineDriverCommandLayout& layout) {
    if (length < kDriverCommandHeaderSize) return false;
    layout.valueCount = LoadU32(payload + 4);
    layout.byteCountOffset = kDriverCommandHeaderSize + uint64_t{4} * layout.valueCount + 4;
    if (length < layout.byteCountOffset + 4) return false;
    layout.size = layout.byteCountOffset + 4 + LoadU32(payload + layout.byteCountOffset);
    return length >= layout.size;
}

bool EngineChunkFits(uint32_t type, const unsigned char* payload, uint32_t length) {
    if (length > 0 && payload == nullptr) return false;
    const uint64_t have = length;
    if (kve::StartsFirmwareOperation(DLLIB_KVE, type)) {
        DeviceChunk view{};
        view.length = length;
        view.data = const_cast<unsigned char*>(payload);  // only read
        KVFirmwareUpdateInfo info;
        return KVECmdLibBase::ReadUpdateInfo(view, info);
    }
    switch (type) {
        case DLTID_DRIVERCMD: {
            EngineDriverCommandLayout layout;
            return ReadDriverCommandLayout(payload, have, layout);
        }
        case DLTID_ADDMACRO: {
            if (have < kMacroHeaderSize) return false;
            uint64_t count = LoadU32(payload + kMacroCountOffset);
            if (count > kEngineMaxMacroEvents) count = kEngineMaxMacroEvents;  // the rest is cut
            return have >= kMacroHeaderSize + count * kRawEventSize;
        }
        case DLTID_SETMOUSEACCELDECEL: return have >= kAccelSize;
        case DLTID_SETMOUSESMOOTHING: return have >= kSmoothingSize;
        case DLTID_SETCPIVALUES:
        case DLTID_SETACTIVECPI: return have >= kWordSize;
        case DLTID_ADDKVECOMMAND: return have >= kCommandBindingSize;
        default: return true;  // nothing read (also every chunk with the read flag)
    }
}
