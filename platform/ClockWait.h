#pragma once
// A wait on the platform clock that another thread can end early. A library thread that pauses
// between rounds of work waits here rather than sleeping: it can be stopped at once, it can block
// without a time limit while it has nothing to do, and on the bench's virtual time it waits for the
// clock to be advanced instead of advancing the clock itself.
#include <cstdint>
#include <memory>

namespace kve::platform {

class ClockWait {
public:
    virtual ~ClockWait() = default;

    // Blocks until TickCount() reaches `deadline` or Wake() is called. The deadline is a tick of
    // the wrapping 32-bit clock: it is reached when (int32_t)(TickCount() - deadline) >= 0.
    // Returns true when the deadline was reached, false when a wake ended the wait (the wake is
    // used up). A wake that is already pending ends the wait at once.
    virtual bool WaitUntil(uint32_t deadline) = 0;

    // Blocks until Wake() is called (the wake is used up); a pending wake returns at once.
    virtual void Wait() = 0;

    // Ends the wait in progress, or else the next one: a wake stays pending (once, not counted)
    // until a wait uses it. Any thread may call it.
    virtual void Wake() = 0;
};

// One wait object for one waiting thread. Never null.
std::unique_ptr<ClockWait> CreateClockWait();

}  // namespace kve::platform
