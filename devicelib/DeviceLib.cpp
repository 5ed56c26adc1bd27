#include "DeviceLib.h"

#include <kvedevice/Sequencer.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "ChunkTables.h"
#include "ChunkWalk.h"
#include "DeviceLibFactory.h"
#include "Diagnostics.h"
#include "StreamPause.h"
#include "engine/EngineCommandChunks.h"
#include "engine/KVECmdLib.h"
#include "headset/CxAudioHidDev20805.h"
#include "headset/RQ4Lib.h"
#include "hid/HIDLib.h"
#include "hid/HidInfoList.h"
#include "mouse/Z5Lib.h"
#include "platform/Clock.h"

using kve::ApplyReadFlag;
using kve::ChunkPayloadFits;
using kve::ChunkSpan;
using kve::ChunkWalk;
using kve::Diagnostics;
using kve::IsPause;
using kve::LoadU32;
using kve::Overrun;
using kve::ReadFlag;
using kve::ViewChunk;

DeviceLib* DeviceLib::_instance = nullptr;
DeviceLibFactory* DeviceLib::_factory = nullptr;

namespace {

constexpr const char* kSigSetCallback =
    "unsigned int DeviceLib::SetCallback(unsigned int, DeviceLibCallback)";
constexpr const char* kSigSendCommand =
    "unsigned int DeviceLib::SendCommand(unsigned int, unsigned int, unsigned char*, unsigned int)";
constexpr const char* kSigHandleHIDCmd =
    "unsigned int DeviceLib::HandleHIDCmd(unsigned int, DeviceChunk*)";
constexpr const char* kSigHandleRQ4Cmd =
    "unsigned int DeviceLib::HandleRQ4Cmd(unsigned int, DeviceChunk*)";
constexpr const char* kSigHandleZ5Cmd =
    "unsigned int DeviceLib::HandleZ5Cmd(unsigned int, DeviceChunk*)";
constexpr const char* kSigHandleKVECmd =
    "unsigned int DeviceLib::HandleKVECmd(unsigned int, DeviceChunk*)";

std::mutex& SingletonLock() {
    static std::mutex lock;
    return lock;
}

std::mutex& FirmwareLock() {
    static std::mutex lock;
    return lock;
}

// Set while the thread runs a firmware operation (and so its firmware callbacks).
thread_local bool t_inFirmwareFrame = false;

// The whole-stream check, on the type words as the walk will hand them to the handlers (`rule`):
// every chunk header and payload lies inside the buffer, a pause chunk carries its u32, and each
// payload passes its library's check. A stream that fails it is refused before anything is sent
// or changed.
bool StreamIsWellFormed(const unsigned char* buffer, unsigned length, unsigned libType,
                        ReadFlag rule) {
    ChunkWalk walk(buffer, length, Overrun::Refuse);
    ChunkSpan chunk;
    while (walk.Next(chunk)) {
        const uint32_t type = ApplyReadFlag(chunk.type, rule);
        if (IsPause(type)) {
            if (chunk.length < 4) return false;
        } else if (!ChunkPayloadFits(libType, type, walk.Payload(chunk), chunk.length)) {
            return false;
        }
    }
    return !walk.Malformed();
}

// The lines a chunk handler writes before any work: header, title, then every payload byte.
void WriteChunkLines(std::string_view signature, const char* kind, const DeviceChunk& chunk) {
    Diagnostics::Dump(signature, chunk.data, chunk.length, "Handling %s of size 0x%04X and type 0x%04X:\n", kind,
                      chunk.length, chunk.type);
}

void CopyName(DeviceInfo& target, const DeviceInfo& source) {
    for (size_t i = 0; i < 128; ++i) {
        target.name[i] = source.name[i];
        if (source.name[i] == 0) break;
    }
}

}  // namespace

DeviceLib::DeviceLib() = default;

DeviceLib::~DeviceLib() {
    // The engine command library lives as long as DeviceLib; the other libraries live on their own.
    if (kve != nullptr) {
        KVECmdLib::Release();
        kve = nullptr;
    }
}

