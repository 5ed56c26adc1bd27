// UTF-8 and UTF-16 conversions of product strings and paths: valid text passes unchanged; what
// cannot be converted becomes U+FFFD (one per maximal ill-formed part) and never a NUL.
#include <gtest/gtest.h>

#include <string>

#include "platform/TextConversion.h"

namespace kvetest {
namespace {

// A UTF-8 input and the UTF-16 it must convert to; what names the case in failure output.
struct Utf8Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
};

class FromUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(FromUtf8, Converts) {
    const Utf8Case& c = GetParam();
    // Utf16 takes the whole std::string, so the embedded NUL in its own case reaches the
    // converter.
    EXPECT_EQ(kve::Utf16(c.utf8), c.utf16) << c.what;
}

// Expected outputs are built from R, one per ill-formed part. C0 80 gives two because C0 can never
// start a valid sequence, while a truncated E2 82 is one part and gives one.
const std::u16string R = u"\uFFFD";

INSTANTIATE_TEST_SUITE_P(
    Table, FromUtf8,
    ::testing::Values(
        Utf8Case{"ascii", "Tavrin Mouse", u"Tavrin Mouse"},
        Utf8Case{"two bytes", "caf\xC3\xA9", u"caf\u00E9"},
        Utf8Case{"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        Utf8Case{"four bytes: a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        Utf8Case{"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        Utf8Case{"a replacement character as such", "\xEF\xBF\xBD", R},
        Utf8Case{"overlong NUL is no NUL", "a\xC0\x80z", u"a" + R + R + u"z"},
        Utf8Case{"overlong three-byte slash", "\xE0\x80\xAF", R + R + R},
        Utf8Case{"overlong four-byte", "\xF0\x8F\xBF\xBF", R + R + R + R},
        Utf8Case{"encoded surrogate", "\xED\xA0\x80", R + R + R},
        Utf8Case{"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        Utf8Case{"lead byte F5", "\xF5\x80\x80\x80", R + R + R + R},
        Utf8Case{"FF byte", "a\xFF", u"a" + R},
        Utf8Case{"stray continuation", "\x80z", R + u"z"},
        Utf8Case{"truncated at the end", "x\xE2\x82", u"x" + R},
        Utf8Case{"broken by an ascii byte", "\xE2\x82" "A", R + u"A"},
        Utf8Case{"broken by a new lead", "\xF0\x9F\xC3\xA9", R + u"\u00E9"},
        Utf8Case{"embedded NUL", std::string("a\0b", 3), u"a" + R + u"b"},
        Utf8Case{"empty", "", u""}));

// maxUnits caps how many UTF-16 units are read.
struct Utf16Case {
    const char* what;
    std::u16string utf16;
    size_t maxUnits;
    std::string utf8;
};

class ToUtf8 : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(ToUtf8, Converts) {
    const Utf16Case& c = GetParam();
    // Passing c_str() gives the converter a pointer, so it must stop at a NUL by itself, as in the
    // case with a limit of 128.
    EXPECT_EQ(kve::Utf8(c.utf16.c_str(), c.maxUnits), c.utf8) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToUtf8,
    ::testing::Values(
        Utf16Case{"ascii", u"Tavrin", 128, "Tavrin"},
        Utf16Case{"BMP", u"caf\u00E9 \u20AC", 128, "caf\xC3\xA9 \xE2\x82\xAC"},
        Utf16Case{"surrogate pair", u"\U0001F600", 128, "\xF0\x9F\x98\x80"},
        Utf16Case{"lone high surrogate", std::u16string(u"\xD800") + u"a", 128, "\xEF\xBF\xBD" "a"},
        Utf16Case{"lone low surrogate", std::u16string(u"\xDC00"), 128, "\xEF\xBF\xBD"},
        Utf16Case{"two highs, then a pair", std::u16string(u"\xD83D") + u"\U0001F600", 128,
                  "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        Utf16Case{"pair cut by the unit limit", u"\U0001F600", 1, "\xEF\xBF\xBD"},
        Utf16Case{"stops at NUL", std::u16string(u"a\0b", 3), 128, "a"},
        Utf16Case{"stops at the unit limit", u"abcdef", 3, "abc"}));

TEST(TextConversion, ValidTextRoundTrips) {
    const std::string text = "Tavrin \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF /dev/hidraw3#1";
    // The text covers one- to four-byte sequences and U+10FFFF, so the round trip checks every
    // encoded length.
    EXPECT_EQ(kve::Utf8(kve::Utf16(text)), text);
}

}  // namespace
}  // namespace kvetest
