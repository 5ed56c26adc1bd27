#pragma once
// The HID layer's hidden window on Windows: a window class and a disabled window of the message
// thread, device-interface notifications for HID interfaces, raw input, and a GetMessageW loop
// that a quit from any thread ends.
#include <atomic>

#include "Win32Api.h"
#include "platform/MessageLoop.h"

namespace kve::platform {

class Win32MessageLoop : public MessageLoop {
public:
    static constexpr const wchar_t* kClassName = L"HIDLib";
    static constexpr const wchar_t* kWindowTitle = L"KVEdevice.dll";
    static constexpr const wchar_t* kBadRawInputSize =
        L"GetRawInputData doesn't return correct size !\n";

    Win32MessageLoop() = default;
    ~Win32MessageLoop() override;
    Win32MessageLoop(const Win32MessageLoop&) = delete;
    Win32MessageLoop& operator=(const Win32MessageLoop&) = delete;

    bool Attach(MessageSink* sink) override;
    void Detach() override;
    bool Open() override;
    void Close() override;
    bool WatchDevices() override;
    void UnwatchDevices() override;
    uintptr_t Target() const override;
    void Run() override;
    void Quit() override;
    bool RegisterRawInput(const std::vector<RawInputDevice>& devices) override;

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnDeviceChange(WPARAM eventCode, LPARAM data);
    LRESULT OnInput(WPARAM wParam, LPARAM data);

    MessageSink* sink = nullptr;
    std::atomic<HWND> window{nullptr};
    HDEVNOTIFY notification = nullptr;
    // Quit handshake: Run publishes its thread (which has a message queue by then) before it looks
    // at `quit`; Quit sets `quit` before it looks for the thread. Whichever comes second sees the
    // other, so a quit is never lost.
    std::atomic<bool> quit{false};
    std::atomic<DWORD> loopThread{0};
    // Keeps the loop thread's id from being reused while this object can still post to it.
    HANDLE loopThreadHandle = nullptr;
};

}  // namespace kve::platform