DeviceLib* DeviceLib::Instance() {
    std::lock_guard<std::mutex> hold(SingletonLock());
    if (_instance != nullptr) return _instance;
    if (_factory == nullptr) {
        static DeviceLibFactory defaultFactory;  // lives as long as the process
        _factory = &defaultFactory;
    }
    _instance = _factory->NewDeviceLib();
    return _instance;
}

void DeviceLib::SetFactory(DeviceLibFactory* factory) {
    std::lock_guard<std::mutex> hold(SingletonLock());
    _factory = factory;
    _instance = nullptr;
}

DeviceInfo* DeviceLib::CloneDeviceInfo(const DeviceInfo& source) {
    auto* copy = new DeviceInfo{};
    CopyName(*copy, source);
    copy->handle = source.handle;
    copy->productId = source.productId;
    copy->vendorId = source.vendorId;
    copy->usage = source.usage;
    copy->usagePage = source.usagePage;
    copy->inputReportLength = source.inputReportLength;
    copy->outputReportLength = source.outputReportLength;
    copy->featureReportLength = source.featureReportLength;
    copy->next = nullptr;
    return copy;
}

unsigned DeviceLib::Initialize() {
    static std::mutex initializeLock;
    std::lock_guard<std::mutex> hold(initializeLock);
    // Written once: later calls find the same singletons and leave the fields alone, so threads
    // that already use them never see a write.
    HIDLibBase* hidLayer = HIDLib::Instance();
    if (hid != hidLayer) hid = hidLayer;
    Z5LibBase* mouse = Z5Lib::Instance();
    if (z5 != mouse) z5 = mouse;
    RQ4Lib* headset = RQ4Lib::Instance();
    if (rq4 != headset) rq4 = headset;
    KVECmdLibBase* engine = KVECmdLib::Instance();
    if (kve != engine) kve = engine;
    hid->Initialize();
    kve->InitializeKveCommandBindingListener();
    NotifyCommandBindingListenerInitialized();
    return 0;
}

unsigned DeviceLib::GetDevices(DeviceInfo*& list) {
    if (hid == nullptr) {
        list = nullptr;
        return DL_STATUS_NO_HID;
    }
    list = hid->GetDevices();
    return 0;
}

unsigned DeviceLib::FreeDevices(DeviceInfo* list) {
    if (hid != nullptr)
        hid->FreeDevices(list);
    else
        HidInfoList::FreeDevices(list);
    return 0;
}

unsigned DeviceLib::SetCallback(unsigned kind, DeviceLibCallback callback) {
    if (kind > DLCB_KVECOMMAND) {
        Diagnostics::Report(kSigSetCallback, "Unknown callback type\n");
        return 0;
    }
    if (kind == DLCB_FIRMWARE || kind == DLCB_FIRMWARE2) {
        firmwareCallback = callback;
        return 0;
    }
    if (kind == DLCB_KVECOMMAND) {
        // Ignored without the engine command library.
        if (kve != nullptr) kve->SetKVECommandCallback(callback);
        return 0;
    }
    if (hid == nullptr) {
        Diagnostics::Report(kSigSetCallback, "HIDLib not initialized?\n");
        return DL_STATUS_NO_HID;
    }
    if (kind == DLCB_CONNECTION)
        hid->RegisterConnectionCallback(callback);
    else if (kind == DLCB_CMDINTERFACE)
        hid->SetCmdInterfaceCallback(callback);
    else
        hid->SetInputCallback(callback);
    return 0;
}

unsigned DeviceLib::SendCommand(unsigned handle, unsigned libType, unsigned char* buffer,
                                unsigned length) {
    if (!StreamIsWellFormed(buffer, length, libType, ReadFlag::Keep)) return DL_STATUS_BAD_CHUNK;
    return SendChecked(handle, libType, buffer, length);
}

