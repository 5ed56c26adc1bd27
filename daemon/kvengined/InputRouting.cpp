/*
 * Turns the evdev events of a held device into the terms of the driver's triggers and decides,
 * event by event, whether each passes to the sink or is consumed. TriggerInputOf maps keys through
 * the set-1 make code to usage page 7, buttons to bit codes and the wheel to a direction. Named
 * and Fire compare triggers field by field: Named to decide consumption, Fire for the exact
 * transition. PlayMacro turns steps into evdev events, and CodesOfSteps runs it against a
 * collecting sink, so the uinput device's key set comes from the same code that plays. InputRouter
 * keeps only the keys whose press was passed on.
 */
#include "InputRouting.h"

#include "devicelib/hid/Ps2ScanCodes.h"

namespace kve::engined {

namespace ev = platform::evdev;

namespace {

constexpr uint16_t kPageGeneric = 1;
constexpr uint16_t kPageKeyboard = 7;
constexpr unsigned kButtons = 5;  // BTN_LEFT to BTN_EXTRA: buttons 1, 2, 4, 8, 16
constexpr uint16_t kKeyBreakFlag = 0x0001;
constexpr uint16_t kKeyE0Flag = 0x0002;
constexpr uint8_t kStepButton = 0;
constexpr uint8_t kStepWheel = 1;
constexpr uint8_t kStepKey = 2;
constexpr int32_t kWheelNotch = 120;

const Ps2ToHidMap& MakeCodeUsages() {
    // Built once on first use; a function-local static is initialised exactly once even across
    // threads.
    static const Ps2ToHidMap map = [] {
        Ps2ToHidMap built;
        FillPs2ToHidMap(built);
        return built;
    }();
    return map;
}

// Only the five codes from BTN_LEFT count: BTN_LEFT + 5 and above are no trigger.
bool IsButton(uint16_t code) { return code >= ev::kBtnLeft && code < ev::kBtnLeft + kButtons; }

void Sync(EventSink& out) { out.Emit(ev::kEvSyn, ev::kSynReport, 0); }

// Whether any trigger of the settings names this key, button or wheel direction.
bool Named(const DriverSettings& settings, const TriggerInput& input, bool anyValue) {
    // With anyValue set the value is ignored, so a key named by a press trigger has its release
    // consumed too.
    auto names = [&](const DriverTrigger& t) {
        return t.kind == input.kind && t.usagePage == input.usagePage && t.code == input.code &&
               (anyValue || t.value == input.value);
    };
    for (const DriverMacro& macro : settings.macros)
        if (names(macro.trigger)) return true;
    for (const DriverBinding& binding : settings.bindings)
        if (names(binding.trigger)) return true;
    return false;
}

// Every macro and binding whose trigger matches exactly takes part, in store order: two macros on
// one key both play.
void Fire(const DriverSettings& settings, const TriggerInput& input, EventSink& out,
          std::vector<uint32_t>& fired) {
    auto matches = [&](const DriverTrigger& t) {
        return t.kind == input.kind && t.usagePage == input.usagePage && t.code == input.code &&
               t.value == input.value;
    };
    for (const DriverMacro& macro : settings.macros)
        if (matches(macro.trigger)) PlayMacro(macro.steps, out);
    for (const DriverBinding& binding : settings.bindings)
        if (matches(binding.trigger)) fired.push_back(binding.commandId);
}

}  // namespace

bool TriggerInputOf(const ev::Event& event, TriggerInput& input) {
    if (event.type == ev::kEvKey) {
        // Value 2 is an auto-repeat, which no trigger names.
        if (event.value != 0 && event.value != 1) return false;
        input.value = static_cast<uint32_t>(event.value);
        if (IsButton(event.code)) {
            input.kind = 0;
            input.usagePage = kPageGeneric;
            // Example: BTN_LEFT + 3 becomes 1 << 3, button bit 8.
            input.code = static_cast<uint16_t>(1u << (event.code - ev::kBtnLeft));
            return true;
        }
        uint8_t makeCode = 0;
        bool extended = false;
        if (!ev::MakeCodeOf(event.code, makeCode, extended)) return false;
        const uint8_t usage = HidUsageOfMakeCode(MakeCodeUsages(), makeCode, extended ? 1 : 0);
        // Usage 0 means the make code has no HID keyboard usage, so no trigger can name it.
        if (usage == 0) return false;
        input.kind = 2;
        input.usagePage = kPageKeyboard;
        input.code = usage;
        return true;
    }
    if (event.type == ev::kEvRel && event.code == ev::kRelWheel && event.value != 0) {
        input.kind = 1;
        input.usagePage = kPageGeneric;
        input.code = 0;
        // Only the sign counts: a value of -2 becomes direction 0 (back), 3 becomes 1 (forward).
        input.value = event.value > 0 ? 1 : 0;
        return true;
    }
    return false;
}

void PlayMacro(const std::vector<DriverStep>& steps, EventSink& out) {
    for (const DriverStep& step : steps) {
        bool emitted = false;
        if (step.type == kStepButton) {
            // Flags in pairs per button: pressed in the even bit, released in the odd one.
            for (unsigned bit = 0; bit < 2 * kButtons; ++bit) {
                if ((step.low >> bit) & 1) {
                    // Example: low 0x0003 presses and then releases BTN_LEFT (bits 0 and 1); low
                    // 0x0004 presses BTN_LEFT + 1 (bit 2).
                    out.Emit(ev::kEvKey, static_cast<uint16_t>(ev::kBtnLeft + bit / 2),
                             bit % 2 == 0 ? 1 : 0);
                    emitted = true;
                }
            }
        } else if (step.type == kStepWheel) {
            // The wheel delta is signed 16-bit: high 0xFF88 is -120, one notch back plus -120
            // high-resolution; a delta of 60 emits no notch, only 60 high-resolution.
            const int32_t delta = static_cast<int16_t>(step.high);
            if (delta / kWheelNotch != 0) out.Emit(ev::kEvRel, ev::kRelWheel, delta / kWheelNotch);
            if (delta != 0) out.Emit(ev::kEvRel, ev::kRelWheelHiRes, delta);
            emitted = delta != 0;
        } else if (step.type == kStepKey) {
            uint16_t keyCode = 0;
            // Scan codes above 0xFF are no set-1 byte and are skipped like codes without a key.
            if (step.low <= 0xFF && ev::KeyCodeOf(static_cast<uint8_t>(step.low),
                                                  (step.high & kKeyE0Flag) != 0, keyCode)) {
                // The break flag makes a release (0); otherwise the key is pressed (1).
                out.Emit(ev::kEvKey, keyCode, (step.high & kKeyBreakFlag) ? 0 : 1);
                emitted = true;
            }
        }
        // Steps that emitted nothing, such as value steps or all-zero flags, add no SYN_REPORT.
        if (emitted) Sync(out);
    }
}

void CodesOfSteps(const std::vector<DriverStep>& steps, std::set<uint16_t>& codes) {
    // Every key event is recorded, releases included, so a step that only releases a button still
    // adds that button's code; wheel events are ignored.
    struct Collect : EventSink {
        std::set<uint16_t>& codes;
        explicit Collect(std::set<uint16_t>& codes_) : codes(codes_) {}
        void Emit(uint16_t type, uint16_t code, int32_t) override {
            if (type == ev::kEvKey) codes.insert(code);
        }
    } collect(codes);
    PlayMacro(steps, collect);
}

bool Holds(const DriverSettings* settings) {
    return settings != nullptr && (!settings->macros.empty() || !settings->bindings.empty());
}

void InputRouter::Feed(const ev::Event& event, const DriverSettings& settings, EventSink& out,
                       std::vector<uint32_t>& fired) {
    if (event.type == ev::kEvKey) {
        // Which key or button, whatever the transition; repeats go where the press went.
        TriggerInput input;
        // Asked as a press, because TriggerInputOf refuses value 2; a repeat is thereby classed
        // with its own key.
        const bool named = TriggerInputOf(ev::Event{event.type, event.code, 1}, input) &&
                           Named(settings, input, true);
        // The passed set is decided at the press, so a key pressed while no trigger named it keeps
        // passing until released even if the store names it meanwhile.
        if (event.value == 1 && !named) passedKeys.insert(event.code);
        const bool passed = passedKeys.count(event.code) != 0;
        // Erased only after `passed` is read, so the release itself still passes on.
        if (event.value == 0) passedKeys.erase(event.code);
        // A key pressed while unnamed and released after a trigger came to name it has its release
        // both passed on and fired.
        if (passed || !named) out.Emit(event.type, event.code, event.value);
        // Repeats of a named key are consumed and fire nothing.
        if (named && (event.value == 0 || event.value == 1)) {
            input.value = static_cast<uint32_t>(event.value);
            Fire(settings, input, out, fired);
        }
        return;
    }
    if (event.type == ev::kEvRel &&
        (event.code == ev::kRelWheel || event.code == ev::kRelWheelHiRes) && event.value != 0) {
        // The high-resolution wheel goes with the notches of its direction.
        TriggerInput direction{1, kPageGeneric, 0, event.value > 0 ? 1u : 0u};
        if (Named(settings, direction, false)) {
            // Only the notch event fires, so a notch and its high-resolution companion fire once;
            // both are consumed.
            if (event.code == ev::kRelWheel) Fire(settings, direction, out, fired);
            return;
        }
    }
    // Everything else, including movement, SYN reports and a wheel direction no trigger names,
    // passes on unchanged.
    out.Emit(event.type, event.code, event.value);
}

}  // namespace kve::engined
