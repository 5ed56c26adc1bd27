#include "EvdevTranslation.h"

#include <algorithm>
#include <iterator>

namespace kve::platform::evdev {

namespace {

constexpr uint16_t kLastPlainKey = 88;  // F12: codes 1 to 88 are set-1 make codes
constexpr uint32_t kKeyDown = 0x0100;   // the window message a key's record names
constexpr uint32_t kKeyUp = 0x0101;
constexpr uint16_t kWheelFlag = 0x0400;

struct KeyCode {
    uint16_t code;
    uint8_t makeCode;
    bool extended;
};
// Keys beyond code 88 that a keyboard's keyboard collection sends, sorted by code.
constexpr KeyCode kKeys[] = {
    {96, 0x1C, true},   // keypad Enter
    {97, 0x1D, true},   // Right Control
    {98, 0x35, true},   // keypad /
    {99, 0x37, true},   // Print Screen
    {100, 0x38, true},  // Right Alt
    {102, 0x47, true},  // Home
    {103, 0x48, true},  // Up
    {104, 0x49, true},  // Page Up
    {105, 0x4B, true},  // Left
    {106, 0x4D, true},  // Right
    {107, 0x4F, true},  // End
    {108, 0x50, true},  // Down
    {109, 0x51, true},  // Page Down
    {110, 0x52, true},  // Insert
    {111, 0x53, true},  // Delete
    {116, 0x5E, true},  // Power
    {117, 0x59, false}, // keypad =
    {125, 0x5B, true},  // Left GUI
    {126, 0x5C, true},  // Right GUI
    {127, 0x5D, true},  // Application
};

}  // namespace

bool MakeCodeOf(uint16_t keyCode, uint8_t& makeCode, bool& extended) {
    if (keyCode >= 1 && keyCode <= kLastPlainKey) {
        makeCode = static_cast<uint8_t>(keyCode);
        extended = false;
        return true;
    }
    const auto* found = std::lower_bound(std::begin(kKeys), std::end(kKeys), keyCode,
                                         [](const KeyCode& k, uint16_t c) { return k.code < c; });
    if (found == std::end(kKeys) || found->code != keyCode) return false;
    makeCode = found->makeCode;
    extended = found->extended;
    return true;
}

bool KeyCodeOf(uint8_t makeCode, bool extended, uint16_t& keyCode) {
    if (!extended && makeCode >= 1 && makeCode <= kLastPlainKey) {
        keyCode = makeCode;
        return true;
    }
    const auto* found = std::find_if(std::begin(kKeys), std::end(kKeys), [&](const KeyCode& k) {
        return k.makeCode == makeCode && k.extended == extended;
    });
    if (found == std::end(kKeys)) return false;
    keyCode = found->code;
    return true;
}

void Translator::Button(unsigned index, bool pressed) {
    const bool was = (buttons >> index) & 1;
    if (was == pressed) return;
    buttons = static_cast<uint8_t>(pressed ? buttons | (1u << index) : buttons & ~(1u << index));
    report.buttonFlags |= static_cast<uint16_t>(1u << (2 * index + (pressed ? 0 : 1)));
    reportPending = true;
}

void Translator::Feed(const Event& event, std::vector<RawInput>& out) {
    if (event.type == kEvSyn) {
        if (event.code == kSynDropped) {
            // The report in progress is incomplete; the reader follows with the changes of state
            // that were lost.
            report = RawInput{};
            reportPending = false;
        } else if (event.code == kSynReport) {
            if (reportPending) {
                report.kind = RawInput::Kind::Mouse;
                report.buttons = report.buttonFlags | (uint32_t{report.buttonData} << 16);
                report.rawButtons = buttons;
                out.push_back(report);
            }
            report = RawInput{};
            reportPending = false;
        }
        return;
    }
    if (event.type == kEvKey && event.code >= kBtnLeft && event.code <= kBtnExtra) {
        if (event.value == 0 || event.value == 1) Button(event.code - kBtnLeft, event.value == 1);
        return;
    }
    if (event.type == kEvKey) {
        uint8_t makeCode = 0;
        bool extended = false;
        if ((event.value != 0 && event.value != 1) || !MakeCodeOf(event.code, makeCode, extended))
            return;
        RawInput key;
        key.kind = RawInput::Kind::Keyboard;
        key.makeCode = makeCode;
        key.keyFlags = static_cast<uint16_t>((event.value == 0 ? kKeyBreak : 0) | (extended ? kKeyE0 : 0));
        key.message = event.value == 0 ? kKeyUp : kKeyDown;
        out.push_back(key);
        return;
    }
    if (event.type == kEvRel) {
        // Movement accumulates over the report; the sums saturate rather than wrap.
        auto add = [](int32_t& sum, int32_t delta) {
            const int64_t total = int64_t{sum} + delta;
            sum = static_cast<int32_t>(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
        };
        if (event.code == kRelX) {
            add(report.lastX, event.value);
        } else if (event.code == kRelY) {
            add(report.lastY, event.value);
        } else if (event.code == kRelWheel) {
            // The system's wheel delta: 120 per notch.
            const int64_t delta = std::clamp<int64_t>(int64_t{event.value} * 120, INT16_MIN, INT16_MAX);
            report.buttonFlags |= kWheelFlag;
            report.buttonData = static_cast<uint16_t>(static_cast<int16_t>(delta));
        } else {
            return;
        }
        reportPending = true;
    }
}

}  // namespace kve::platform::evdev
