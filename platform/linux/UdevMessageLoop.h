#pragma once
// The HID layer's message thread on Linux. The "window" is the loop itself: device notifications
// come from a udev monitor of hidraw nodes, and Run() waits in poll() on the sources registered so
// far (the monitor, and a quit event that Quit() signals from any thread).
#include <atomic>
#include <cstddef>
#include <vector>

#include "platform/MessageLoop.h"

struct udev;
struct udev_monitor;

namespace kve::platform::hidraw {

class UdevMessageLoop : public MessageLoop {
public:
    UdevMessageLoop();
    ~UdevMessageLoop() override;
    UdevMessageLoop(const UdevMessageLoop&) = delete;
    UdevMessageLoop& operator=(const UdevMessageLoop&) = delete;

    bool RegisterWindowClass(MessageSink* sink) override;
    void UnregisterWindowClass() override;
    bool CreateHiddenWindow() override;
    void DestroyHiddenWindow() override;
    bool RegisterDeviceNotifications() override;
    void UnregisterDeviceNotifications() override;
    uintptr_t Window() const override;
    void Run() override;
    void Quit() override;
    bool RegisterRawInput(const std::vector<RawInputDevice>& devices) override;

    // How many loops of the process receive device notifications now.
    static size_t Listening();
    // The device change that a udev event of a hidraw node with this action and node name is: an
    // arrival, a removal, or 0 for none.
    static uint32_t EventCodeOf(const char* action, const char* devnode);

private:
    // One file descriptor that Run() waits on and what it does when the descriptor is ready.
    struct Source {
        int fd;
        void (UdevMessageLoop::*ready)();
    };
    std::vector<Source> Sources() const;
    void OnQuit();
    void OnMonitor();

    int quitFd;
    std::atomic<bool> quit{false};
    MessageSink* sink = nullptr;
    std::atomic<bool> window{false};
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    std::vector<RawInputDevice> rawInput;
};

}  // namespace kve::platform::hidraw
