/*
 * Keeps the singleton that holds the HID layer and one library slot per entry of the family table.
 * Initialize fills those slots and starts each family. SendCommand, Write and Read walk a buffer
 * of chunks. Each of them first checks the whole stream, then sends each chunk to the handler of
 * the family that matches the library type. A pause chunk sleeps instead of being routed.
 * SetCallback stores a firmware callback in its own field, hands a family's callback kind to that
 * family's library, and passes any other kind to the HID layer.
 */
#include "DeviceLib.h"

#include <cstring>
#include <mutex>
#include <string>

#include "ChunkTables.h"
#include "ChunkWalk.h"
#include "DeviceLibFactory.h"
#include "Diagnostics.h"
#include "Family.h"
#include "StreamPause.h"
#include "hid/HIDLib.h"
#include "hid/HidInfoList.h"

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

// Null until Instance builds the object. SetFactory sets it back to null, so the next Instance
// asks the new factory.
DeviceLib* DeviceLib::_instance = nullptr;
DeviceLibFactory* DeviceLib::_factory = nullptr;

namespace {

// Passed as the header signature of Diagnostics::Report messages.
constexpr const char* kSigSetCallback =
    "unsigned int DeviceLib::SetCallback(unsigned int, DeviceLibCallback)";
constexpr const char* kSigSendCommand =
    "unsigned int DeviceLib::SendCommand(unsigned int, unsigned int, unsigned char*, unsigned int)";

// A function-local static, so the mutex exists at its first use whatever the order of static
// initialisation.
std::mutex& SingletonLock() {
    static std::mutex lock;
    return lock;
}

// The whole-stream check, on the type words as the walk will hand them to the handlers (`rule`):
// every chunk header and payload lies inside the buffer, a pause chunk carries its u32, and each
// payload passes its library's check. A stream that fails it is refused before anything is sent
// or changed.
bool StreamIsWellFormed(const unsigned char* buffer, unsigned length, unsigned libType,
                        ReadFlag rule) {
    // The loop ends both at the normal end and when a header or payload does not fit. Malformed
    // tells these apart.
    ChunkWalk walk(buffer, length, Overrun::Refuse);
    ChunkSpan chunk;
    while (walk.Next(chunk)) {
        // The pause test and the payload check see the same type word the handlers will get after
        // the read flag is applied.
        const uint32_t type = ApplyReadFlag(chunk.type, rule);
        if (IsPause(type)) {
            // SendChecked reads the pause length as a u32 from the payload, so the payload needs
            // at least 4 bytes.
            if (chunk.length < 4) return false;
        } else if (!ChunkPayloadFits(libType, type, walk.Payload(chunk), chunk.length)) {
            return false;
        }
    }
    return !walk.Malformed();
}

// The place of the family of `libType` in the family table; the table's size when there is none.
size_t PlaceInTable(unsigned libType) {
    // This is a linear scan. Callers compare the result with the table size to tell "no family"
    // apart from a real place.
    const auto families = kve::Families();
    size_t place = 0;
    while (place < families.size() && families[place]->libType != libType) ++place;
    return place;
}

void CopyName(DeviceInfo& target, const DeviceInfo& source) {
    // Copies up to and including the terminating zero, at most 128 characters. Bytes after it keep
    // the target's values, which are zero in a value-initialised record.
    for (size_t i = 0; i < 128; ++i) {
        target.name[i] = source.name[i];
        if (source.name[i] == 0) break;
    }
}

}  // namespace

// There is one slot per family, indexed the same way as PlaceInTable.
DeviceLib::DeviceLib() : libraries(new kve::SharedPointer<void*>[kve::Families().size()]) {}

DeviceLib::~DeviceLib() {
    // A family whose library lives as long as DeviceLib releases it; the others live on their own.
    const auto families = kve::Families();
    for (size_t i = 0; i < families.size(); ++i) {
        void* library = libraries[i];
        // Only families with a release function own their library. Others are left in place.
        if (library == nullptr || families[i]->release == nullptr) continue;
        families[i]->release(library);
        libraries[i] = nullptr;
        // After the release, publish with null so the family's own DeviceLib field no longer
        // points at the released library.
        if (families[i]->publish != nullptr) families[i]->publish(*this, nullptr);
    }
}

