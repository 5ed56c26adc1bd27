#pragma once
// The engine command chunks: macros, command bindings, CPI steps, pointer curves and smoothing,
// driver commands and the driver's defaults, each decoded from its chunk payload into one call of
// the engine command library.
#include <kvedevice/DeviceLib.h>

#include <cstdint>

class KVECmdLibBase;

// The engine handler's signature in its diagnostic lines.
inline constexpr const char* kSigHandleKVECmd =
    "unsigned int DeviceLib::HandleKVECmd(unsigned int, DeviceChunk*)";

// True for the identifiers this decoding serves (8, 13 to 20, 22), without the read flag.
bool IsEngineCommandChunk(uint32_t type);

// Decodes a written engine command chunk (checked by EngineChunkFits) and makes its call. A macro
// count above 128 is cut to 128, with a diagnostic, in the caller's payload. The result is 0 on
// success; the library's failure otherwise (no device, refused data, the driver failed), any other
// non-zero status as DL_STATUS_FLASH_FAILED.
unsigned HandleEngineCommandChunk(KVECmdLibBase& engine, unsigned handle, DeviceChunk& chunk);
