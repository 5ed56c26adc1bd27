#pragma once
// The engine family's payload check for the whole-stream check (devicelib/ChunkTables.cpp).
#include <cstdint>

// `type` is the type word as the walk hands it to the engine handler. A firmware chunk must carry a
// whole KVFirmwareUpdateInfo whose file name is terminated.
bool EngineChunkFits(uint32_t type, const unsigned char* payload, uint32_t length);
