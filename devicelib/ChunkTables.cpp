#include "ChunkTables.h"

#include <kvedevice/DeviceLib.h>

#include "engine/EngineChunkFits.h"
#include "headset/HeadsetChunkFits.h"
#include "mouse/MouseChunkFits.h"

namespace kve {
namespace {

struct FirmwareChunk {
    unsigned libType;
    uint32_t id;
    bool servedWhenRead;  // whether a chunk with the read flag is one too
};

constexpr FirmwareChunk kFirmwareChunks[] = {
    // The engine handler compares the whole type word: a flagged chunk is never served.
    {DLLIB_KVE, DLTID_KVFWFILENAME, false},
    {DLLIB_KVE, DLTID_KVFWFILENAMELEGACY, false},
    // The headset flashes an image, or verifies it when the chunk is read.
    {DLLIB_RQ4, DLTID_CNXTFWFILENAME, true},
};

struct PayloadCheck {
    unsigned libType;
    ChunkFitsCheck fits;
};

// One line per family.
constexpr PayloadCheck kPayloadChecks[] = {
    {DLLIB_KVE, EngineChunkFits},
    {DLLIB_RQ4, HeadsetChunkFits},
    {DLLIB_Z5, MouseChunkFits},
};

}  // namespace

bool StartsFirmwareOperation(unsigned libType, uint32_t type) {
    const bool read = (type & DEVICELIB_READ_FLAG) != 0;
    const uint32_t id = type & ~DEVICELIB_READ_FLAG;
    for (const FirmwareChunk& entry : kFirmwareChunks) {
        if (entry.libType == libType && entry.id == id && (!read || entry.servedWhenRead))
            return true;
    }
    return false;
}

bool ChunkPayloadFits(unsigned libType, uint32_t type, const unsigned char* payload,
                      uint32_t length) {
    for (const PayloadCheck& entry : kPayloadChecks) {
        if (entry.libType == libType && !entry.fits(type, payload, length)) return false;
    }
    return true;
}

}  // namespace kve
