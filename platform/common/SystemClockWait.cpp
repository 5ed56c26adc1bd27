// The clock wait of the system backends: a condition variable on the system's monotonic clock.
// Deadlines are ticks of platform::TickCount(), which runs on the same clock.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Clock.h"
#include "platform/ClockWait.h"

namespace kve::platform {

namespace {

class SystemClockWait : public ClockWait {
public:
    bool WaitUntil(uint32_t deadline) override {
        std::unique_lock<std::mutex> hold(mutex);
        for (;;) {
            if (woken) {
                woken = false;
                return false;
            }
            const int32_t remaining = static_cast<int32_t>(deadline - TickCount());
            if (remaining <= 0) return true;
            changed.wait_for(hold, std::chrono::milliseconds(remaining));
        }
    }

    void Wait() override {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return woken; });
        woken = false;
    }

    void Wake() override {
        {
            std::lock_guard<std::mutex> hold(mutex);
            woken = true;
        }
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool woken = false;
};

}  // namespace

std::unique_ptr<ClockWait> CreateClockWait() { return std::make_unique<SystemClockWait>(); }

}  // namespace kve::platform
