/*
 * Connects DeviceLib to its family rows. ChunkCall lends a chunk handler DeviceLib's HID layer and
 * device lookup, FindFamily picks the row for a library type, and WriteChunkLines writes a chunk's
 * opening diagnostic lines.
 */
#include "Family.h"

#include "DeviceLib.h"
#include "Diagnostics.h"

namespace kve {

ChunkCall::ChunkCall(DeviceLib& lib_, const Family& family_, void* library_, unsigned handle_,
                     DeviceChunk& chunk_)
    : handle(handle_), chunk(chunk_), lib(lib_), family(family_), library(library_) {}

HIDLibBase* ChunkCall::Hid() const { return lib.hid; }

DeviceInfo* ChunkCall::FindDevice() const { return lib.FindDeviceByHandle(handle); }

const Family* FindFamily(unsigned libType) {
    for (const Family* family : Families()) {
        // The first match in registration order wins, so a library type that appears twice reaches
        // only its earlier row.
        if (family->libType == libType) return family;
    }
    return nullptr;
}

void WriteChunkLines(std::string_view signature, const char* kind, const DeviceChunk& chunk) {
    Diagnostics::Dump(signature, chunk.data, chunk.length, "Handling %s of size 0x%04X and type 0x%04X:\n", kind,
                      chunk.length, chunk.type);
}

}  // namespace kve
