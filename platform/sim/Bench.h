#pragma once
// The virtual device bench: virtual HID interfaces that can be plugged and unplugged from any
// thread, a clock that can run on virtual time, and faults for every step of the platform layer
// that the library branches on. The bench build of the library runs on it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "VirtualHid.h"
#include "platform/EngineDriver.h"
#include "platform/Event.h"
#include "platform/MessageLoop.h"
#include "platform/common/RawInputRegistry.h"
#include "platform/Module.h"

namespace kve::sim {

// Faults of the message thread's set-up and of thread creation.
struct SystemFaults {
    std::atomic<bool> createThread{false};
    std::atomic<bool> registerClass{false};
    std::atomic<bool> createWindow{false};
    std::atomic<bool> registerNotifications{false};
    std::atomic<bool> registerRawInput{false};
    std::atomic<bool> createEvent{false};  // CreateAutoResetEvent makes none
};

class BenchMessageLoop;

// A virtual interface's identity; its path is made from the ids, the interface number and the
// instance (Bench::MakePath), so that interfaces differing in any of them never share one.
HidIdentity MakeIdentity(uint16_t vendorId, uint16_t productId, unsigned instance,
                         uint16_t usage = 1, uint16_t usagePage = 0xFFC0,
                         uint16_t inputLength = 33, uint16_t outputLength = 33,
                         uint16_t featureLength = 33, std::u16string product = u"Bench Device",
                         unsigned interfaceNumber = 0);

class Bench {
public:
    static Bench& Instance();

    // ---- devices ----
    // Makes the interface present and announces its arrival to registered windows.
    void Plug(std::shared_ptr<VirtualHid> device);
    // Takes the interface away (pending transfers on it fail) and announces its removal.
    bool Unplug(const std::u16string& path);
    void UnplugAll();
    std::vector<std::shared_ptr<VirtualHid>> Devices() const;
    std::shared_ptr<VirtualHid> Find(const std::u16string& path) const;  // case-insensitive
    // A device-change message as the system would post it (for events that are not arrivals or
    // removals of an interface, for example).
    void PostDeviceChange(const platform::DeviceChange& change);

    // ---- raw input ----
    // Hands a raw input record to every window whose loop registered its collection (keyboard
    // records: usage page 1, usage 6; mouse records: 1, 2; HID records: the record's collection)
    // with kRawInputSink, as the system does for windows that are never in the foreground. Returns
    // how many windows were given it (a loop with kRawInputLimit records queued drops it). Virtual keyboards and mice (devices/) deliver through here.
    size_t DeliverRawInput(const platform::RawInput& input);
    // One input report of an interface's collection as raw input (report size: the report's
    // length, one report).
    size_t DeliverHidInput(const HidIdentity& identity, const Report& report);
    // What the attached message loops hold registered with the system.
    std::vector<platform::RawInputDevice> RawInputRegistrations() const;

    // ---- the engine driver and run-time modules ----
    // Makes a driver device present: each OpenEngineDriver() then asks the factory for a device
    // object (null factory: the driver is absent).
    using EngineDriverFactory = std::function<std::unique_ptr<platform::EngineDriverDevice>()>;
    void InstallEngineDriver(EngineDriverFactory factory);
    std::unique_ptr<platform::EngineDriverDevice> OpenEngineDriver();
    // Makes a module loadable by its base name: LoadModule(name) asks the factory for it.
    using ModuleFactory = std::function<std::unique_ptr<platform::Module>()>;
    void InstallModule(const std::string& baseName, ModuleFactory factory);
    std::unique_ptr<platform::Module> LoadModule(const std::string& baseName);

    // ---- events the library made (platform/Event.h) ----
    // Every bench event is listed under its handle value while it lives, so that a virtual device
    // given that value (the engine driver) can signal it.
    void AddEvent(uint32_t handleValue, platform::Event* event);
    void RemoveEvent(uint32_t handleValue);
    // Signals the living event with this handle value; false when there is none.
    bool SignalEvent(uint32_t handleValue);

    // ---- time ----
    // On virtual time, sleeps and time-limited waits advance the clock instead of blocking.
    void UseVirtualTime(bool on);
    bool VirtualTime() const { return virtualTime.load(); }
    uint32_t Now() const;
    void Advance(uint32_t ms);
    void SleepFor(uint32_t ms);
    // True when every clock wait (platform/ClockWait.h) is blocked with nothing due: no wake
    // pending and its deadline, if it has one, not reached. After advancing virtual time, a test
    // waits for this to know that the threads waiting on the clock have done what fell due.
    bool ClockWaitsSettled() const;

