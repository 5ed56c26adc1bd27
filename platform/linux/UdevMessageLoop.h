#pragma once
// The HID layer's message thread on Linux. The "window" is the loop itself: device notifications
// come from a udev monitor of hidraw and input nodes, and Run() waits in poll() on its sources (the
// monitor, a quit event that Quit() signals from any thread, a wake-up event for changes of the raw
// input registrations, and the raw input sources those ask for, InputReaders).
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "InputReaders.h"
#include "platform/MessageLoop.h"
#include "platform/common/RawInputRegistry.h"

struct udev;
struct udev_monitor;

namespace kve::platform::hidraw {

class UdevMessageLoop : public MessageLoop {
public:
    UdevMessageLoop();
    ~UdevMessageLoop() override;
    UdevMessageLoop(const UdevMessageLoop&) = delete;
    UdevMessageLoop& operator=(const UdevMessageLoop&) = delete;

    bool Attach(MessageSink* sink) override;
    void Detach() override;
    bool Open() override;
    void Close() override;
    bool WatchDevices() override;
    void UnwatchDevices() override;
    uintptr_t Target() const override;
    void Run() override;
    void Quit() override;
    // Applies the entries as the system does (RawInputRegistry); the loop's thread then opens and
    // closes the sources they ask for.
    bool RegisterRawInput(const std::vector<RawInputDevice>& devices) override;

    // How many loops of the process receive device notifications now.
    static size_t Listening();

private:
    // One file descriptor that Run() waits on and what it does when the descriptor is ready.
    struct Source {
        int fd;
        void (UdevMessageLoop::*ready)();
    };
    std::vector<Source> Sources() const;
    void OnQuit();
    void OnMonitor();
    void OnRegistrationChange();
    // On the loop's thread: makes the readers follow the registrations.
    void FollowRegistrations();
    void Deliver(const RawInput& input);

    int quitFd;
    int wakeFd;
    std::atomic<bool> quit{false};
    MessageSink* sink = nullptr;
    std::atomic<bool> window{false};
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    mutable std::mutex rawInputLock;
    RawInputRegistry rawInput;
    InputReaders readers;
};

}  // namespace kve::platform::hidraw
