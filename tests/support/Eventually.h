#pragma once
// The tests' one wait for a condition that nothing announces (a system's window, a udev monitor,
// an interface the system has dropped): polls it every millisecond until it holds or the real time
// runs out. What the bench delivers is waited for with its own notification
// (Bench::WaitForDelivery) instead. Header-only, so that the Linux and Windows test programs, which
// run without the bench, use it too.
#include <chrono>
#include <functional>
#include <thread>

namespace kvetest {

inline bool Eventually(const std::function<bool()>& condition, int timeoutMs = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kvetest