    // ---- faults ----
    SystemFaults faults;

    // Unplugs everything, clears faults, returns to real time.
    void Reset();

    // Message loops whose notifications are registered receive device changes.
    void Attach(BenchMessageLoop* loop);
    void Detach(BenchMessageLoop* loop);
    size_t AttachedLoops() const;
    // Waits until every message loop has delivered what was posted to it before the call (what
    // is posted meanwhile, a flood of raw input, is not waited for). A loop whose thread is the
    // caller (a delivery that waits) is not waited for: it cannot go on meanwhile. Bounded in real
    // time by kDeliveryLimitMs; false when that ran out first.
    static constexpr uint32_t kDeliveryLimitMs = 10000;
    bool WaitForDelivery();
    // Waits until a message loop listens for device changes (one is attached), within the same
    // limit; false when none came.
    bool WaitForListener();
    // A loop tells the bench that it has nothing left to deliver.
    void NoteDelivered();

    static std::u16string MakePath(uint16_t vendorId, uint16_t productId, unsigned interfaceNumber,
                                   unsigned instance);

private:
    Bench() = default;
    void Broadcast(const platform::DeviceChange& change);
    void BroadcastLocked(const platform::DeviceChange& change);  // with `mutex` held

    // Lets the clock waits look at the clock again (it moved, or switched between real and
    // virtual time).
    static void ClockChanged();

    mutable std::mutex mutex;
    std::vector<std::shared_ptr<VirtualHid>> devices;  // in plugging order
    // The same interfaces by canonical path, each path's in plugging order: found without walking
    // the bench (a path plugged twice is found and unplugged in the order of `devices`).
    std::unordered_map<std::u16string, std::vector<std::shared_ptr<VirtualHid>>> byPath;
    std::vector<BenchMessageLoop*> loops;
    // Taken before `mutex` by a waiter for delivery; never while a loop's lock is held.
    std::mutex deliveryMutex;
    std::condition_variable delivered;
    EngineDriverFactory engineDriver;
    std::map<std::string, ModuleFactory> modules;
    std::mutex eventsMutex;  // never held while another bench lock is taken
    std::map<uint32_t, platform::Event*> events;
    std::atomic<bool> virtualTime{false};
    std::atomic<uint64_t> virtualNow{0};
};

// The bench's hidden window and message loop.
class BenchMessageLoop : public platform::MessageLoop {
public:
    ~BenchMessageLoop() override;
    bool Attach(platform::MessageSink* sink) override;
    void Detach() override;
    bool Open() override;
    void Close() override;
    bool WatchDevices() override;
    void UnwatchDevices() override;
    uintptr_t Target() const override;
    void Run() override;
    void Quit() override;
    bool RegisterRawInput(const std::vector<platform::RawInputDevice>& devices) override;

    // Queues a message for the loop's thread. Device changes are delivered before raw input that
    // is still queued, as a system sends them to the window rather than queueing them behind
    // input; raw input beyond kRawInputLimit queued records is dropped, as a system drops input
    // that an application does not read in time (false then).
    static constexpr size_t kRawInputLimit = 10000;
    void Post(platform::DeviceChange change);
    bool PostRawInput(platform::RawInput input);
    // Queues the record when the window is registered for its collection with kRawInputSink.
    bool PostRawInputIfRegistered(const platform::RawInput& input);
    // The registrations as the system holds them (RawInputRegistry).
    std::vector<platform::RawInputDevice> RawInputRegistrations() const;
    // How many messages of each kind were queued so far.
    struct Marks {
        uint64_t changes = 0;
        uint64_t inputs = 0;
    };
    Marks Posted() const;
    // Whether the loop has delivered everything up to `marks`; true also when the loop runs on
    // `waiter` (which is then inside a delivery and cannot wait for itself).
    bool DeliveredFor(const Marks& marks, std::thread::id waiter) const;
    // Raw input records dropped because the queue was full.
    uint64_t DroppedRawInput() const;

private:
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<platform::DeviceChange> changes;
    std::deque<platform::RawInput> inputs;
    Marks posted;
    Marks delivered;  // delivered or, for raw input, dropped
    uint64_t dropped = 0;
    bool quit = false;
    bool delivering = false;
    std::thread::id runner;  // the thread in Run
    platform::MessageSink* sink = nullptr;
    bool classRegistered = false;
    uintptr_t window = 0;
    bool attached = false;
    platform::RawInputRegistry rawInput;
};

}  // namespace kve::sim
