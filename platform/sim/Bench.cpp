/*
 * Implements the bench and its message loop. The bench is one process-wide object: virtual
 * interfaces, attached loops, event handles, driver and module factories, and a clock. Plugging,
 * unplugging and raw-input delivery change the bench under its `mutex` and queue a message in
 * every attached loop, whose own `mutex` guards its queues and counters. A loop joins that
 * broadcast only through WatchDevices, which needs Attach and then Open to have succeeded.
 * WaitForDelivery compares each loop's posted and delivered counts and sleeps on `delivered`,
 * which each loop signals through NoteDelivered after every message its sink handles.
 */
#include "Bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/Enumeration.h"

namespace kve::sim {

namespace {
// Paths compare in the system's canonical form (case-insensitive).
std::u16string Canonical(std::u16string path) {
    // CanonicalizePath works in place on the copy taken by value, so the caller's string keeps its
    // spelling.
    platform::CanonicalizePath(path);
    return path;
}
// Window values that Open hands out start here and step by 0x10, so none is ever 0, which Close
// and WatchDevices use to mean "no window".
std::atomic<uintptr_t> g_nextWindow{0x1000};
}  // namespace

Bench& Bench::Instance() {
    // Never destroyed: the library's singletons may still reach the bench during process exit.
    static Bench* bench = new Bench();
    return *bench;
}

std::u16string Bench::MakePath(uint16_t vendorId, uint16_t productId, unsigned interfaceNumber,
                               unsigned instance) {
    char text[160];
    // snprintf truncates at the 160-char buffer. Each id prints as four lowercase hex digits
    // (vendor 0x1A2B gives "1a2b"), and the interface number is written twice.
    std::snprintf(text, sizeof text,
                  "\\\\?\\hid#vid_%04x&pid_%04x&mi_%02u#bench&%u&%04u#"
                  "{4d1e55b2-f16f-11cf-88cb-001111000030}",
                  vendorId, productId, interfaceNumber, instance, interfaceNumber);
    std::u16string path;
    // Widening byte by byte is exact only because the format produces ASCII alone.
    for (const char* p = text; *p; ++p) path.push_back(static_cast<char16_t>(*p));
    return path;
}

HidIdentity MakeIdentity(uint16_t vendorId, uint16_t productId, unsigned instance, uint16_t usage,
                         uint16_t usagePage, uint16_t inputLength, uint16_t outputLength,
                         uint16_t featureLength, std::u16string product, unsigned interfaceNumber) {
    HidIdentity id;
    id.vendorId = vendorId;
    id.productId = productId;
    id.usage = usage;
    id.usagePage = usagePage;
    id.inputReportLength = inputLength;
    id.outputReportLength = outputLength;
    id.featureReportLength = featureLength;
    id.product = std::move(product);
    id.path = Bench::MakePath(vendorId, productId, interfaceNumber, instance);
    return id;
}

// The list changes and the news is posted in one step: two threads plugging and unplugging the same
// path can never have their news overtake each other.
void Bench::Plug(std::shared_ptr<VirtualHid> device) {
    const std::u16string path = device->Identity().path;
    // Marked plugged before it becomes findable under the lock, so nobody finds it in the list
    // still unplugged.
    device->SetPlugged(true);
    std::lock_guard<std::mutex> hold(mutex);
    // Keyed by canonical form so that any casing finds it, while the Arrival carries the path as
    // the caller gave it.
    byPath[Canonical(path)].push_back(device);
    devices.push_back(std::move(device));
    BroadcastLocked({platform::DeviceChange::Kind::Arrival, path});
}

bool Bench::Unplug(const std::u16string& path) {
    std::shared_ptr<VirtualHid> device;
    std::lock_guard<std::mutex> hold(mutex);
    auto entry = byPath.find(Canonical(path));
    if (entry == byPath.end()) return false;
    // When a path was plugged twice, the earliest plug is the one taken away.
    device = entry->second.front();
    entry->second.erase(entry->second.begin());
    // Empty lists are erased, so a lookup miss in Find or Unplug always means nothing with that
    // path is plugged.
    if (entry->second.empty()) byPath.erase(entry);
    // `devices` and `byPath` hold the same interfaces, so this find always lands on an element.
    devices.erase(std::find(devices.begin(), devices.end(), device));
    device->SetPlugged(false);
    BroadcastLocked({platform::DeviceChange::Kind::Removal,
                     device->Identity().path});
    return true;
}

void Bench::UnplugAll() {
    // Walks a copy, because Unplug takes the lock itself. Since the copy is in plugging order,
    // each duplicate path's earliest plug goes first, matching what Unplug removes.
    for (const auto& device : Devices()) Unplug(device->Identity().path);
}

std::vector<std::shared_ptr<VirtualHid>> Bench::Devices() const {
    std::lock_guard<std::mutex> hold(mutex);
    return devices;
}

std::shared_ptr<VirtualHid> Bench::Find(const std::u16string& path) const {
    const std::u16string key = Canonical(path);
    std::lock_guard<std::mutex> hold(mutex);
    auto entry = byPath.find(key);
    // With duplicates, the earliest-plugged interface is returned.
    return entry == byPath.end() ? nullptr : entry->second.front();
}

void Bench::PostDeviceChange(const platform::DeviceChange& change) { Broadcast(change); }

void Bench::Broadcast(const platform::DeviceChange& change) {
    std::lock_guard<std::mutex> hold(mutex);
    BroadcastLocked(change);
}

void Bench::BroadcastLocked(const platform::DeviceChange& change) {
    // Post only queues under the loop's lock; no sink runs while the bench lock is held.
    for (BenchMessageLoop* loop : loops) loop->Post(change);
}

size_t Bench::DeliverRawInput(const platform::RawInput& input) {
    std::lock_guard<std::mutex> hold(mutex);
    size_t loopsReached = 0;
    // Counts only loops whose registrations deliver the record and whose queue had room.
    for (BenchMessageLoop* loop : loops) loopsReached += loop->PostRawInputIfRegistered(input) ? 1 : 0;
    return loopsReached;
}

size_t Bench::DeliverHidInput(const HidIdentity& identity, const Report& report) {
    platform::RawInput input;
    input.kind = platform::RawInput::Kind::Hid;
    input.vendorId = identity.vendorId;
    input.productId = identity.productId;
    input.usagePage = identity.usagePage;
    input.usage = identity.usage;
    // Example: a 33-byte report gives reportSize 33 and reportCount 1, with the report's bytes as
    // the whole payload.
    input.reportSize = static_cast<uint32_t>(report.size());
    input.reportCount = 1;
    input.reports = report;
    return DeliverRawInput(input);
}

std::vector<platform::RawInputDevice> Bench::RawInputRegistrations() const {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<platform::RawInputDevice> all;
    for (const BenchMessageLoop* loop : loops) {
        for (const auto& entry : loop->RawInputRegistrations()) all.push_back(entry);
    }
    return all;
}

void Bench::Attach(BenchMessageLoop* loop) {
    {
        std::lock_guard<std::mutex> hold(mutex);
        loops.push_back(loop);
    }
    // Notified after releasing `mutex`, since NoteDelivered takes `deliveryMutex`, which waiters
    // take before `mutex`.
    NoteDelivered();  // wakes those waiting for a listener
}

void Bench::Detach(BenchMessageLoop* loop) {
    {
        std::lock_guard<std::mutex> hold(mutex);
        // Remove-erase leaves the list unchanged for a loop that was never attached.
        loops.erase(std::remove(loops.begin(), loops.end(), loop), loops.end());
    }
    NoteDelivered();  // what it held will never be delivered: nobody waits for it any more
}

size_t Bench::AttachedLoops() const {
    std::lock_guard<std::mutex> hold(mutex);
    return loops.size();
}

bool Bench::WaitForDelivery() {
    const std::thread::id waiter = std::this_thread::get_id();
    // Marks are taken once, at the call. Later posts raise Posted() but not these marks, so they
    // are not waited for.
    std::vector<std::pair<const BenchMessageLoop*, BenchMessageLoop::Marks>> marks;
    {
        std::lock_guard<std::mutex> hold(mutex);
        for (const BenchMessageLoop* loop : loops) marks.emplace_back(loop, loop->Posted());
    }
    // A loop is asked only while it is attached (under `mutex`, which its detaching takes before
    // it goes away); one that left has nothing more to deliver.
    auto done = [&] {
        std::lock_guard<std::mutex> hold(mutex);
        return std::all_of(marks.begin(), marks.end(), [&](const auto& mark) {
            // A loop pointer is used only after it is found in `loops` under `mutex`, so a
            // detached loop is never touched.
            return std::find(loops.begin(), loops.end(), mark.first) == loops.end() ||
                   mark.first->DeliveredFor(mark.second, waiter);
        });
    };
    std::unique_lock<std::mutex> hold(deliveryMutex);
    // The predicate runs before blocking and on each wake, holding `deliveryMutex`, then `mutex`,
    // then each loop's lock. The result is false only if it still fails at the limit.
    return delivered.wait_for(hold, std::chrono::milliseconds(kDeliveryLimitMs), done);
}

bool Bench::WaitForListener() {
    std::unique_lock<std::mutex> hold(deliveryMutex);
    // AttachedLoops takes `mutex` under `deliveryMutex`, the same order WaitForDelivery keeps.
    return delivered.wait_for(hold, std::chrono::milliseconds(kDeliveryLimitMs),
                              [&] { return AttachedLoops() > 0; });
}

void Bench::NoteDelivered() {
    // Taking the lock orders this after a waiter's look at the loops, so its wake is never lost.
    { std::lock_guard<std::mutex> hold(deliveryMutex); }
    delivered.notify_all();
}

void Bench::InstallEngineDriver(EngineDriverFactory factory) {
    std::lock_guard<std::mutex> hold(mutex);
    engineDriver = std::move(factory);
}

std::unique_ptr<platform::EngineDriverDevice> Bench::OpenEngineDriver() {
    EngineDriverFactory factory;
    {
        std::lock_guard<std::mutex> hold(mutex);
        factory = engineDriver;
    }
    // The factory is copied out so it runs without the bench lock. An empty one, as after Reset,
    // yields no driver.
    return factory ? factory() : nullptr;
}

void Bench::AddEvent(uint32_t handleValue, platform::Event* event) {
    std::lock_guard<std::mutex> hold(eventsMutex);
    // A handle value added again replaces the event listed before.
    events[handleValue] = event;
}

void Bench::RemoveEvent(uint32_t handleValue) {
    std::lock_guard<std::mutex> hold(eventsMutex);
    events.erase(handleValue);
}

bool Bench::SignalEvent(uint32_t handleValue) {
    // Held while signalling, so the event cannot go away in between.
    std::lock_guard<std::mutex> hold(eventsMutex);
    auto it = events.find(handleValue);
    if (it == events.end()) return false;
    it->second->Set();
    return true;
}

void Bench::InstallModule(const std::string& baseName, ModuleFactory factory) {
    std::lock_guard<std::mutex> hold(mutex);
    // A null factory unloads the name, so LoadModule then returns null.
    if (factory)
        modules[baseName] = std::move(factory);
    else
        modules.erase(baseName);
}

std::unique_ptr<platform::Module> Bench::LoadModule(const std::string& baseName) {
    ModuleFactory factory;
    {
        std::lock_guard<std::mutex> hold(mutex);
        auto it = modules.find(baseName);
        if (it != modules.end()) factory = it->second;
    }
    return factory ? factory() : nullptr;
}

void Bench::UseVirtualTime(bool on) {
    virtualTime = on;
    // Clock waits are told after the switch, so they re-read the clock in its new mode.
    ClockChanged();
}

uint32_t Bench::Now() const {
    // The 64-bit virtual clock is cut to 32 bits, as the real one is, so both wrap alike.
    if (virtualTime) return static_cast<uint32_t>(virtualNow.load());
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Bench::Advance(uint32_t ms) {
    virtualNow += ms;
    ClockChanged();
}

void Bench::SleepFor(uint32_t ms) {
    if (virtualTime) {
        // On virtual time the sleep returns at once after moving the clock by `ms`. The yield
        // gives the woken threads a turn.
        Advance(ms);
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Bench::Reset() {
    // Unplugging first sends the removals to loops still attached. Faults, the driver and modules
    // are cleared after.
    UnplugAll();
    faults.createThread = false;
    faults.registerClass = false;
    faults.createWindow = false;
    faults.registerNotifications = false;
    faults.registerRawInput = false;
    faults.createEvent = false;
    InstallEngineDriver(nullptr);
    {
        std::lock_guard<std::mutex> hold(mutex);
        modules.clear();
    }
    UseVirtualTime(false);
}

// ---- message loop ----

BenchMessageLoop::~BenchMessageLoop() {
    // Only a loop still listed is detached, so the bench never keeps a pointer to a destroyed
    // loop.
    if (attached) Bench::Instance().Detach(this);
}

bool BenchMessageLoop::Attach(platform::MessageSink* target) {
    if (Bench::Instance().faults.registerClass) return false;
    std::lock_guard<std::mutex> hold(mutex);
    sink = target;
    classRegistered = true;
    return true;
}

void BenchMessageLoop::Detach() {
    std::lock_guard<std::mutex> hold(mutex);
    classRegistered = false;
}

bool BenchMessageLoop::Open() {
    if (Bench::Instance().faults.createWindow) return false;
    std::lock_guard<std::mutex> hold(mutex);
    if (!classRegistered) return false;
    // Open succeeds only after Attach, because it needs `classRegistered`.
    window = g_nextWindow.fetch_add(0x10);
    return true;
}

void BenchMessageLoop::Close() {
    std::lock_guard<std::mutex> hold(mutex);
    window = 0;
}

bool BenchMessageLoop::WatchDevices() {
    if (Bench::Instance().faults.registerNotifications) return false;
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (window == 0) return false;
        // Bench::Attach is called after the loop lock is released. DeliveredFor takes a loop's
        // lock under the bench's `mutex`, so the reverse order must never occur.
        attached = true;
    }
    Bench::Instance().Attach(this);
    return true;
}

void BenchMessageLoop::UnwatchDevices() {
    bool wasAttached;
    {
        std::lock_guard<std::mutex> hold(mutex);
        wasAttached = attached;
        attached = false;
    }
    // Detach goes outside the loop lock, for the same lock order as in WatchDevices.
    if (wasAttached) Bench::Instance().Detach(this);
}

uintptr_t BenchMessageLoop::Target() const {
    std::lock_guard<std::mutex> hold(mutex);
    return window;
}

void BenchMessageLoop::Run() {
    std::unique_lock<std::mutex> hold(mutex);
    runner = std::this_thread::get_id();
    for (;;) {
        // Whenever changes are queued, they go before any raw input.
        wake.wait(hold, [&] { return quit || !changes.empty() || !inputs.empty(); });
        // Quit wins over queued messages; they stay undelivered.
        if (quit) return;
        const bool change = !changes.empty();
        platform::DeviceChange deviceChange;
        platform::RawInput input;
        if (change) {
            deviceChange = std::move(changes.front());
            changes.pop_front();
        } else {
            input = std::move(inputs.front());
            inputs.pop_front();
        }
        // The sink is copied under the lock and called without it, so the sink may post or Quit
        // without deadlocking.
        platform::MessageSink* target = sink;
        // Together with `runner`, this lets a WaitForDelivery made from inside the sink return
        // instead of waiting on itself.
        delivering = true;
        hold.unlock();
        if (target != nullptr) {
            if (change)
                target->OnDeviceChange(deviceChange);
            else
                target->OnRawInput(input);
        }
        hold.lock();
        delivering = false;
        // The count rises only after the sink returns, so waiters see the message fully handled.
        ++(change ? delivered.changes : delivered.inputs);
        hold.unlock();
        // Called with the loop lock released, because waiters hold `deliveryMutex` while taking
        // loop locks.
        Bench::Instance().NoteDelivered();
        hold.lock();
    }
}

void BenchMessageLoop::Quit() {
    {
        std::lock_guard<std::mutex> hold(mutex);
        quit = true;
    }
    wake.notify_all();
}

void BenchMessageLoop::Post(platform::DeviceChange change) {
    {
        std::lock_guard<std::mutex> hold(mutex);
        changes.push_back(std::move(change));
        ++posted.changes;
    }
    wake.notify_all();
}

bool BenchMessageLoop::PostRawInput(platform::RawInput input) {
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (inputs.size() >= kRawInputLimit) {
            // A dropped record raises neither `posted` nor `delivered`, so no wait expects it.
            ++dropped;
            return false;
        }
        inputs.push_back(std::move(input));
        ++posted.inputs;
    }
    wake.notify_all();
    return true;
}

BenchMessageLoop::Marks BenchMessageLoop::Posted() const {
    std::lock_guard<std::mutex> hold(mutex);
    return posted;
}

bool BenchMessageLoop::DeliveredFor(const Marks& marks, std::thread::id waiter) const {
    std::lock_guard<std::mutex> hold(mutex);
    if (delivering && runner == waiter) return true;
    return delivered.changes >= marks.changes && delivered.inputs >= marks.inputs;
}

uint64_t BenchMessageLoop::DroppedRawInput() const {
    std::lock_guard<std::mutex> hold(mutex);
    return dropped;
}

bool BenchMessageLoop::RegisterRawInput(const std::vector<platform::RawInputDevice>& devices) {
    if (Bench::Instance().faults.registerRawInput) return false;
    std::lock_guard<std::mutex> hold(mutex);
    // Registrations are applied against this loop's current window value.
    return rawInput.Apply(devices, window);
}

bool BenchMessageLoop::PostRawInputIfRegistered(const platform::RawInput& input) {
    {
        std::lock_guard<std::mutex> hold(mutex);
        // The check and the queueing take the lock separately, so PostRawInput may still drop a
        // record that passed.
        if (!rawInput.Delivers(input, window)) return false;
    }
    return PostRawInput(input);
}

std::vector<platform::RawInputDevice> BenchMessageLoop::RawInputRegistrations() const {
    std::lock_guard<std::mutex> hold(mutex);
    return rawInput.Entries();
}

}  // namespace kve::sim
