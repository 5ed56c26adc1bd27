#pragma once
// What the daemon does with the input of one device it holds: each evdev event is either passed on
// (re-emitted unchanged) or consumed by the device's macros and bindings, and a consumed trigger
// transition plays its macros and queues its command ids. Plain values, no system calls.
//
// Triggers see events as raw input reports them to hosts: a key as its HID keyboard usage (usage
// page 7, through the set-1 make code), the five mouse buttons as button bits 1, 2, 4, 8 and 16 and
// the wheel as one step forward (value 1) or back (value 0), both on usage page 1; pressed is 1,
// released 0. A key or button that any trigger of the device names is the trigger's alone: its
// presses, releases and repeats are all consumed, so nothing reaches the system half pressed, and
// the trigger fires on the transition it names. A key pressed while it was nobody's trigger stays
// the system's until released (its release and repeats pass on). The wheel is consumed per
// direction.
#include <cstdint>
#include <set>
#include <vector>

#include "DriverStore.h"
#include "platform/linux/EvdevTranslation.h"

namespace kve::engined {

// Where re-emitted and played events go (the uinput device of the node).
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void Emit(uint16_t type, uint16_t code, int32_t value) = 0;
};

// An input transition as a trigger names it.
struct TriggerInput {
    uint8_t kind = 0;  // 0 button, 1 wheel, 2 key
    uint16_t usagePage = 0;
    uint16_t code = 0;
    uint32_t value = 0;
    bool operator==(const TriggerInput&) const = default;
};

// The trigger transition of one evdev event: false for events no trigger names (movement,
// synchronisation, auto-repeats, keys without a make code, buttons past the fifth).
bool TriggerInputOf(const platform::evdev::Event& event, TriggerInput& input);

// Plays a macro's steps in order, each followed by SYN_REPORT: button flags become presses and
// releases of the five buttons, a wheel delta of ±120 one notch (REL_WHEEL and REL_WHEEL_HI_RES), a
// key's scan code and flags (E0, break) its evdev key. Value steps (type 4), all-zero steps and
// scan codes without a key are skipped: evdev has no place for a bare value.
void PlayMacro(const std::vector<DriverStep>& steps, EventSink& out);
// The key and button codes that playing the steps can press.
void CodesOfSteps(const std::vector<DriverStep>& steps, std::set<uint16_t>& codes);

// Whether a device's settings make the daemon hold its input (at least one macro or binding).
bool Holds(const DriverSettings* settings);

class InputRouter {
public:
    // Takes one event of the device: passes it on to `out` or consumes it; a consumed trigger
    // transition plays the matching macros into `out` and appends the matching bindings' ids to
    // `fired`, in store order.
    void Feed(const platform::evdev::Event& event, const DriverSettings& settings, EventSink& out,
              std::vector<uint32_t>& fired);

private:
    std::set<uint16_t> passedKeys;  // keys and buttons whose press was passed on, until released
};

}  // namespace kve::engined