unsigned DeviceLib::SendChecked(unsigned handle, unsigned libType, unsigned char* buffer,
                                unsigned length) {
    ChunkWalk walk(buffer, length, Overrun::Refuse);
    ChunkSpan span;
    unsigned result = 0;
    while (result == 0 && walk.Next(span)) {
        DeviceChunk chunk = ViewChunk(buffer + span.offset);
        if (IsPause(chunk.type)) {
            const uint32_t ms = LoadU32(chunk.data);
            if (ms < DEVICELIB_MAX_SLEEP_MS && !kve::PauseStream(ms)) return kve::kStreamEnded;
            continue;
        }
        switch (libType) {
            case DLLIB_HID: result = HandleHIDCmd(handle, &chunk); break;
            case DLLIB_Z5: result = HandleZ5Cmd(handle, &chunk); break;
            case DLLIB_RQ4: result = HandleRQ4Cmd(handle, &chunk); break;
            case DLLIB_KVE: result = HandleKVECmd(handle, &chunk); break;
            default:
                Diagnostics::Report(kSigSendCommand, "UNKNOWN COMMAND TYPE %d - SKIPPING",
                                    static_cast<int>(libType));
                break;
        }
    }
    return result;
}

unsigned DeviceLib::WalkOneByOne(unsigned handle, unsigned libType, unsigned char* buffer,
                                 unsigned length, ReadFlag rule) {
    // Checked as the walk will see it, so that a refused stream sends nothing and changes nothing.
    if (!StreamIsWellFormed(buffer, length, libType, rule)) return DL_STATUS_BAD_CHUNK;
    ChunkWalk walk(buffer, length, Overrun::Refuse);
    ChunkSpan span;
    while (walk.Next(span)) {
        unsigned char* start = buffer + span.offset;
        const uint32_t type = ApplyReadFlag(span.type, rule);
        std::memcpy(start, &type, sizeof type);
        const unsigned status =
            SendChecked(handle, libType, start, DEVICECHUNK_HEADER_SIZE + span.length);
        if (status != 0) return status;
    }
    return 0;
}

unsigned DeviceLib::Write(unsigned handle, unsigned libType, unsigned char* buffer,
                          unsigned length) {
    return WalkOneByOne(handle, libType, buffer, length, ReadFlag::Clear);
}

unsigned DeviceLib::Read(unsigned handle, unsigned libType, unsigned char* buffer,
                         unsigned length) {
    return WalkOneByOne(handle, libType, buffer, length, ReadFlag::Set);
}

std::u16string DeviceLib::GetDLTIDString(unsigned typeWord) {
    static const char* const names[] = {
        "DLTID_HIDIO",
        "DLTID_DEVICEINFO",
        "DLTID_Z5PROFILEID",
        "DLTID_Z5PROFILET",
        "DLTID_Z5FW",
        "DLTID_HIDFEATURE",
        "DLTID_HIDIONOW",
        "DLTID_CNXTFWFILENAME",
        "DLTID_DRIVERCMD or DLTID_DRIVERLOGGING",
        "DLTID_CNXTCMD",
        "DLTID_HIDREADONLY",
        "DLTID_SLEEP",
        "DLTID_KVFWFILENAME",
        "DLTID_ADDMACRO",
        "DLTID_CLEARMACROS",
        "DLTID_SETMOUSEACCELDECEL",
        "DLTID_SETMOUSESMOOTHING",
        "DLTID_SETCPIVALUES",
        "DLTID_SETACTIVECPI",
        "DLTID_CLEARKVECOMMANDS",
        "DLTID_ADDKVECOMMAND",
        "DLTID_KVFWFILENAMELEGACY",
        "DLTID_RESTOREDRIVERDEFAULTS",
        "DLTID_MAX",
    };
    if (typeWord < sizeof names / sizeof names[0]) return kve::Utf16(names[typeWord]);
    return u"UNTRANSLATED TYPE";
}

DeviceInfo* DeviceLib::FindDeviceByHandle(unsigned handle) {
    if (hid == nullptr) return nullptr;
    DeviceInfo* list = hid->GetDevices();
    DeviceInfo* copy = nullptr;
    for (DeviceInfo* device = list; device != nullptr; device = device->next) {
        if (device->handle != handle) continue;
        copy = new DeviceInfo{};
        CopyName(*copy, *device);
        copy->handle = device->handle;
        copy->productId = device->productId;
        copy->vendorId = device->vendorId;
        copy->usage = device->usage;
        copy->usagePage = device->usagePage;
        break;
    }
    hid->FreeDevices(list);
    return copy;
}

void DeviceLib::FirmwareCallback(unsigned value) {
    Instance()->NotifyFirmwareCallbackListener(DEVICELIB_FWSTATUS_PROGRESS, value);
}

