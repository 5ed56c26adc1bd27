#pragma once
// The library running on the bench, for the benchmarks: started once, and the message thread's
// deliveries waited for.
#include <kvedevice/DeviceLib.h>

#include <chrono>
#include <thread>

#include "platform/sim/Bench.h"

namespace kvebench {

// Waits (up to 5 s) until the message loops have handled every device change posted so far.
inline void WaitForMessages() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (kve::sim::Bench::Instance().MessagesPending() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// DeviceLib_Initialize once per process, then waits (up to 5 s) until the message thread listens.
inline void StartLibrary() {
    static const bool started = [] {
        DeviceLib_Initialize();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (kve::sim::Bench::Instance().AttachedLoops() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }();
    (void)started;
}

}  // namespace kvebench
