/*
 * Converts UTF-16 to UTF-8 and back, with U+FFFD in place of what does not decode. Utf8 joins
 * surrogate pairs and writes one to four bytes per code point; Utf16 takes each sequence's length
 * from the lead byte's high bits and checks only that the bytes after it are continuation bytes.
 */
#include "platform/Utf.h"

#include <cstdint>

namespace kve {

std::string Utf8(const char16_t* text, size_t maxUnits) {
    std::string out;
    for (size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < maxUnits && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string Utf8(const std::u16string& text) { return Utf8(text.data(), text.size()); }

std::u16string Utf16(std::string_view text) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // For lead E2, E2 >> 5 is 7, not 6, but E2 >> 4 is 0xE, so two bytes follow; a byte from
        // 80 to BF or from F8 to FF falls to 4, which decodes to nothing.
        size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 4;
        uint32_t c = 0xFFFD;
        if (extra == 0) {
            c = lead;
        } else if (extra <= 3 && i + extra < text.size()) {
            // 0x3F >> 1 = 0x1F keeps five bits of a two-byte lead: C3 A9 gives (0x03 << 6) | 0x29
            // = U+00E9.
            uint32_t value = lead & (0x3Fu >> extra);
            bool ok = true;
            for (size_t k = 1; ok && k <= extra; ++k) {
                const unsigned char follow = static_cast<unsigned char>(text[i + k]);
                ok = (follow & 0xC0) == 0x80;
                value = (value << 6) | (follow & 0x3Fu);
            }
            // On a bad follower only the lead is consumed, and the bytes after it are read again
            // as leads.
            if (ok) c = value; else extra = 0;
        } else {
            extra = 0;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

}  // namespace kve
