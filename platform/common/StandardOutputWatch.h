#pragma once
// The kept answer behind StandardOutputDiscarded, for every backend: asking the system costs a
// system call, several times what a report to a fast interface costs, so it is asked again only
// once the answer is a millisecond old. The clock is read for every question (a few tens of
// nanoseconds). Threads may ask at once: at worst two of them ask the system.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace kve::platform {

class StandardOutputWatch {
public:
    // `askSystem` returns true when standard output is the null device or closed.
    explicit constexpr StandardOutputWatch(bool (*askSystem)()) : ask(askSystem) {}

    bool Discarded() {
        const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        if (now >= nextQuestion.load(std::memory_order_relaxed)) {
            discarded.store(ask(), std::memory_order_relaxed);
            nextQuestion.store(now + kAnswerKeptMicroseconds, std::memory_order_relaxed);
        }
        return discarded.load(std::memory_order_relaxed);
    }

private:
    static constexpr int64_t kAnswerKeptMicroseconds = 1000;

    bool (*ask)();
    std::atomic<int64_t> nextQuestion{INT64_MIN};
    std::atomic<bool> discarded{false};
};

}  // namespace kve::platform