DeviceLib* DeviceLib::Instance() {
    std::lock_guard<std::mutex> hold(SingletonLock());
    // Once an instance exists, the factory is not consulted again.
    if (_instance != nullptr) return _instance;
    if (_factory == nullptr) {
        static DeviceLibFactory defaultFactory;  // lives as long as the process
        _factory = &defaultFactory;
    }
    // The default factory returns the same process-wide object on every call.
    _instance = _factory->NewDeviceLib();
    return _instance;
}

void DeviceLib::SetFactory(DeviceLibFactory* factory) {
    std::lock_guard<std::mutex> hold(SingletonLock());
    _factory = factory;
    // The previous instance is not deleted here.
    _instance = nullptr;
}

DeviceInfo* DeviceLib::CloneDeviceInfo(const DeviceInfo& source) {
    // Value-initialised, so any field not copied is zero. Next is null, so the copy is not linked
    // into the source list.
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
    // This is a separate mutex from the singleton lock. It serialises concurrent Initialize calls.
    static std::mutex initializeLock;
    std::lock_guard<std::mutex> hold(initializeLock);
    // Written once: later calls find the same singletons and leave the fields alone, so threads
    // that already use them never see a write.
    HIDLibBase* hidLayer = HIDLib::Instance();
    if (hid != hidLayer) hid = hidLayer;
    const auto families = kve::Families();
    for (size_t i = 0; i < families.size(); ++i) {
        if (families[i]->take == nullptr) continue;
        // Take and publish run on every Initialize call, not only the first.
        void* library = families[i]->take();
        if (libraries[i] != library) libraries[i] = library;
        if (families[i]->publish != nullptr) families[i]->publish(*this, library);
    }
    // The HID layer is initialised after every family has published its library and before any
    // family starts. Start runs only where take gave a non-null library.
    hid->Initialize();
    for (size_t i = 0; i < families.size(); ++i) {
        if (families[i]->start != nullptr && libraries[i] != nullptr) families[i]->start(libraries[i]);
    }
    return 0;
}

unsigned DeviceLib::GetDevices(DeviceInfo*& list) {
    // Before Initialize there is no HID layer, so there is no list.
    if (hid == nullptr) {
        list = nullptr;
        return DL_STATUS_NO_HID;
    }
    list = hid->GetDevices();
    return 0;
}

unsigned DeviceLib::FreeDevices(DeviceInfo* list) {
    // Without a HID layer, the list is freed by HidInfoList directly.
    if (hid != nullptr)
        hid->FreeDevices(list);
    else
        HidInfoList::FreeDevices(list);
    return 0;
}

unsigned DeviceLib::SetCallback(unsigned kind, DeviceLibCallback callback) {
    // Unknown kinds are reported but still return 0, not an error status.
    if (kind > DLCB_KVECOMMAND) {
        Diagnostics::Report(kSigSetCallback, "Unknown callback type\n");
        return 0;
    }
    // Both firmware kinds share one field, so the later call wins.
    if (kind == DLCB_FIRMWARE || kind == DLCB_FIRMWARE2) {
        firmwareCallback = callback;
        return 0;
    }
    // The first family whose kind matches takes the callback, and the call returns 0 whether or
    // not that family has a library.
    for (const kve::Family* family : kve::Families()) {
        if (family->setCallback == nullptr || family->callbackKind != kind) continue;
        // Ignored while the family has no library.
        if (void* library = LibraryOf(family->libType)) family->setCallback(library, callback);
        return 0;
    }
    // The HID layer's kinds; a kind of a family that is not built in is ignored.
    if (kind != DLCB_CONNECTION && kind != DLCB_INPUT && kind != DLCB_CMDINTERFACE) return 0;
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
    // Keep leaves each type word as the caller wrote it.
    if (!StreamIsWellFormed(buffer, length, libType, ReadFlag::Keep)) return DL_STATUS_BAD_CHUNK;
    return SendChecked(handle, libType, buffer, length);
}

