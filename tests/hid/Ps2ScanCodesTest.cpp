// The fixed HID-usage to PS/2 set-1 tables used to build keyboard input for the engine driver.
#include <gtest/gtest.h>

#include <cstdint>

#include "devicelib/hid/Ps2ScanCodes.h"

namespace kvetest {
namespace {

TEST(Ps2ScanCodes, TranslatesKeysToTheirMakeCodeAndExtendedFlag) {
    struct Case {
        uint16_t usage;
        uint16_t makeCode;
        uint16_t flags;
    };
    const Case cases[] = {
        {0x04, 0x1E, 0},  // A
        {0x1D, 0x2C, 0},  // Z
        {0x27, 0x0B, 0},  // 0
        {0x28, 0x1C, 0},  // Enter
        {0x31, 0x2B, 0},  // backslash
        {0x33, 0x27, 0},  // ;
        {0x44, 0x57, 0},  // F11
        {0x45, 0x58, 0},  // F12
        {0x46, 0x37, 2},  // Print Screen, E0 37
        {0x53, 0x45, 0},  // Num Lock
        {0x54, 0x35, 2},  // keypad /, E0 35
        {0x58, 0x1C, 2},  // keypad Enter, E0 1C
        {0x60, 0x48, 0},  // keypad 8
        {0x63, 0x53, 0},  // keypad .
        {0x65, 0x5D, 2},  // Application
        {0x66, 0x5E, 2},  // Power
        {0x67, 0x59, 0},  // keypad =
        {0xE0, 0x1D, 0},  // Left Control
        {0xE3, 0x5B, 2},  // Left GUI
        {0xE4, 0x1D, 2},  // Right Control
        {0xE5, 0x36, 0},  // Right Shift
        {0xE6, 0x38, 2},  // Right Alt
        {0xE7, 0x5C, 2},  // Right GUI
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usage);
        uint16_t makeCode = 0xBEEF;
        EXPECT_TRUE(FindPs2ScanCode(c.usage, makeCode));
        EXPECT_EQ(makeCode, c.makeCode);
        EXPECT_EQ(GetPs2Flags(c.usage), c.flags);
    }
}

TEST(Ps2ScanCodes, KeysWithoutMakeCodeLeaveTheResultUntouched) {
    for (uint16_t usage : {0x00, 0x03, 0x32, 0x47, 0x4F, 0x52, 0x64, 0x68, 0xDF, 0xE8, 0x104}) {
        SCOPED_TRACE(usage);
        uint16_t makeCode = 0xBEEF;
        EXPECT_FALSE(FindPs2ScanCode(usage, makeCode));
        EXPECT_EQ(makeCode, 0xBEEF);
        EXPECT_EQ(GetPs2Flags(usage), 0);
    }
}

// Lookups rely on both tables being sorted; every extended key has a make code.
TEST(Ps2ScanCodes, TablesAreSortedAndFlagsOnlyKeysWithMakeCodes) {
    for (size_t i = 1; i < HidToPs2ScanCode.size(); ++i)
        EXPECT_LT(HidToPs2ScanCode[i - 1].usage, HidToPs2ScanCode[i].usage);
    for (size_t i = 1; i < HidToPs2Flags.size(); ++i)
        EXPECT_LT(HidToPs2Flags[i - 1].usage, HidToPs2Flags[i].usage);
    uint16_t makeCode = 0;
    for (const Ps2TableEntry& e : HidToPs2Flags) EXPECT_TRUE(FindPs2ScanCode(e.usage, makeCode));
}

}  // namespace
}  // namespace kvetest
