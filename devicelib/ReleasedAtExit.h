#pragma once
// The library's process-wide objects (the HID layer, DeviceLib, the sequencer) are made on first
// use and released at exit, which stops their threads in order. Where the system has already ended
// those threads (a Windows process exit), what they held or waited on is left as it is and so are
// the objects: tearing them down could block for ever on a lock or condition a thread died in.
#include <functional>
#include <utility>

#include "platform/Thread.h"

namespace kve {

class ReleasedAtExit {
public:
    explicit ReleasedAtExit(std::function<void()> release_) : release(std::move(release_)) {}
    ~ReleasedAtExit() {
        if (!platform::OtherThreadsEnded()) release();
    }
    ReleasedAtExit(const ReleasedAtExit&) = delete;
    ReleasedAtExit& operator=(const ReleasedAtExit&) = delete;

private:
    std::function<void()> release;
};

}  // namespace kve
