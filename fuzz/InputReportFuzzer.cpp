// Interrupt input reports of a hidraw node, read for one of its collections: any descriptor and any
// report bytes leave the report id first and zeros after the report, and a node with several
// collections hands each report only to the collection that owns its id.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/HidrawFile.h"

using kve::platform::hidraw::HidrawFile;
using kve::platform::hidraw::ReportDescriptor;

// Input: descriptor size (2 bytes), descriptor, collection index, then reports as a length byte
// and that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const size_t descriptorSize = std::min<size_t>(size - 2, data[0] | (data[1] << 8));
    const auto descriptor = ReportDescriptor::Parse(data + 2, descriptorSize);
    if (!descriptor || descriptor->Collections().empty()) return 0;
    size_t at = 2 + descriptorSize;
    if (at >= size) return 0;
    const unsigned collection = data[at++] % descriptor->Collections().size();
    const uint32_t length = std::max<uint32_t>(
        descriptor->Collections()[collection].caps.inputReportByteLength, 1);
    const bool numbered = descriptor->UsesReportIds();
    const auto& collections = descriptor->Collections();
    // The collection a numbered report belongs to, read from the collections' own id lists: the
    // first that lists its id, the first of all when none does.
    auto owner = [&](uint8_t reportId) {
        for (size_t i = 0; i < collections.size(); ++i) {
            const auto& ids = collections[i].inputReportIds;
            if (std::find(ids.begin(), ids.end(), reportId) != ids.end()) return i;
        }
        return size_t{0};
    };
    while (at < size) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        ++at;
        // What one read puts in place, the rest of the buffer holding what an earlier report left.
        std::vector<uint8_t> buffer(length, 0xA5);
        const size_t room = numbered ? length : length - 1;
        const size_t taken = std::min(n, room);
        std::memcpy(buffer.data() + (numbered ? 0 : 1), data + at, taken);
        at += n;
        // A read is this collection's report unless the node numbers its reports and the read
        // brought no id, or another collection owns the id. Without ids even an empty read is a
        // report (the one-byte buffer holds nothing but report id 0).
        const bool ours = !numbered ||
                          (taken > 0 && (collections.size() == 1 || owner(buffer[0]) == collection));
        const uint8_t firstByte = buffer[0];
        const bool took =
            HidrawFile::TakeInputReport(*descriptor, collection, buffer.data(), length, taken);
        if (took != ours) std::abort();
        if (!took) continue;
        if (buffer[0] != (numbered ? firstByte : 0)) std::abort();
        for (size_t i = (numbered ? taken : taken + 1); i < length; ++i)
            if (buffer[i] != 0) std::abort();
    }
    return 0;
}
