/*
 * Converts between UTF-16 and UTF-8 in both directions, writing U+FFFD for anything ill-formed.
 * Utf8 joins surrogate pairs and encodes each code point through AppendUtf8. Utf16 takes each
 * sequence's length from its lead byte through Classify, checks the second byte against the range
 * Classify gives and later bytes against 80 to BF, and encodes the result through AppendUtf16.
 */
#include "platform/TextConversion.h"

#include <cstdint>

namespace kve {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// The code point's range picks the byte count: U+00E9 gives C3 A9, and U+1F600 gives F0 9F 98 80.
void AppendUtf8(std::string& out, uint32_t c) {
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

// From U+10000 a pair is written: U+1F600 minus 0x10000 is 0xF600, whose top bits 0x3D give D83D
// and whose low ten bits 0x200 give DE00.
void AppendUtf16(std::u16string& out, uint32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The well-formed UTF-8 sequences: the lead byte gives the length and the range of the second
// byte (which excludes overlong forms, surrogates and code points above U+10FFFF); further bytes
// are 80 to BF.
struct LeadByte {
    unsigned length;  // 0: not a lead byte
    unsigned char secondLow, secondHigh;
};

LeadByte Classify(unsigned char lead) {
    if (lead < 0x80) return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string Utf8(const char16_t* text, size_t maxUnits) {
    std::string out;
    for (size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
        uint32_t c = text[i];
        // The i + 1 < maxUnits test keeps the look-ahead inside the bound; D83D DE00 combine to
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (IsHighSurrogate(c) && i + 1 < maxUnits && IsLowSurrogate(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string Utf8(const std::u16string& text) { return Utf8(text.data(), text.size()); }

std::u16string Utf16(std::string_view text) {
    std::u16string out;
    // Each byte yields at most one code unit, and a four-byte sequence yields two, so the output
    // never outgrows this reservation.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const LeadByte kind = Classify(lead);
        if (kind.length == 1) {
            AppendUtf16(out, lead != 0 ? lead : kReplacement);
            ++i;
            continue;
        }
        if (kind.length == 0) {  // a stray continuation byte, C0, C1 or F5 to FF
            AppendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        // Masks off the length marker: 0x7F >> 2 = 0x1F keeps five bits of a two-byte lead, so C3
        // A9 gives (0x03 << 6) | 0x29 = U+00E9.
        uint32_t c = lead & (0x7Fu >> kind.length);
        size_t used = 1;
        // The loop also stops at the end of the text, leaving used short of the length, which
        // gives a replacement below.
        for (; used < kind.length && i + used < text.size(); ++used) {
            const unsigned char follow = static_cast<unsigned char>(text[i + used]);
            const unsigned char low = used == 1 ? kind.secondLow : 0x80;
            const unsigned char high = used == 1 ? kind.secondHigh : 0xBF;
            if (follow < low || follow > high) break;
            c = (c << 6) | (follow & 0x3Fu);
        }
        // An incomplete sequence is one replacement; the byte that broke it starts anew.
        AppendUtf16(out, used == kind.length ? c : kReplacement);
        // Only the lead and the bytes that matched are consumed: E2 82 41 yields one U+FFFD and
        // then 'A'.
        i += used;
    }
    return out;
}

}  // namespace kve
