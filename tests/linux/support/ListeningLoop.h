#pragma once
// The library's message thread starts listening for device changes some time after
// DeviceLib_Initialize returns. Tests wait for it before they plug or unplug anything, and before
// the testbed is taken down: a loop that binds its udev monitor while the testbed's folder is being
// removed leaves the folder not empty and umockdev aborts the process.
#include "platform/linux/UdevMessageLoop.h"
#include "tests/support/Eventually.h"

namespace kvetest {

inline bool WaitForListeningLoop() {
    return Eventually([] { return kve::platform::hidraw::UdevMessageLoop::Listening() > 0; }, 5000);
}

}  // namespace kvetest