unsigned DeviceLib::SendChecked(unsigned handle, unsigned libType, unsigned char* buffer,
                                unsigned length) {
    ChunkWalk walk(buffer, length, Overrun::Refuse);
    ChunkSpan span;
    unsigned result = 0;
    // Stops at the first non-zero result, and the chunks after it are not sent.
    while (result == 0 && walk.Next(span)) {
        DeviceChunk chunk = ViewChunk(buffer + span.offset);
        if (IsPause(chunk.type)) {
            const uint32_t ms = LoadU32(chunk.data);
            // A length at or above DEVICELIB_MAX_SLEEP_MS skips the pause entirely. If PauseStream
            // returns false, the walk ends with kStreamEnded.
            if (ms < DEVICELIB_MAX_SLEEP_MS && !kve::PauseStream(ms)) return kve::kStreamEnded;
            continue;
        }
        result = Route(libType, handle, &chunk);
    }
    return result;
}

unsigned DeviceLib::Route(unsigned libType, unsigned handle, DeviceChunk* chunk) {
    const size_t place = PlaceInTable(libType);
    // An unknown library type is reported and yields 0, so SendChecked goes on with the next
    // chunk.
    if (place == kve::Families().size()) {
        Diagnostics::Report(kSigSendCommand, "UNKNOWN COMMAND TYPE %d - SKIPPING", static_cast<int>(libType));
        return 0;
    }
    const kve::Family& family = *kve::Families()[place];
    // The handler receives this DeviceLib, the family, the family's library slot (possibly null),
    // the handle and the chunk.
    return family.handle(kve::ChunkCall(*this, family, libraries[place], handle, *chunk));
}

void* DeviceLib::LibraryOf(unsigned libType) const {
    const size_t place = PlaceInTable(libType);
    return place == kve::Families().size() ? nullptr : libraries[place].get();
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
        // The flagged type is written back into the caller's buffer at the chunk's start. After
        // the call, every chunk that was sent holds the rewritten type.
        std::memcpy(start, &type, sizeof type);
        const unsigned status =
            SendChecked(handle, libType, start, DEVICECHUNK_HEADER_SIZE + span.length);
        // Chunks before a failing one have already been sent and rewritten.
        if (status != 0) return status;
    }
    return 0;
}

unsigned DeviceLib::Write(unsigned handle, unsigned libType, unsigned char* buffer,
                          unsigned length) {
    // Write clears the read flag on each chunk's type before sending.
    return WalkOneByOne(handle, libType, buffer, length, ReadFlag::Clear);
}

unsigned DeviceLib::Read(unsigned handle, unsigned libType, unsigned char* buffer,
                         unsigned length) {
    // Read sets the read flag on each chunk's type before sending.
    return WalkOneByOne(handle, libType, buffer, length, ReadFlag::Set);
}

std::u16string DeviceLib::GetDLTIDString(unsigned typeWord) {
    return kve::Utf16(kve::ChunkTypeName(typeWord));
}

DeviceInfo* DeviceLib::FindDeviceByHandle(unsigned handle) {
    if (hid == nullptr) return nullptr;
    // Takes a fresh list and frees it before returning. Only the name and five numbers are copied,
    // so the report lengths stay zero. The caller owns the copy, which is null when no device has
    // this handle.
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

// Each of these hands the chunk to Route with a fixed library type, the same path the stream walk
// uses.
unsigned DeviceLib::HandleHIDCmd(unsigned handle, DeviceChunk* chunk) { return Route(DLLIB_HID, handle, chunk); }

unsigned DeviceLib::HandleRQ4Cmd(unsigned handle, DeviceChunk* chunk) { return Route(DLLIB_RQ4, handle, chunk); }

unsigned DeviceLib::HandleZ5Cmd(unsigned handle, DeviceChunk* chunk) { return Route(DLLIB_Z5, handle, chunk); }

unsigned DeviceLib::HandleKVECmd(unsigned handle, DeviceChunk* chunk) { return Route(DLLIB_KVE, handle, chunk); }
