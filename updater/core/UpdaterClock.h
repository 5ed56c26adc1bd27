#pragma once
// The updater's pauses. Programs use the system clock; tests give the updater a clock of their own
// that records the pauses instead of waiting.
#include <cstdint>

namespace kve::updater {

class UpdaterClock {
public:
    virtual ~UpdaterClock() = default;
    virtual void Sleep(uint32_t ms) = 0;
};

}  // namespace kve::updater
