// Waits on the bench's clock. On real time a wait runs out with the real clock; on virtual time it
// blocks until the clock is advanced to its deadline (Bench::Advance, or a Sleep of any thread).
// The bench knows every wait, so that a test can tell when the threads waiting on the clock have
// done what fell due and blocked again (Bench::ClockWaitsSettled).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Bench.h"
#include "platform/ClockWait.h"

namespace kve::sim {

namespace {

class BenchClockWait;

// Every clock wait of the process, and the one lock and condition they wait with.
struct ClockWaits {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<BenchClockWait*> waits;
};

ClockWaits& Registry() {
    // Never destroyed, like the bench: waits may end during process exit.
    static ClockWaits* registry = new ClockWaits();
    return *registry;
}

bool Reached(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

class BenchClockWait : public platform::ClockWait {
public:
    BenchClockWait() {
        ClockWaits& registry = Registry();
        std::lock_guard<std::mutex> hold(registry.mutex);
        registry.waits.push_back(this);
    }

    ~BenchClockWait() override {
        ClockWaits& registry = Registry();
        std::lock_guard<std::mutex> hold(registry.mutex);
        registry.waits.erase(std::remove(registry.waits.begin(), registry.waits.end(), this),
                             registry.waits.end());
    }

    bool WaitUntil(uint32_t until) override {
        ClockWaits& registry = Registry();
        Bench& bench = Bench::Instance();
        std::unique_lock<std::mutex> hold(registry.mutex);
        waiting = true;
        timed = true;
        deadline = until;
        bool reached = false;
        for (;;) {
            if (woken) break;
            const uint32_t now = bench.Now();
            if (Reached(now, deadline)) {
                reached = true;
                break;
            }
            if (bench.VirtualTime())
                registry.changed.wait(hold);
            else
                registry.changed.wait_for(hold, std::chrono::milliseconds(deadline - now));
        }
        if (!reached) woken = false;
        waiting = false;
        return reached;
    }

    void Wait() override {
        ClockWaits& registry = Registry();
        std::unique_lock<std::mutex> hold(registry.mutex);
        waiting = true;
        timed = false;
        registry.changed.wait(hold, [&] { return woken; });
        woken = false;
        waiting = false;
    }

    void Wake() override {
        ClockWaits& registry = Registry();
        {
            std::lock_guard<std::mutex> hold(registry.mutex);
            woken = true;
        }
        registry.changed.notify_all();
    }

    // Under the registry's lock.
    bool Settled(uint32_t now) const {
        return waiting && !woken && !(timed && Reached(now, deadline));
    }

private:
    // Guarded by the registry's lock.
    bool waiting = false;
    bool woken = false;
    bool timed = false;
    uint32_t deadline = 0;
};

}  // namespace

void Bench::ClockChanged() {
    ClockWaits& registry = Registry();
    { std::lock_guard<std::mutex> hold(registry.mutex); }
    registry.changed.notify_all();
}

bool Bench::ClockWaitsSettled() const {
    ClockWaits& registry = Registry();
    std::lock_guard<std::mutex> hold(registry.mutex);
    const uint32_t now = Now();
    return std::all_of(registry.waits.begin(), registry.waits.end(),
                       [&](const BenchClockWait* wait) { return wait->Settled(now); });
}

}  // namespace kve::sim

namespace kve::platform {

std::unique_ptr<ClockWait> CreateClockWait() { return std::make_unique<sim::BenchClockWait>(); }

}  // namespace kve::platform
