/*
 * Copies one raw input record into system structures with memcpy, so the record's bytes need no
 * particular alignment. It then moves their fields into a RawInput. Each copy is preceded by a
 * length check against the bytes given. A failed check, or an unknown record type, returns false.
 */
#include "RawInputTranslation.h"

#include <cstdint>
#include <cstring>

namespace kve::platform {

namespace {
constexpr size_t kHeaderSize = sizeof(RAWINPUTHEADER);
}

bool TranslateRawInput(const void* record, size_t bytes, const RID_DEVICE_INFO* device,
                       RawInput& input) {
    // The header must fit before its type can be read.
    if (record == nullptr || bytes < kHeaderSize) return false;
    const auto* base = static_cast<const uint8_t*>(record);
    RAWINPUTHEADER header;
    std::memcpy(&header, base, kHeaderSize);
    const uint8_t* body = base + kHeaderSize;
    const size_t bodyBytes = bytes - kHeaderSize;

    // Resetting first keeps fields from an earlier record out of this one; the device's IDs and
    // usages are filled in only for a HID device and stay zero otherwise.
    input = RawInput{};
    if (device != nullptr && device->dwType == RIM_TYPEHID) {
        input.vendorId = device->hid.dwVendorId;
        input.productId = device->hid.dwProductId;
        input.usagePage = device->hid.usUsagePage;
        input.usage = device->hid.usUsage;
    }

    switch (header.dwType) {
        case RIM_TYPEMOUSE: {
            RAWMOUSE mouse;
            // The body must hold the whole structure, otherwise the copy would read past the
            // record.
            if (bodyBytes < sizeof mouse) return false;
            std::memcpy(&mouse, body, sizeof mouse);
            input.kind = RawInput::Kind::Mouse;
            input.mouseFlags = mouse.usFlags;
            input.buttons = mouse.ulButtons;
            input.buttonFlags = mouse.usButtonFlags;
            input.buttonData = mouse.usButtonData;
            input.rawButtons = mouse.ulRawButtons;
            input.lastX = mouse.lLastX;
            input.lastY = mouse.lLastY;
            input.extraInformation = mouse.ulExtraInformation;
            return true;
        }
        case RIM_TYPEKEYBOARD: {
            RAWKEYBOARD keyboard;
            if (bodyBytes < sizeof keyboard) return false;
            std::memcpy(&keyboard, body, sizeof keyboard);
            input.kind = RawInput::Kind::Keyboard;
            input.makeCode = keyboard.MakeCode;
            input.keyFlags = keyboard.Flags;
            input.reserved = keyboard.Reserved;
            input.vKey = keyboard.VKey;
            input.message = keyboard.Message;
            input.extraInformation = keyboard.ExtraInformation;
            return true;
        }
        case RIM_TYPEHID: {
            // The size and count fields in front of the report bytes take 8 bytes; a body shorter
            // than that has no room for them.
            const size_t fixed = offsetof(RAWHID, bRawData);
            if (bodyBytes < fixed) return false;
            DWORD sizeAndCount[2];
            std::memcpy(sizeAndCount, body, sizeof sizeAndCount);
            // The product is taken in 64 bits, so two 32-bit fields cannot overflow; a size of 64
            // and a count of 3 need 192 report bytes, so a body of at least 200 bytes.
            const uint64_t reportBytes = uint64_t{sizeAndCount[0]} * sizeAndCount[1];
            if (reportBytes > bodyBytes - fixed) return false;
            input.kind = RawInput::Kind::Hid;
            input.reportSize = sizeAndCount[0];
            input.reportCount = sizeAndCount[1];
            input.reports.assign(body + fixed, body + fixed + reportBytes);
            return true;
        }
        // Any other record type is refused.
        default: return false;
    }
}

}  // namespace kve::platform
