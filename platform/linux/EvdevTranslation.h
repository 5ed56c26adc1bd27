#pragma once
// Input events of an evdev node turned into the raw input records the system gives a window, so
// that one translation in the HID layer serves both: a keyboard record per key press or release
// with the key's PS/2 set-1 make code and E0 flag, and a mouse record per report with the button
// transition flags, the movement and the wheel. Works on plain values (no system headers), so it
// can be fuzzed and tested anywhere.
#include <cstdint>
#include <vector>

#include "platform/MessageLoop.h"

namespace kve::platform::evdev {

// Event types and codes as the kernel numbers them.
constexpr uint16_t kEvSyn = 0x00;
constexpr uint16_t kEvKey = 0x01;
constexpr uint16_t kEvRel = 0x02;
constexpr uint16_t kSynReport = 0;
constexpr uint16_t kSynDropped = 3;
constexpr uint16_t kRelX = 0x00;
constexpr uint16_t kRelY = 0x01;
constexpr uint16_t kRelWheel = 0x08;
constexpr uint16_t kRelWheelHiRes = 0x0B;
constexpr uint16_t kBtnLeft = 0x110;  // then right, middle, side, extra: buttons 1, 2, 3, 4, 5
constexpr uint16_t kBtnExtra = 0x114;
constexpr int32_t kKeyRepeat = 2;

// One event as read from a node, without its time stamp.
struct Event {
    uint16_t type;
    uint16_t code;
    int32_t value;
};

// The set-1 make code of an evdev key code: codes 1 to 88 are the make codes themselves; the keys
// whose make code is E0-prefixed come from a table. False for keys without a make code.
bool MakeCodeOf(uint16_t keyCode, uint8_t& makeCode, bool& extended);
// The other way, from the same table: the evdev key code of a make code. False for none.
bool KeyCodeOf(uint8_t makeCode, bool extended, uint16_t& keyCode);

class Translator {
public:
    // Takes one event; appends the records it completes. Auto-repeats (value 2) are dropped.
    void Feed(const Event& event, std::vector<RawInput>& out);

private:
    void Button(unsigned index, bool pressed);

    RawInput report;  // the mouse report being gathered until SYN_REPORT
    bool reportPending = false;
    uint8_t buttons = 0;
};

}  // namespace kve::platform::evdev
