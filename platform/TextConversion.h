#pragma once
// UTF-16 (the library's product strings and paths) to UTF-8 (diagnostic lines, Linux paths and
// udev strings) and back. Both directions validate: what cannot be converted (a lone surrogate,
// an ill-formed or overlong UTF-8 sequence, a code point above U+10FFFF, a NUL inside the text)
// becomes U+FFFD, one per maximal ill-formed part, so a converted text never holds a NUL and a
// valid text comes back as it went.
// Layer-neutral: the core and the backends both use it, and neither includes the other for it.
#include <string>
#include <string_view>

namespace kve {

// Stops at the first NUL or after maxUnits code units.
std::string Utf8(const char16_t* text, size_t maxUnits);
std::string Utf8(const std::u16string& text);
std::u16string Utf16(std::string_view text);

}  // namespace kve
