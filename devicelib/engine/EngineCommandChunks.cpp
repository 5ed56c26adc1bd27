/*
 * Routes one engine command chunk to one call of the engine command library. IsEngineCommandChunk
 * picks the chunk identifiers. HandleEngineCommandChunk checks the payload with EngineChunkFits,
 * reads its little-endian fields at the offsets from EnginePayloads.h, and folds the library's
 * status into a device library status. Only the macro case changes the payload, and only its event
 * count.
 */
#include "EngineCommandChunks.h"

#include <cstring>

#include "EngineChunkFits.h"
#include "EnginePayloads.h"
#include "KVECmdLibBase.h"
#include "devicelib/ChunkWalk.h"
#include "devicelib/Diagnostics.h"

using kve::Diagnostics;
using kve::LoadU32;
using namespace kve::engine;

// The type word is compared as given, so a type that carries the read flag matches no case and the
// result is false.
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

unsigned HandleEngineCommandChunk(KVECmdLibBase& engine, unsigned handle, DeviceChunk& chunk) {
    // The stream check has refused payloads too short for what they claim; a chunk that reaches
    // this point unchecked is refused here before anything is sent.
    if (!EngineChunkFits(chunk.type, chunk.data, chunk.length)) return DL_STATUS_BAD_CHUNK;
    unsigned char* payload = chunk.data;
    KVECMD_STATUS status = KVECMD_OK;
    switch (chunk.type) {
        case DLTID_DRIVERCMD: {
            EngineDriverCommandLayout layout;
            // The result is not checked because EngineChunkFits has already refused a driver
            // command too short for its layout. For example, with n = 2 values the byte count is
            // read at 12 + 8 = 20 and the bytes start at 24.
            ReadDriverCommandLayout(payload, chunk.length, layout);
            const uint32_t byteCount = LoadU32(payload + layout.byteCountOffset);
            // The values are u32 words at a 4-byte offset; handed over as the library reads them.
            status = engine.DriverCommand(handle, LoadU32(payload),
                                          reinterpret_cast<const unsigned*>(payload + kDriverCommandValuesOffset),
                                          layout.valueCount, payload + layout.byteCountOffset + 4,
                                          byteCount);
            break;
        }
        case DLTID_ADDMACRO: {
            const uint32_t count = LoadU32(payload + kMacroCountOffset);
            // Only the count word is rewritten. Events past the 128th stay in the payload, but
            // AddMacro reads no further than the count. A count of 200 is printed, then stored as
            // 128.
            if (count > kEngineMaxMacroEvents) {
                Diagnostics::Print("%d macro events exceeds the maximum per macro (%d). "
                                   "Truncating...\n",
                                   static_cast<int>(count), static_cast<int>(kEngineMaxMacroEvents));
                std::memcpy(payload + kMacroCountOffset, &kEngineMaxMacroEvents, sizeof(uint32_t));
            }
            status = engine.AddMacro(handle, payload);
            break;
        }
        case DLTID_CLEARMACROS: status = engine.ClearMacros(handle); break;
        case DLTID_SETMOUSEACCELDECEL:
            Diagnostics::Report(kSigHandleKVECmd,
                                "accelParams data: isAccel: %d, maxFactor: %d, maxIPS: %d, "
                                "level: %d\n",
                                payload[kCurveIsAccelOffset], static_cast<int>(LoadU32(payload)),
                                static_cast<int>(LoadU32(payload + kCurveMaxIpsOffset)),
                                payload[kCurveLevelOffset]);
            status = engine.SetMouseAccelDecel(handle, payload);
            break;
        case DLTID_SETMOUSESMOOTHING:
            // The two payload words are passed in order; the library scales the second one.
            status = engine.SetMouseSmoothing(handle, LoadU32(payload), LoadU32(payload + 4));
            break;
        case DLTID_SETCPIVALUES: status = engine.SetCPIValues(handle, LoadU32(payload)); break;
        case DLTID_SETACTIVECPI: status = engine.SetActiveCPI(handle, LoadU32(payload)); break;
        case DLTID_CLEARKVECOMMANDS: status = engine.ClearKVECommands(handle); break;
        case DLTID_ADDKVECOMMAND: status = engine.AddKVECommand(handle, payload); break;
        // This is the only call that takes no device handle, so it cannot answer KVECMD_NOT_FOUND.
        case DLTID_RESTOREDRIVERDEFAULTS: status = engine.RestoreDriverDefaults(); break;
        default: break;
    }
    // KVECMD_OK and the three listed failures pass through unchanged. Any other status the library
    // returns becomes DL_STATUS_FLASH_FAILED.
    switch (status) {
        case KVECMD_OK:
        case KVECMD_NOT_FOUND:
        case KVECMD_BAD_DATA:
        case KVECMD_CALL_FAILED: return status;
        default: return DL_STATUS_FLASH_FAILED;
    }
}
