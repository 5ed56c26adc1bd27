// The engine family's row: chunks of library type DLLIB_KVE. The firmware chunks update the
// device over HID in the firmware frame; the engine command chunks go to the engine command
// library; anything else, and every chunk with the read flag, is skipped with a diagnostic. The
// library is made by Initialize, starts its binding listener once the HID layer runs, serves the
// engine-command callback and is destroyed with DeviceLib.
#include <kvedevice/DeviceLib.h>

#include "EngineChunkFits.h"
#include "EngineCommandChunks.h"
#include "KVECmdLib.h"
#include "devicelib/DeviceLib.h"
#include "devicelib/Diagnostics.h"
#include "devicelib/Family.h"

namespace kve {
namespace {

KVECmdLibBase& Engine(void* library) { return *static_cast<KVECmdLibBase*>(library); }

unsigned UpdateFirmware(const ChunkCall& call, KVECmdLibBase& engine) {
    // The stream walk has refused records cut short and names without a terminator.
    KVFirmwareUpdateInfo info;
    if (!KVECmdLibBase::ReadUpdateInfo(call.chunk, info)) return DL_STATUS_BAD_CHUNK;
    const bool legacy = call.chunk.type == DLTID_KVFWFILENAMELEGACY;
    return call.RunFirmware([&](KVEProgressCallback progress) {
        Diagnostics::Print("Flashing FW %s\n", info.fileName);
        return legacy ? engine.FlashFirmwareLegacy(call.handle, &call.chunk, progress)
                      : engine.FlashFirmware(call.handle, &call.chunk, progress);
    });
}

unsigned HandleEngineChunk(const ChunkCall& call) {
    KVECmdLibBase* engine = call.FamilyLibrary<KVECmdLibBase>();
    if (engine == nullptr) return DL_STATUS_NO_KVE;
    // The whole type word decides: a chunk with the read flag is never served.
    const uint32_t type = call.chunk.type;
    Diagnostics::Dump(kSigHandleKVECmd, call.chunk.data, call.chunk.length,
                      "Handling KVE Chunk of size 0x%04X and type 0x%04X (%s):\n", call.chunk.length, type,
                      ChunkTypeName(type));
    if (StartsFirmwareOperation(DLLIB_KVE, type)) return UpdateFirmware(call, *engine);
    if (IsEngineCommandChunk(type)) return HandleEngineCommandChunk(*engine, call.handle, call.chunk);
    Diagnostics::Report(kSigHandleKVECmd, "UNKNOWN CHUNK TYPE %d - SKIPPING\n", static_cast<int>(type));
    return 0;
}

constexpr FirmwareChunkId kFirmwareChunks[] = {
    // The handler compares the whole type word: a flagged chunk is never served.
    {DLTID_KVFWFILENAME, false},
    {DLTID_KVFWFILENAMELEGACY, false},
};

constexpr FirmwareEntry kFirmware{
    .chunks = kFirmwareChunks,
    .failure = [](unsigned status) { return status == KVECMD_NOT_FOUND ? DL_STATUS_BAD_FILE : DL_STATUS_FLASH_FAILED; },
};

}  // namespace

template <>
struct FamilyField<DLLIB_KVE> {
    static void Publish(DeviceLib& lib, void* library) { lib.kve = static_cast<KVECmdLibBase*>(library); }
};

extern const Family kEngineFamily;
constinit const Family kEngineFamily{
    .libType = DLLIB_KVE,
    .take = [] { return static_cast<void*>(static_cast<KVECmdLibBase*>(KVECmdLib::Instance())); },
    .publish = FamilyField<DLLIB_KVE>::Publish,
    .start =
        [](void* library) {
            Engine(library).InitializeKveCommandBindingListener();
            Engine(library).NotifyBindingListenerReady();  // the driver has the event twice
        },
    .release = [](void*) { KVECmdLib::Release(); },
    .callbackKind = DLCB_KVECOMMAND,
    .setCallback = [](void* library, DeviceLibCallback callback) { Engine(library).SetKVECommandCallback(callback); },
    .handle = HandleEngineChunk,
    .fits = EngineChunkFits,
    .firmware = &kFirmware,
};

}  // namespace kve

unsigned DeviceLib::NotifyCommandBindingListenerInitialized() {
    void* engine = LibraryOf(DLLIB_KVE);
    if (engine == nullptr) return DL_STATUS_NO_KVE;
    return kve::Engine(engine).NotifyBindingListenerReady();
}
