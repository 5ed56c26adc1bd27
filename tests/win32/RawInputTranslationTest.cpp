// Raw input records as the window reads them, turned into the platform's records; short or
// inconsistent records are refused rather than read past their end.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win32/RawInputTranslation.h"

namespace kvetest {
namespace {

using kve::platform::RawInput;
using kve::platform::TranslateRawInput;

// The header's dwSize is the whole buffer's length. The refusal tests then pass a smaller length
// than dwSize claims, without changing the record itself.
std::vector<uint8_t> Record(DWORD type, const void* body, size_t bodyBytes) {
    std::vector<uint8_t> bytes(sizeof(RAWINPUTHEADER) + bodyBytes);
    RAWINPUTHEADER header{};
    header.dwType = type;
    header.dwSize = static_cast<DWORD>(bytes.size());
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, body, bodyBytes);
    return bytes;
}

// The body follows the layout of RAWHID: dwSizeHid at offset 0, dwCount at offset 4, and the
// report bytes from offset 8. Sizes and bytes are given separately, so records whose counts
// disagree with their bytes can be built.
std::vector<uint8_t> HidRecord(DWORD sizeHid, DWORD count, std::vector<uint8_t> reports) {
    std::vector<uint8_t> body(8 + reports.size());
    std::memcpy(body.data(), &sizeHid, 4);
    std::memcpy(body.data() + 4, &count, 4);
    std::memcpy(body.data() + 8, reports.data(), reports.size());
    return Record(RIM_TYPEHID, body.data(), body.size());
}

TEST(RawInputTranslationTest, KeyboardMouseAndHidRecordsCarryTheirFields) {
    RAWKEYBOARD keyboard{};
    keyboard.MakeCode = 0x1D;
    keyboard.Flags = RI_KEY_E0 | RI_KEY_BREAK;
    keyboard.Reserved = 7;
    keyboard.VKey = VK_CONTROL;
    keyboard.Message = WM_KEYUP;
    keyboard.ExtraInformation = 0x12345678;
    std::vector<uint8_t> bytes = Record(RIM_TYPEKEYBOARD, &keyboard, sizeof keyboard);
    RawInput input;
    // With no device info, every keyboard field is carried over as it is, including Reserved and
    // ExtraInformation.
    ASSERT_TRUE(TranslateRawInput(bytes.data(), bytes.size(), nullptr, input));
    EXPECT_EQ(input.kind, RawInput::Kind::Keyboard);
    EXPECT_EQ(input.makeCode, 0x1D);
    EXPECT_EQ(input.keyFlags, RI_KEY_E0 | RI_KEY_BREAK);
    EXPECT_EQ(input.reserved, 7);
    EXPECT_EQ(input.vKey, VK_CONTROL);
    EXPECT_EQ(input.message, unsigned{WM_KEYUP});
    EXPECT_EQ(input.extraInformation, 0x12345678u);

    RAWMOUSE mouse{};
    mouse.usFlags = MOUSE_MOVE_RELATIVE;
    mouse.usButtonFlags = RI_MOUSE_BUTTON_4_DOWN;
    mouse.usButtonData = 0x78;
    mouse.ulRawButtons = 8;
    mouse.lLastX = -3;
    mouse.lLastY = 5;
    bytes = Record(RIM_TYPEMOUSE, &mouse, sizeof mouse);
    ASSERT_TRUE(TranslateRawInput(bytes.data(), bytes.size(), nullptr, input));
    EXPECT_EQ(input.kind, RawInput::Kind::Mouse);
    EXPECT_EQ(input.buttonFlags, RI_MOUSE_BUTTON_4_DOWN);
    EXPECT_EQ(input.buttonData, 0x78);
    EXPECT_EQ(input.rawButtons, 8u);
    EXPECT_EQ(input.lastX, -3);
    EXPECT_EQ(input.lastY, 5);

    // Two reports of 3 bytes from a vendor collection; the source device names itself.
    bytes = HidRecord(3, 2, {0x01, 0xAA, 0xBB, 0x01, 0xCC, 0xDD});
    // HID records take their vendor, product, usage page and usage from this device info, not from
    // the record.
    RID_DEVICE_INFO device{};
    device.cbSize = sizeof device;
    device.dwType = RIM_TYPEHID;
    device.hid.dwVendorId = 0x1038;
    device.hid.dwProductId = 0x1414;
    device.hid.usUsagePage = 0xFFC0;
    device.hid.usUsage = 0x01;
    ASSERT_TRUE(TranslateRawInput(bytes.data(), bytes.size(), &device, input));
    EXPECT_EQ(input.kind, RawInput::Kind::Hid);
    EXPECT_EQ(input.vendorId, 0x1038u);
    EXPECT_EQ(input.productId, 0x1414u);
    EXPECT_EQ(input.usagePage, 0xFFC0);
    EXPECT_EQ(input.usage, 0x01);
    EXPECT_EQ(input.reportSize, 3u);
    EXPECT_EQ(input.reportCount, 2u);
    // The reports are 3 × 2 = 6 bytes, kept in their order.
    EXPECT_EQ(input.reports, (std::vector<uint8_t>{0x01, 0xAA, 0xBB, 0x01, 0xCC, 0xDD}));
}

TEST(RawInputTranslationTest, RecordsShorterThanTheyClaimAreRefused) {
    RAWKEYBOARD keyboard{};
    RAWMOUSE mouse{};
    const std::vector<uint8_t> keyboardRecord = Record(RIM_TYPEKEYBOARD, &keyboard, sizeof keyboard);
    const std::vector<uint8_t> mouseRecord = Record(RIM_TYPEMOUSE, &mouse, sizeof mouse);
    // This record claims 2 reports of 64 bytes, which is 128 bytes, but carries only 64.
    const std::vector<uint8_t> overlong = HidRecord(64, 2, std::vector<uint8_t>(64));
    // 0x80000000 × 0x80000000 is 2^62, which is 0 when kept in 32 bits; the record must still be
    // refused.
    const std::vector<uint8_t> wrapping = HidRecord(0x80000000u, 0x80000000u, std::vector<uint8_t>(16));
    // Type 7 is none of the keyboard, mouse or HID types.
    const std::vector<uint8_t> unknown = Record(7, &keyboard, sizeof keyboard);
    // `record` is a reference to the vectors above, which outlive the loop. The "hid without its
    // counts" case stops at header + 4 bytes, so only dwSizeHid is present.
    struct Case {
        const char* what;
        const std::vector<uint8_t>& record;
        size_t bytes;
    } cases[] = {
        {"header cut", keyboardRecord, sizeof(RAWINPUTHEADER) - 1},
        {"keyboard cut", keyboardRecord, keyboardRecord.size() - 1},
        {"mouse cut", mouseRecord, mouseRecord.size() - 1},
        {"hid without its counts", overlong, sizeof(RAWINPUTHEADER) + 4},
        {"reports past the end", overlong, overlong.size()},
        {"report bytes that overflow 32 bits", wrapping, wrapping.size()},
        {"unknown type", unknown, unknown.size()},
    };
    for (const Case& c : cases) {
        RawInput input;
        // Each case is named in the failure message, so a refusal that does not happen points to
        // its case.
        EXPECT_FALSE(TranslateRawInput(c.record.data(), c.bytes, nullptr, input)) << c.what;
    }
}

}  // namespace
}  // namespace kvetest
