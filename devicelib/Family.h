#pragma once
// A device family as DeviceLib sees it: one row per library type. Each family defines its row in
// its own folder and registers it with one kve_family() line in the folder's CMakeLists.txt; the
// build collects the rows into one table (Families()), in the order the folders are added in
// devicelib/CMakeLists.txt. DeviceLib walks a stream, serves the pauses and hands every other
// chunk to the row of the stream's library type; it knows no family by name.
#include <kvedevice/DeviceLib.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "ChunkTables.h"
#include "FirmwareFrame.h"

class DeviceLib;
class HIDLibBase;

namespace kve {

struct Family;

// One chunk on its way to its family's handler, with what DeviceLib lends the handler.
class ChunkCall {
public:
    ChunkCall(DeviceLib& lib, const Family& family, void* library, unsigned handle, DeviceChunk& chunk);

    // The family's library as Initialize took it; null before Initialize.
    template <typename Library>
    Library* FamilyLibrary() const {
        return static_cast<Library*>(library);
    }
    // The HID layer; null before Initialize.
    HIDLibBase* Hid() const;
    // A copy of the record of the device with this call's handle (name, ids, usage; report lengths
    // 0), which the caller deletes; null when no device has the handle.
    DeviceInfo* FindDevice() const;
    // Runs `operation` in the firmware frame for this call's device, with DeviceLib's progress
    // callback; a failed operation's status is mapped by the family's firmware entry (only a family
    // with one calls this).
    unsigned RunFirmware(const std::function<unsigned(void (*)(unsigned))>& operation) const;

    const unsigned handle;
    DeviceChunk& chunk;  // the type word as the walk hands it on

private:
    DeviceLib& lib;
    const Family& family;
    void* library;
};

struct Family {
    unsigned libType = 0;
    // Initialize, in table order: the family's library (its singleton), held through the family's
    // own interface type; null for a family without a library of its own.
    void* (*take)() = nullptr;
    // Initialize and DeviceLib's destructor: the library (or null) into DeviceLib's own field for
    // the family, where hosts deriving from DeviceLib find it; null for a family without such a field.
    void (*publish)(DeviceLib& lib, void* library) = nullptr;
    // Initialize, after the HID layer has started: what the library needs once devices are known.
    void (*start)(void* library) = nullptr;
    // DeviceLib's destructor, for a library that lives as long as DeviceLib.
    void (*release)(void* library) = nullptr;
    // A callback kind of DeviceLib_SetCallback the family serves, and how it is set (ignored before
    // Initialize).
    unsigned callbackKind = 0;
    void (*setCallback)(void* library, DeviceLibCallback callback) = nullptr;
    // One chunk of a stream that passed the whole-stream check.
    unsigned (*handle)(const ChunkCall& call) = nullptr;
    // The payload check of the whole-stream check; null when every payload fits.
    ChunkFitsCheck fits = nullptr;
    // The family's firmware operations; null when it has none.
    const FirmwareEntry* firmware = nullptr;
};

// Every registered row, in registration order (generated from the kve_family() lines).
std::span<const Family* const> Families();
// The row of a library type; null when no family serves it.
const Family* FindFamily(unsigned libType);

// The lines a chunk handler writes before any work: the header with the handler's signature, a
// title naming the chunk's kind, size and type, then every payload byte.
void WriteChunkLines(std::string_view signature, const char* kind, const DeviceChunk& chunk);

}  // namespace kve
