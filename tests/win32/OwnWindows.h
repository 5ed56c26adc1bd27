#pragma once
// The library's hidden windows ("HIDLib", "KVEdevice.dll") that belong to this process. Tests run
// in several processes at once, each with a window of the same class and title; a test must never
// take another process's window for its own.
#include <windows.h>

#include <vector>

#include "tests/support/Eventually.h"

namespace kvetest {

inline std::vector<HWND> OwnHiddenWindows() {
    std::vector<HWND> found;
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"HIDLib", L"KVEdevice.dll")) != nullptr;) {
        DWORD process = 0;
        GetWindowThreadProcessId(w, &process);
        if (process == GetCurrentProcessId()) found.push_back(w);
    }
    return found;
}

// Waits up to five seconds for this process's hidden window.
inline HWND WaitForOwnHiddenWindow() {
    HWND window = nullptr;
    Eventually([&] {
        const std::vector<HWND> windows = OwnHiddenWindows();
        if (!windows.empty()) window = windows.front();
        return window != nullptr;
    }, 5000);
    return window;
}

}  // namespace kvetest
