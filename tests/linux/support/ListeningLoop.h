#pragma once
// The library's message thread starts listening for device changes some time after
// DeviceLib_Initialize returns. Tests wait for it before they plug or unplug anything, and before
// the testbed is taken down: a loop that binds its udev monitor while the testbed's folder is being
// removed leaves the folder not empty and umockdev aborts the process.
#include <chrono>
#include <thread>

#include "platform/linux/UdevMessageLoop.h"

namespace kvetest {

inline bool WaitForListeningLoop() {
    for (int i = 0; i < 5000; ++i) {
        if (kve::platform::hidraw::UdevMessageLoop::Listening() > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace kvetest
