#pragma once
// The kept answer behind StandardOutputDiscarded, for every backend: asking the system costs a
// system call, several times what a report to a fast interface costs, so the answer is kept for a
// while. An answer that nobody reads the output is kept for a millisecond: a host that points
// standard output at a file later loses at most that millisecond of lines. An answer that someone
// reads it is kept longer (kReadAnswerKept): the lines are written anyway, so a host that sends
// standard output to the null device meanwhile costs only the writing of lines nobody reads, and a
// device reporting every millisecond does not pay for a question with every report. The clock is
// read for every question (a few tens of nanoseconds). Threads may ask at once: at worst two of them
// ask the system.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace kve::platform {

class StandardOutputWatch {
public:
    static constexpr std::chrono::microseconds kDiscardedAnswerKept{1000};
    static constexpr std::chrono::microseconds kReadAnswerKept{50000};

    // `askSystem` returns true when standard output is the null device or closed.
    explicit constexpr StandardOutputWatch(bool (*askSystem)()) : ask(askSystem) {}

    bool Discarded() {
        const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        if (now >= nextQuestion.load(std::memory_order_relaxed)) {
            const bool answer = ask();
            discarded.store(answer, std::memory_order_relaxed);
            nextQuestion.store(now + (answer ? kDiscardedAnswerKept : kReadAnswerKept).count(),
                               std::memory_order_relaxed);
        }
        return discarded.load(std::memory_order_relaxed);
    }

private:
    bool (*ask)();
    std::atomic<int64_t> nextQuestion{INT64_MIN};
    std::atomic<bool> discarded{false};
};

}  // namespace kve::platform
