// The bench's engine driver device, events and run-time modules.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Bench.h"
#include "platform/EngineDriver.h"
#include "platform/Event.h"
#include "platform/Module.h"

namespace kve::platform {

namespace {

// An auto-reset event registered with the bench under its handle value for its lifetime. Wait
// consumes the signal, so one Set releases one waiter, and a Set with no waiter is kept for the
// next Wait. It waits on the real clock.
class BenchEvent : public Event {
public:
    explicit BenchEvent(uint32_t value_) : value(value_) { sim::Bench::Instance().AddEvent(value, this); }
    ~BenchEvent() override { sim::Bench::Instance().RemoveEvent(value); }
    BenchEvent(const BenchEvent&) = delete;
    BenchEvent& operator=(const BenchEvent&) = delete;
    uint32_t HandleValue() const override { return value; }
    void Set() override {
        {
            std::lock_guard<std::mutex> hold(mutex);
            signalled = true;
        }
        changed.notify_all();
    }
    EventWait Wait(uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> hold(mutex);
        auto ready = [&] { return signalled; };
        if (timeoutMs == kInfinite) {
            changed.wait(hold, ready);
        } else if (!changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), ready)) {
            return EventWait::TimedOut;
        }
        signalled = false;
        return EventWait::Signalled;
    }

private:
    uint32_t value;
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
};

}  // namespace

std::unique_ptr<EngineDriverDevice> OpenEngineDriver() {
    return sim::Bench::Instance().OpenEngineDriver();
}

std::unique_ptr<Event> CreateAutoResetEvent() {
    // The bench's createEvent fault returns null.
    if (sim::Bench::Instance().faults.createEvent) return nullptr;
    // Each event gets a distinct value, 0x100, 0x104, 0x108 and so on, even across threads.
    static std::atomic<uint32_t> next{0x100};
    return std::make_unique<BenchEvent>(next.fetch_add(4));
}

std::unique_ptr<Module> LoadModule(const std::string& baseName) {
    return sim::Bench::Instance().LoadModule(baseName);
}

}  // namespace kve::platform
