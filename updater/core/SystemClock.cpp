/*
 * Blocks the calling thread for the given milliseconds through sleep_for.
 */
#include "SystemClock.h"

#include <chrono>
#include <thread>

namespace kve::updater {

void SystemClock::Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace kve::updater
