#pragma once
// The library's hidden windows ("HIDLib", "KVEdevice.dll") that belong to this process. Tests run
// in several processes at once, each with a window of the same class and title; a test must never
// take another process's window for its own.
#include <windows.h>

#include <vector>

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
    for (int i = 0; i < 500; ++i) {
        const std::vector<HWND> windows = OwnHiddenWindows();
        if (!windows.empty()) return windows.front();
        Sleep(10);
    }
    return nullptr;
}

}  // namespace kvetest
