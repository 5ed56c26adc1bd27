/*
 * Checks that an engine chunk's payload holds every field its handler will read, so a stream that
 * would overrun a payload fails before it runs. Firmware chunks pass only if their update info can
 * be read. Driver-command chunks are measured by ReadDriverCommandLayout, which reports the
 * offsets it found. Fixed-size records need only their size.
 */
#include "EngineChunkFits.h"

#include "KVECmdLibBase.h"
#include "devicelib/ChunkTables.h"
#include "EnginePayloads.h"
#include "devicelib/ChunkWalk.h"

using kve::LoadU32;
using namespace kve::engine;

bool ReadDriverCommandLayout(const unsigned char* payload, uint64_t length,
                             EngineDriverCommandLayout& layout) {
    // The payload is a fixed head, valueCount 4-byte values, one more 4-byte field, a 4-byte byte
    // count and that many bytes. 64-bit sums let a count of 0xFFFFFFFF fail the length test
    // instead of wrapping.
    if (length < kDriverCommandValuesOffset) return false;
    layout.valueCount = LoadU32(payload + kDriverCommandCountOffset);
    layout.byteCountOffset = kDriverCommandValuesOffset + uint64_t{4} * layout.valueCount + 4;
    if (length < layout.byteCountOffset + 4) return false;
    layout.size = layout.byteCountOffset + 4 + LoadU32(payload + layout.byteCountOffset);
    return length >= layout.size;
}

bool EngineChunkFits(uint32_t type, const unsigned char* payload, uint32_t length) {
    // A null payload passes only when its length is 0, because then nothing is read.
    if (length > 0 && payload == nullptr) return false;
    const uint64_t have = length;
    // Firmware chunks are checked by parsing them the way their handler will, through a read-only
    // view of the payload.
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
            if (have < kMacroEventsOffset) return false;
            uint64_t count = LoadU32(payload + kMacroCountOffset);
            // Events past the maximum are cut, so a larger count needs no more bytes than 128
            // events: a count of 500 is checked as 128.
            if (count > kEngineMaxMacroEvents) count = kEngineMaxMacroEvents;  // the rest is cut
            return have >= kMacroEventsOffset + count * kRawEventSize;
        }
        case DLTID_SETMOUSEACCELDECEL: return have >= kCurveSize;
        case DLTID_SETMOUSESMOOTHING: return have >= kSmoothingSize;
        case DLTID_SETCPIVALUES:
        case DLTID_SETACTIVECPI: return have >= kWordSize;
        case DLTID_ADDKVECOMMAND: return have >= kCommandBindingSize;
        default: return true;  // nothing read (also every chunk with the read flag)
    }
}
