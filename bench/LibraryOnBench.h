#pragma once
// The library running on the bench, for the benchmarks: started once, and the message thread's
// deliveries waited for.
#include <kvedevice/DeviceLib.h>

#include "platform/sim/Bench.h"

namespace kvebench {

// Waits until the message loops have handled every device change posted so far.
inline void WaitForMessages() { (void)kve::sim::Bench::Instance().WaitForDelivery(); }

// DeviceLib_Initialize once per process, then waits until the message thread listens.
inline void StartLibrary() {
    static const bool started = [] {
        DeviceLib_Initialize();
        return kve::sim::Bench::Instance().WaitForListener();
    }();
    (void)started;
}

}  // namespace kvebench
