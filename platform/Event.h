#pragma once
// An auto-reset event that the engine driver can be given (by its 32-bit handle value) and can
// signal, and that a library thread waits on.
#include <cstdint>
#include <memory>

namespace kve::platform {

enum class EventWait { Signalled, TimedOut, Failed };

class Event {
public:
    virtual ~Event() = default;
    // The value the driver is given to signal this event.
    virtual uint32_t HandleValue() const = 0;
    virtual void Set() = 0;
    // Waits until signalled (and resets it) or the time runs out; kInfinite waits without limit.
    virtual EventWait Wait(uint32_t timeoutMs) = 0;
    static constexpr uint32_t kInfinite = 0xFFFFFFFF;
};

// Null when no event could be made.
std::unique_ptr<Event> CreateAutoResetEvent();

}  // namespace kve::platform