void DeviceLib::NotifyFirmwareCallbackListener(DEVICELIB_FWSTATUS status, unsigned value) {
    if (firmwareCallback == nullptr) return;
    FirmwareEvent event{static_cast<uint32_t>(status), value};
    firmwareCallback(firmwareDevice, &event);
}

unsigned DeviceLib::RunFirmwareFrame(unsigned handle,
                                     const std::function<unsigned(void (*)(unsigned))>& operation,
                                     const std::function<unsigned(unsigned)>& map) {
    // A firmware callback that starts another firmware operation would wait for its own.
    if (t_inFirmwareFrame) return DL_STATUS_FIRMWARE_NESTED;
    std::lock_guard<std::mutex> hold(FirmwareLock());
    t_inFirmwareFrame = true;
    struct Leave {
        ~Leave() { t_inFirmwareFrame = false; }
    } leave;
    DeviceInfo* device = FindDeviceByHandle(handle);
    if (device == nullptr) return DL_STATUS_NO_DEVICE;
    Sequencer_StopDevice(handle);
    firmwareDevice = device;
    NotifyFirmwareCallbackListener(DEVICELIB_FWSTATUS_STARTED, 0);
    const unsigned status = operation(&DeviceLib::FirmwareCallback);
    unsigned result = 0;
    if (status == 0) {
        NotifyFirmwareCallbackListener(DEVICELIB_FWSTATUS_SUCCEEDED, 0);
    } else {
        NotifyFirmwareCallbackListener(DEVICELIB_FWSTATUS_FAILED, status);
        result = map(status);
    }
    firmwareDevice = nullptr;
    delete device;
    return result;
}

unsigned DeviceLib::NotifyCommandBindingListenerInitialized() {
    if (kve == nullptr) return DL_STATUS_NO_KVE;
    return kve->NotifyBindingListenerReady();
}

unsigned DeviceLib::HandleHIDCmd(unsigned handle, DeviceChunk* chunk) {
    if (hid == nullptr) return DL_STATUS_NO_HID;
    WriteChunkLines(kSigHandleHIDCmd, "HID Chunk", *chunk);
    const bool read = (chunk->type & DEVICELIB_READ_FLAG) != 0;
    HID_REPORT_TYPE reportType = HID_REPORT_IO;
    switch (chunk->type & ~DEVICELIB_READ_FLAG) {
        case DLTID_HIDFEATURE: reportType = HID_REPORT_FEATURE; break;
        case DLTID_HIDIONOW: reportType = HID_REPORT_IO_NOW; break;
        case DLTID_HIDREADONLY: reportType = HID_REPORT_READ_ONLY; break;
        default: break;
    }
    unsigned status = 0;
    if (reportType != HID_REPORT_READ_ONLY) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            status = hid->Write(handle, reportType, chunk->data, chunk->length);
            if (status == 0) break;
            kve::platform::Sleep(250);
            Diagnostics::Write("\nRETRYING HID WRITE (BEFORE READ)\n");
        }
    }
    if (status == 0 && read) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            status = hid->Read(handle, reportType, chunk->data, chunk->length);
            if (status == 0) break;
            kve::platform::Sleep(250);
            Diagnostics::Write("\nRETRYING HID READ\n");
        }
    }
    return status;
}

unsigned DeviceLib::HandleRQ4Cmd(unsigned handle, DeviceChunk* chunk) {
    if (rq4 == nullptr) return DL_STATUS_NO_RQ4;
    WriteChunkLines(kSigHandleRQ4Cmd, "RQ4 Chunk", *chunk);
    if (kve::StartsFirmwareOperation(DLLIB_RQ4, chunk->type)) return HandleRQ4FirmwareChunk(handle, chunk);
    if ((chunk->type & ~DEVICELIB_READ_FLAG) != DLTID_CNXTCMD) return 0;
    DeviceInfo* device = FindDeviceByHandle(handle);
    if (device == nullptr) return DL_STATUS_NO_DEVICE;
    delete device;
    return rq4->SendCommand(chunk->data, chunk->length);
}

