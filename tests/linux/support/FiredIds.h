#pragma once
// The command ids a host's engine-command callback (DLCB_KVECOMMAND) hears for fired bindings
// (the calls without a device), for the Linux tests.
#include <kvedevice/DeviceLib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace kvetest {

class FiredIds {
public:
    // The callback to set.
    static void OnCommand(DeviceInfo* device, void* data) {
        int32_t id;
        std::memcpy(&id, data, sizeof id);
        {
            std::lock_guard<std::mutex> hold(lock);
            if (device == nullptr) ids.push_back(id);
        }
        fired.notify_all();
    }
    // The ids heard so far, once there are `count` or more, or after five seconds.
    static std::vector<int32_t> WaitFor(size_t count) {
        std::unique_lock<std::mutex> hold(lock);
        fired.wait_for(hold, std::chrono::seconds(5), [count] { return ids.size() >= count; });
        return ids;
    }

private:
    static inline std::mutex lock;
    static inline std::condition_variable fired;
    static inline std::vector<int32_t> ids;
};

}  // namespace kvetest
