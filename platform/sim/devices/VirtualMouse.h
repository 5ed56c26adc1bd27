#pragma once
// A mouse on the bench. It sends boot-protocol style reports (a byte of button states, bit 0 for
// button 1 to bit 4 for button 5, relative X and Y, wheel), and the bench turns each report into
// one raw mouse record as the system does: a down or up transition flag for every button whose
// state changed, the movement, and the wheel flag with its delta.
#include <cstddef>
#include <cstdint>

namespace kve::sim {

class VirtualMouse {
public:
    static constexpr uint16_t kWheelFlag = 0x0400;

    // Sends one report. Returns how many windows registered for mouse input were given it.
    size_t Send(uint8_t buttons, int32_t dx = 0, int32_t dy = 0, int16_t wheel = 0);
    // Button 1 to 5 changes state alone.
    size_t Press(unsigned button);
    size_t Release(unsigned button);
    size_t Move(int32_t dx, int32_t dy);
    uint8_t Buttons() const { return buttons; }

private:
    uint8_t buttons = 0;
};

}  // namespace kve::sim
