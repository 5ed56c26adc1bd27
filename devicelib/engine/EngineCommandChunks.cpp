#include "EngineCommandChunks.h"

#include <cstring>

#include "KVECmdLibBase.h"
#include "devicelib/Diagnostics.h"

using kve::Diagnostics;

namespace {

constexpr const char* kSigHandleKVECmd =
    "unsigned int DeviceLib::HandleKVECmd(unsigned int, DeviceChunk*)";

constexpr uint32_t kMaxMacroEvents = 128;

// Payload layouts.
constexpr uint64_t kRawEventSize = 8;
constexpr uint64_t kMacroHeaderSize = 12;     // trigger, event count
constexpr uint64_t kMacroCountOffset = 8;
constexpr uint64_t kCommandBindingSize = 12;  // trigger, command id
constexpr uint64_t kAccelSize = 10;           // maxFactor, maxIPS, isAccel, level
constexpr uint64_t kSmoothingSize = 8;
constexpr uint64_t kWordSize = 4;
constexpr uint64_t kDriverCommandHeaderSize = 8;  // command code, value count

uint32_t LoadU32(const unsigned char* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Where the parts of a driver command lie: n values from 8, one word the handler skips, the byte
// count m at 12 + 4n, m bytes from 16 + 4n. Sizes in 64 bits, so no count can wrap them.
struct DriverCommandLayout {
    uint32_t valueCount = 0;
    uint64_t byteCountOffset = 0;
    uint64_t size = 0;  // the bytes the whole command needs
};

bool DriverCommandFits(const unsigned char* payload, uint64_t length, DriverCommandLayout& layout) {
    if (length < kDriverCommandHeaderSize) return false;
    layout.valueCount = LoadU32(payload + 4);
    layout.byteCountOffset = kDriverCommandHeaderSize + uint64_t{4} * layout.valueCount + 4;
    if (length < layout.byteCountOffset + 4) return false;
    layout.size = layout.byteCountOffset + 4 + LoadU32(payload + layout.byteCountOffset);
    return length >= layout.size;
}

}  // namespace

bool IsEngineCommandChunk(uint32_t type) {
    switch (type) {
        case DLTID_DRIVERCMD:
        case DLTID_ADDMACRO:
        case DLTID_CLEARMACROS:
        case DLTID_SETMOUSEACCELDECEL:
        case DLTID_SETMOUSESMOOTHING:
        case DLTID_SETCPIVALUES:
        case DLTID_SETACTIVECPI:
        case DLTID_CLEARKVECOMMANDS:
        case DLTID_ADDKVECOMMAND:
        case DLTID_RESTOREDRIVERDEFAULTS: return true;
        default: return false;
    }
}

bool EngineChunkFits(uint32_t type, const unsigned char* payload, uint32_t length) {
    if (length > 0 && payload == nullptr) return false;
    const uint64_t have = length;
    switch (type & ~DEVICELIB_READ_FLAG) {
        case DLTID_KVFWFILENAME:
        case DLTID_KVFWFILENAMELEGACY: {
            DeviceChunk view{};
            view.length = length;
            view.data = const_cast<unsigned char*>(payload);
            KVFirmwareUpdateInfo info;
            return KVECmdLibBase::ReadUpdateInfo(view, info);
        }
        default: break;
    }
    if ((type & DEVICELIB_READ_FLAG) != 0) return true;  // skipped by the handler, never read
    switch (type) {
        case DLTID_DRIVERCMD: {
            DriverCommandLayout layout;
            return DriverCommandFits(payload, have, layout);
        }
        case DLTID_ADDMACRO: {
            if (have < kMacroHeaderSize) return false;
            uint64_t count = LoadU32(payload + kMacroCountOffset);
            if (count > kMaxMacroEvents) count = kMaxMacroEvents;  // the handler cuts the rest
            return have >= kMacroHeaderSize + count * kRawEventSize;
        }
        case DLTID_SETMOUSEACCELDECEL: return have >= kAccelSize;
        case DLTID_SETMOUSESMOOTHING: return have >= kSmoothingSize;
        case DLTID_SETCPIVALUES:
        case DLTID_SETACTIVECPI: return have >= kWordSize;
        case DLTID_ADDKVECOMMAND: return have >= kCommandBindingSize;
        default: return true;  // nothing read
    }
}

unsigned HandleEngineCommandChunk(KVECmdLibBase& engine, unsigned handle, DeviceChunk& chunk) {
    // The stream walk has refused payloads too short for what they claim; a chunk that reaches
    // this point unchecked is refused here before anything is sent.
    if (!EngineChunkFits(chunk.type, chunk.data, chunk.length)) return DL_STATUS_BAD_CHUNK;
    unsigned char* payload = chunk.data;
    KVECMD_STATUS status = KVECMD_OK;
    switch (chunk.type) {
        case DLTID_DRIVERCMD: {
            DriverCommandLayout layout;
            DriverCommandFits(payload, chunk.length, layout);
            const uint32_t byteCount = LoadU32(payload + layout.byteCountOffset);
            // The values are u32 words at a 4-byte offset; handed over as the library reads them.
            status = engine.DriverCommand(handle, LoadU32(payload),
                                          reinterpret_cast<const unsigned*>(payload + 8),
                                          layout.valueCount, payload + layout.byteCountOffset + 4,
                                          byteCount);
            break;
        }
        case DLTID_ADDMACRO: {
            const uint32_t count = LoadU32(payload + kMacroCountOffset);
            if (count > kMaxMacroEvents) {
                Diagnostics::Print("%d macro events exceeds the maximum per macro (%d). "
                                   "Truncating...\n",
                                   static_cast<int>(count), static_cast<int>(kMaxMacroEvents));
                std::memcpy(payload + kMacroCountOffset, &kMaxMacroEvents, sizeof kMaxMacroEvents);
            }
            status = engine.AddMacro(handle, payload);
            break;
        }
        case DLTID_CLEARMACROS: status = engine.ClearMacros(handle); break;
        case DLTID_SETMOUSEACCELDECEL:
            Diagnostics::Report(kSigHandleKVECmd,
                                "accelParams data: isAccel: %d, maxFactor: %d, maxIPS: %d, "
                                "level: %d\n",
                                payload[8], static_cast<int>(LoadU32(payload)),
                                static_cast<int>(LoadU32(payload + 4)), payload[9]);
            status = engine.SetMouseAccelDecel(handle, payload);
            break;
        case DLTID_SETMOUSESMOOTHING:
            status = engine.SetMouseSmoothing(handle, LoadU32(payload), LoadU32(payload + 4));
            break;
        case DLTID_SETCPIVALUES: status = engine.SetCPIValues(handle, LoadU32(payload)); break;
        case DLTID_SETACTIVECPI: status = engine.SetActiveCPI(handle, LoadU32(payload)); break;
        case DLTID_CLEARKVECOMMANDS: status = engine.ClearKVECommands(handle); break;
        case DLTID_ADDKVECOMMAND: status = engine.AddKVECommand(handle, payload); break;
        case DLTID_RESTOREDRIVERDEFAULTS: status = engine.RestoreDriverDefaults(); break;
        default: break;
    }
    switch (status) {
        case KVECMD_OK:
        case KVECMD_NOT_FOUND:
        case KVECMD_BAD_DATA:
        case KVECMD_CALL_FAILED: return status;
        default: return DL_STATUS_FLASH_FAILED;
    }
}
