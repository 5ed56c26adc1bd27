/*
 * Each Send builds one raw mouse record from the difference between the stored button byte and the
 * new one, and the bench delivers it. Press, Release and Move all pass through Send, so the stored
 * byte is the only state they share.
 */
#include "VirtualMouse.h"

#include "platform/sim/Bench.h"

namespace kve::sim {

namespace {
constexpr unsigned kButtons = 5;
}

size_t VirtualMouse::Send(uint8_t newButtons, int32_t dx, int32_t dy, int16_t wheel) {
    uint16_t transitions = 0;
    for (unsigned i = 0; i < kButtons; ++i) {
        const bool was = (buttons >> i) & 1;
        const bool is = (newButtons >> i) & 1;
        // Button i sets bit 2i when it goes down and bit 2i+1 when it goes up; button 2 (i = 1)
        // pressed gives 0x4, released gives 0x8.
        if (was != is) transitions |= static_cast<uint16_t>(1u << (2 * i + (is ? 0 : 1)));
    }
    // Bits above button 5 are dropped.
    buttons = newButtons & 0x1F;
    platform::RawInput record;
    record.kind = platform::RawInput::Kind::Mouse;
    record.buttonFlags = static_cast<uint16_t>(transitions | (wheel != 0 ? kWheelFlag : 0));
    record.buttonData = static_cast<uint16_t>(wheel);
    // The flags go in the low half and the wheel delta in the high half; a wheel of -120 makes
    // buttonData 0xFF88.
    record.buttons = record.buttonFlags | (uint32_t{record.buttonData} << 16);
    record.rawButtons = buttons;
    record.lastX = dx;
    record.lastY = dy;
    return Bench::Instance().DeliverRawInput(record);
}

size_t VirtualMouse::Press(unsigned button) {
    // Buttons count from 1, so button 1 is bit 0.
    return Send(static_cast<uint8_t>(buttons | (1u << (button - 1))));
}

size_t VirtualMouse::Release(unsigned button) {
    return Send(static_cast<uint8_t>(buttons & ~(1u << (button - 1))));
}

size_t VirtualMouse::Move(int32_t dx, int32_t dy) { return Send(buttons, dx, dy); }

}  // namespace kve::sim
