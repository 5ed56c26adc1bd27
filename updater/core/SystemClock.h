#pragma once
#include "UpdaterClock.h"

namespace kve::updater {

// Pauses the calling thread for real.
class SystemClock : public UpdaterClock {
public:
    void Sleep(uint32_t ms) override;
};

}  // namespace kve::updater
