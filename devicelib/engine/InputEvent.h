#pragma once
// One input event as the engine driver knows it: the trigger of a macro or command binding, or one
// step of a macro. Made from a host's raw event by the engine command library.
#include <cstdint>

class InputEvent {
public:
    // 0 mouse button, 1 wheel, 2 key; 3 and 4 carry a plain value.
    uint32_t kind = 0;
    // HID usage page of the event's source: 1, 7 or 12.
    uint32_t usagePage = 1;
    // Kind 0: button bit (1, 2, 4, ... 128); kind 2: HID keyboard usage; else 0.
    uint16_t code = 0;
    // Kinds 0 and 2: 1 pressed, 0 released; kind 1: 1 one step forward, 0 one step back; kinds 3
    // and 4: any value.
    uint32_t value = 0;
};
