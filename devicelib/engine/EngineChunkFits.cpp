#include "EngineChunkFits.h"

#include "KVECmdLibBase.h"
#include "devicelib/ChunkTables.h"

bool EngineChunkFits(uint32_t type, const unsigned char* payload, uint32_t length) {
    if (!kve::StartsFirmwareOperation(DLLIB_KVE, type)) return true;
    DeviceChunk view{};
    view.length = length;
    view.data = const_cast<unsigned char*>(payload);  // only read
    KVFirmwareUpdateInfo info;
    return KVECmdLibBase::ReadUpdateInfo(view, info);
}
