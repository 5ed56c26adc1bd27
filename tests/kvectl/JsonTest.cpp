// The JSON writer of the host programs' --json output: what it escapes, and values inside values.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cli/Json.h"

using kve::cli::Json;

TEST(CliJson, StringsEscapeQuotesBackslashesAndControlCharactersOnly) {
    struct Case {
        std::string text;
        const char* json;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"Tavrin Mouse", R"("Tavrin Mouse")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir\\", R"("C:\\dir\\")"},
        {"a\nb\tc\x01\x1f", R"("a\u000ab\u0009c\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},                          // DEL needs no escape
        {"Kopfh\xC3\xB6rer \xE2\x82\xAC", "\"Kopfh\xC3\xB6rer \xE2\x82\xAC\""},  // UTF-8 as it is
        {std::string("a\0b", 3), R"("a\u0000b")"},
    };
    // Streaming c.json names the failing case in the gtest message.
    for (const Case& c : cases) EXPECT_EQ(Json(c.text).Text(), c.json) << c.json;
}

TEST(CliJson, ObjectsAndArraysKeepTheirOrderAndNumbersTheirValue) {
    // Members come out in insertion order, not sorted by key, and are joined by ", " and ": ". The
    // uint8_t 255 prints as a number rather than a character, and the uint32_t maximum prints
    // unsigned instead of wrapping to -1. An empty array and an empty object print as [] and {}.
    const Json record = Json::Object({{"number", uint8_t{255}},
                                      {"current", true},
                                      {"command", int32_t{-7}},
                                      {"handle", uint32_t{4294967295u}},
                                      {"cpi", Json::Array({400, 800})},
                                      {"none", Json::Array({})},
                                      {"empty", Json::Object({})},
                                      {"name", "P\"1"}});
    EXPECT_EQ(record.Text(), R"({"number": 255, "current": true, "command": -7, "handle": 4294967295, )"
                             R"("cpi": [400, 800], "none": [], "empty": {}, "name": "P\"1"})");
}
