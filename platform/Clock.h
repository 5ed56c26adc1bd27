#pragma once
// Time as the device library sees it. Every sleep, tick count and time-limited wait of the library
// goes through here, so the bench can run the library on virtual time.
#include <cstdint>

namespace kve::platform {

// Milliseconds since an arbitrary start; wraps like a 32-bit system tick count.
uint32_t TickCount();

// Blocks the calling thread for the given number of milliseconds.
void Sleep(uint32_t ms);

}  // namespace kve::platform
