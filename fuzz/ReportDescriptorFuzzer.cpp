// Report descriptors from devices are untrusted input: any byte string is parsed without reading
// outside it, and what a successful parse describes holds together.
#include <cstdlib>

#include "platform/linux/ReportDescriptor.h"

using kve::platform::hidraw::ReportDescriptor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto descriptor = ReportDescriptor::Parse(data, size);
    if (!descriptor) return 0;
    const auto& collections = descriptor->Collections();
    for (size_t i = 0; i < collections.size(); ++i) {
        for (uint8_t id : collections[i].inputReportIds) {
            const int owner = descriptor->CollectionOfInputReport(id);
            if (owner < 0 || static_cast<size_t>(owner) > i) std::abort();
        }
        if (!collections[i].inputReportIds.empty() && collections[i].caps.inputReportByteLength < 2) std::abort();
    }
    return 0;
}
