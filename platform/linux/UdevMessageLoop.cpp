/*
 * A poll-based message loop on two eventfds (quit and registration change), the udev monitor while
 * watching, and the raw input readers' descriptors. Run calls the handler of each ready fixed
 * source through a member pointer, then lets the readers dispatch raw input. Deliver forwards
 * input to the sink only while the registrations still deliver it to this loop's Target. Monitor
 * records for hidraw become one DeviceChange per path, while input records go straight to the
 * readers. Other threads change registrations under rawInputLock and wake the loop through wakeFd.
 */
#include "UdevMessageLoop.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "HidrawNodes.h"

namespace kve::platform::hidraw {

namespace {
std::atomic<size_t> g_listening{0};
}

UdevMessageLoop::UdevMessageLoop()
    : quitFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

UdevMessageLoop::~UdevMessageLoop() {
    UnwatchDevices();
    if (quitFd >= 0) close(quitFd);
    if (wakeFd >= 0) close(wakeFd);
}

// Reads the process-wide count that WatchDevices and UnwatchDevices adjust.
size_t UdevMessageLoop::Listening() { return g_listening.load(); }

bool UdevMessageLoop::Attach(MessageSink* messageSink) {
    sink = messageSink;
    return sink != nullptr;
}

void UdevMessageLoop::Detach() { sink = nullptr; }

bool UdevMessageLoop::Open() {
    window = quitFd >= 0 && wakeFd >= 0;
    return window;
}

void UdevMessageLoop::Close() { window = false; }

// The loop's address names it in raw input registrations; it is 0 when the loop is closed, so
// nothing is delivered.
uintptr_t UdevMessageLoop::Target() const { return window ? reinterpret_cast<uintptr_t>(this) : 0; }

bool UdevMessageLoop::WatchDevices() {
    context = udev_new();
    if (context != nullptr) monitor = udev_monitor_new_from_netlink(context, "udev");
    // The hidraw records drive device changes; the input records feed the raw input readers.
    if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "input", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        UnwatchDevices();
        return false;
    }
    g_listening.fetch_add(1);
    return true;
}

void UdevMessageLoop::UnwatchDevices() {
    if (monitor != nullptr) {
        udev_monitor_unref(monitor);
        monitor = nullptr;
        g_listening.fetch_sub(1);
    }
    if (context != nullptr) {
        udev_unref(context);
        context = nullptr;
    }
}

std::vector<UdevMessageLoop::Source> UdevMessageLoop::Sources() const {
    // Run maps these to the first entries of its poll array by index, with the readers'
    // descriptors after them. Quit comes first, so it is handled before the others in the same
    // wake.
    std::vector<Source> sources{{quitFd, &UdevMessageLoop::OnQuit}, {wakeFd, &UdevMessageLoop::OnRegistrationChange}};
    if (monitor != nullptr) sources.push_back({udev_monitor_get_fd(monitor), &UdevMessageLoop::OnMonitor});
    return sources;
}

void UdevMessageLoop::Run() {
    // The sources are taken once, so WatchDevices must come before Run for the monitor to be
    // polled.
    const std::vector<Source> sources = Sources();
    FollowRegistrations();
    std::vector<pollfd> fds;
    while (!quit.load()) {
        // The raw input sources come and go; the list is made again for every wait.
        fds.clear();
        for (const Source& source : sources) fds.push_back({source.fd, POLLIN, 0});
        readers.AppendDescriptors(fds);
        // With no timeout, only a ready descriptor or a signal wakes the wait; Quit makes quitFd
        // ready.
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (size_t i = 0; i < sources.size() && !quit.load(); ++i) {
            if (fds[i].revents != 0) (this->*sources[i].ready)();
        }
        if (quit.load()) break;
        // The readers get only the tail of the array, past the fixed sources.
        readers.Dispatch(fds.data() + sources.size(), fds.size() - sources.size(),
                         [this](const RawInput& input) { Deliver(input); });
    }
}

void UdevMessageLoop::Quit() {
    // The flag is stored before the write, so the woken loop sees it. quitFd is never read, so it
    // stays ready.
    quit.store(true);
    const uint64_t one = 1;
    if (quitFd >= 0) [[maybe_unused]] ssize_t n = write(quitFd, &one, sizeof one);
}

// The quit event only wakes the loop; Run() sees the flag.
void UdevMessageLoop::OnQuit() {}

void UdevMessageLoop::OnMonitor() {
    // This loops until no record is left, so one wake handles every queued event.
    while (udev_device* device = udev_monitor_receive_device(monitor)) {
        const char* action = udev_device_get_action(device);
        const char* devnode = udev_device_get_devnode(device);
        std::vector<std::u16string> paths;
        DeviceChange change;
        const char* subsystem = udev_device_get_subsystem(device);
        if (subsystem != nullptr && std::strcmp(subsystem, "input") == 0) {
            if (action != nullptr && devnode != nullptr)
                readers.OnInputNode(device, std::strcmp(action, "remove") != 0);
            udev_device_unref(device);
            continue;
        }
        change.kind = HidrawNodes::ChangeOf(action, devnode);
        if (change.kind == DeviceChange::Kind::Arrival)
            paths = HidrawNodes::PathsOfArrival(device);
        else if (change.kind == DeviceChange::Kind::Removal)
            paths = HidrawNodes::PathsOfRemoval(devnode);
        udev_device_unref(device);
        for (const std::u16string& path : paths) {
            change.path = path;
            if (sink != nullptr) sink->OnDeviceChange(change);
        }
        // Readers hear of the same paths, with arrival true only for Arrival.
        readers.OnHidrawPaths(paths, change.kind == DeviceChange::Kind::Arrival);
    }
}

bool UdevMessageLoop::RegisterRawInput(const std::vector<RawInputDevice>& devices) {
    {
        std::lock_guard<std::mutex> hold(rawInputLock);
        if (!rawInput.Apply(devices, Target())) return false;
    }
    const uint64_t one = 1;
    // Several registrations made before the loop runs collapse into one wake, because the
    // handler's read takes the whole count.
    [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
    return true;
}

void UdevMessageLoop::OnRegistrationChange() {
    uint64_t count;
    // Reading resets the counter so poll stops reporting wakeFd.
    [[maybe_unused]] ssize_t n = read(wakeFd, &count, sizeof count);
    FollowRegistrations();
}

void UdevMessageLoop::FollowRegistrations() {
    bool keyboardOrMouse = false;
    std::vector<InputReaders::Collection> collections;
    {
        std::lock_guard<std::mutex> hold(rawInputLock);
        for (const RawInputDevice& entry : rawInput.Entries()) {
            if ((entry.flags & kRawInputSink) == 0) continue;
            // Keyboard and mouse entries collapse into one flag; every other entry is followed as
            // its own collection.
            if (entry.usagePage == 0x01 && (entry.usage == 0x06 || entry.usage == 0x02))
                keyboardOrMouse = true;
            else
                collections.emplace_back(entry.usagePage, entry.usage);
        }
    }
    readers.Follow(keyboardOrMouse, collections);
}

void UdevMessageLoop::Deliver(const RawInput& input) {
    {
        std::lock_guard<std::mutex> hold(rawInputLock);
        // The sink is called outside the lock, so it may call RegisterRawInput, which takes the
        // same non-recursive mutex, without deadlock.
        if (!rawInput.Delivers(input, Target())) return;
    }
    if (sink != nullptr) sink->OnRawInput(input);
}

}  // namespace kve::platform::hidraw
