// Product strings and paths come from devices and the system: any bytes, read as UTF-8 or as
// UTF-16 units, convert without a NUL or an ill-formed sequence in the result, and valid text
// converts unchanged.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/TextConversion.h"

namespace {

// Well-formed UTF-16 without NUL: every surrogate in a pair.
void CheckUtf16(const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == 0) std::abort();
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) std::abort();
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // As UTF-8: the result is well-formed; where it does not come back as it went, something
    // was replaced.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string wide = kve::Utf16(bytes);
    CheckUtf16(wide);
    if (kve::Utf8(wide) != bytes && wide.find(u'\uFFFD') == std::u16string::npos) std::abort();

    // As UTF-16 units: the UTF-8 result is valid, so it converts back to itself.
    std::u16string units(size / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
    const std::string narrow = kve::Utf8(units.data(), units.size());
    if (narrow.find('\0') != std::string::npos) std::abort();
    const std::u16string back = kve::Utf16(narrow);
    CheckUtf16(back);
    if (kve::Utf8(back) != narrow) std::abort();
    return 0;
}
