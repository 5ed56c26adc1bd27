#pragma once
// Conversions between UTF-16 (device and interface names) and UTF-8 (text the library writes).
// Layer-neutral: the core and the backends both use them, and neither includes the other for it.
#include <cstddef>
#include <string>
#include <string_view>

namespace kve {

// UTF-16 to UTF-8. Stops at the first NUL or after maxUnits code units; unpaired surrogates become
// U+FFFD.
std::string Utf8(const char16_t* text, size_t maxUnits);
std::string Utf8(const std::u16string& text);
// UTF-8 to UTF-16; malformed sequences become U+FFFD.
std::u16string Utf16(std::string_view text);

}  // namespace kve