unsigned DeviceLib::HandleRQ4FirmwareChunk(unsigned handle, DeviceChunk* chunk) {
    // Only a headset is flashed: any other handle is no device, and nothing starts.
    DeviceInfo* device = FindDeviceByHandle(handle);
    const bool headset = device != nullptr && device->vendorId == CxAudioHidDev20805::kVendorId &&
                         device->productId == CxAudioHidDev20805::kProductId;
    delete device;
    if (!headset) return DL_STATUS_NO_DEVICE;
    // The path ends at the payload's end or at a NUL within it.
    const auto* bytes = reinterpret_cast<const char*>(chunk->data);
    const std::string path(bytes, std::find(bytes, bytes + chunk->length, '\0'));
    const bool verify = (chunk->type & DEVICELIB_READ_FLAG) != 0;
    return RunFirmwareFrame(
        handle,
        [&](void (*progress)(unsigned)) {
            Diagnostics::Print("Flashing FW %s\n", path.c_str());
            return verify ? rq4->VerifyFirmware(path.c_str(), progress) : rq4->FlashFirmware(path.c_str(), progress);
        },
        [](unsigned status) {
            return status == DL_STATUS_NO_DEVICE || status == DL_STATUS_BAD_FILE ? status : DL_STATUS_FLASH_FAILED;
        });
}

unsigned DeviceLib::HandleZ5Cmd(unsigned handle, DeviceChunk* chunk) {
    // A mouse library missing at Initialize is looked for again once the library has started (no
    // more often than Z5Lib allows), so installing it later needs no restart of the host.
    Z5LibBase* mouse = z5 != nullptr ? z5.get() : (hid != nullptr ? Z5Lib::InstanceForChunk() : nullptr);
    if (mouse == nullptr) return DL_STATUS_NO_Z5;
    WriteChunkLines(kSigHandleZ5Cmd, "Z5 chunk", *chunk);
    DeviceInfo* device = FindDeviceByHandle(handle);
    if (device == nullptr) return DL_STATUS_NO_DEVICE;
    const auto productId = static_cast<uint16_t>(device->productId);
    delete device;
    if ((chunk->type & DEVICELIB_READ_FLAG) != 0) return mouse->Read(productId, *chunk);
    return mouse->Write(productId, *chunk);
}

unsigned DeviceLib::HandleKVECmd(unsigned handle, DeviceChunk* chunk) {
    if (kve == nullptr) return DL_STATUS_NO_KVE;
    // The whole type word decides: a chunk with the read flag is never served.
    const uint32_t type = chunk->type;
    if (Diagnostics::Wanted())
        Diagnostics::Dump(kSigHandleKVECmd, chunk->data, chunk->length,
                          "Handling KVE Chunk of size 0x%04X and type 0x%04X (%s):\n", chunk->length, type,
                          kve::Utf8(GetDLTIDString(type)).c_str());
    if (kve::StartsFirmwareOperation(DLLIB_KVE, type)) return HandleKVEFirmwareChunk(handle, chunk);
    if (IsEngineCommandChunk(type)) return HandleEngineCommandChunk(*kve, handle, *chunk);
    Diagnostics::Report(kSigHandleKVECmd, "UNKNOWN CHUNK TYPE %d - SKIPPING\n",
                        static_cast<int>(type));
    return 0;
}

unsigned DeviceLib::HandleKVEFirmwareChunk(unsigned handle, DeviceChunk* chunk) {
    // The stream walk has refused records cut short and names without a terminator.
    KVFirmwareUpdateInfo info;
    if (!KVECmdLibBase::ReadUpdateInfo(*chunk, info)) return DL_STATUS_BAD_CHUNK;
    const bool legacy = chunk->type == DLTID_KVFWFILENAMELEGACY;
    return RunFirmwareFrame(
        handle,
        [&](KVEProgressCallback progress) {
            Diagnostics::Print("Flashing FW %s\n", info.fileName);
            return legacy ? kve->FlashFirmwareLegacy(handle, chunk, progress)
                          : kve->FlashFirmware(handle, chunk, progress);
        },
        [](unsigned status) {
            return status == KVECMD_NOT_FOUND ? DL_STATUS_BAD_FILE : DL_STATUS_FLASH_FAILED;
        });
}
