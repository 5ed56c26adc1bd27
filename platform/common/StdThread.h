#pragma once
// For backends: the thread start they share once their own checks have passed. A system that
// refuses another thread makes std::thread throw; the seam reports that as false.
#include <functional>
#include <system_error>
#include <thread>

namespace kve::platform {

inline bool StartStdThread(std::thread& thread, std::function<void()> body) {
    try {
        thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace kve::platform
