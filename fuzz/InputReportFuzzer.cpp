// Interrupt input reports of a hidraw node, read for one of its collections: any descriptor and any
// report bytes leave the report id first and zeros after the report, and a node with several
// collections hands each report only to the collection that owns its id.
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
    while (at < size) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        ++at;
        // What one read puts in place, the rest of the buffer holding what an earlier report left.
        std::vector<uint8_t> buffer(length, 0xA5);
        const size_t room = numbered ? length : length - 1;
        const size_t taken = std::min(n, room);
        std::memcpy(buffer.data() + (numbered ? 0 : 1), data + at, taken);
        at += n;
        if (!HidrawFile::TakeInputReport(*descriptor, collection, buffer.data(), length, taken))
            continue;
        if (!numbered && buffer[0] != 0) std::abort();
        if (numbered && descriptor->Collections().size() > 1 &&
            std::max(descriptor->CollectionOfInputReport(buffer[0]), 0) != int(collection))
            std::abort();
        for (size_t i = (numbered ? taken : taken + 1); i < length; ++i)
            if (buffer[i] != 0) std::abort();
    }
    return 0;
}
