// Feeds arbitrary evdev event streams (type, code, value: 8 bytes each) through the daemon's
// trigger translation and a device's input routing. The device has a macro on key A pressed that
// types B, a binding on the first button pressed and one on the wheel turned back. Checks that
// every named transition is a kind 0 to 2 on usage page 1 or 7, that key A and the first button
// never reach the system pressed, that the wheel never reaches it turned back, and that the
// binding fires once per press of the first button.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "daemon/kvengined/InputRouting.h"

namespace {

using namespace kve::engined;
namespace ev = kve::platform::evdev;

constexpr uint16_t kKeyA = 30;

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Watch : EventSink {
    void Emit(uint16_t type, uint16_t code, int32_t value) override {
        if (type == ev::kEvKey) Check(!((code == kKeyA && value == 1) || code == ev::kBtnLeft));
        if (type == ev::kEvRel && (code == ev::kRelWheel || code == ev::kRelWheelHiRes))
            Check(value >= 0);
    }
};

DriverSettings Settings() {
    DriverSettings settings;
    settings.macros.push_back(
        {{0x1038, 0x1612, 2, 7, 0x04, 1}, {{2, 0x30, 0, 0}, {2, 0x30, 1, 0}}});
    settings.bindings.push_back({{0x1038, 0x1612, 0, 1, 1, 1}, 5});
    settings.bindings.push_back({{0x1038, 0x1612, 1, 1, 0, 0}, 6});
    return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const DriverSettings settings = Settings();
    InputRouter router;
    Watch out;
    std::vector<uint32_t> fired;
    size_t presses = 0;
    size_t wheelsBack = 0;
    for (size_t at = 0; at + 8 <= size; at += 8) {
        ev::Event event;
        std::memcpy(&event.type, data + at, 2);
        std::memcpy(&event.code, data + at + 2, 2);
        std::memcpy(&event.value, data + at + 4, 4);
        TriggerInput input;
        if (TriggerInputOf(event, input)) {
            Check(input.kind <= 2 && (input.usagePage == 1 || input.usagePage == 7) &&
                  input.value <= 1);
            Check(input.kind != 2 || input.code != 0);
        }
        if (event.type == ev::kEvKey && event.code == ev::kBtnLeft && event.value == 1) ++presses;
        if (event.type == ev::kEvRel && event.code == ev::kRelWheel && event.value < 0)
            ++wheelsBack;
        router.Feed(event, settings, out, fired);
    }
    size_t fiveS = 0;
    for (uint32_t id : fired) fiveS += id == 5;
    Check(fiveS == presses && fired.size() == presses + wheelsBack);
    return 0;
}
