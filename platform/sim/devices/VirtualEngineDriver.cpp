/*
 * Implements the bench's engine driver. Install hands the bench a factory that opens
 * VirtualDriverDevice objects, each holding the driver and passing every control call to Handle.
 * Handle counts overlapping requests, applies the slow fault and records each request. It decodes
 * under the mutex and signals events after unlocking. Fire queues command ids that a later
 * GetTriggeredCommands drains. Every accessor copies state under the same mutex.
 */
#include "VirtualEngineDriver.h"

#include <algorithm>

#include "platform/sim/Bench.h"

namespace kve::sim {

namespace {

class VirtualDriverDevice : public platform::EngineDriverDevice {
public:
    explicit VirtualDriverDevice(std::shared_ptr<VirtualEngineDriver> driver_)
        : driver(std::move(driver_)) {}
    // Pairs with the openDevices increment in Install's factory, so OpenDevices counts live device
    // objects.
    ~VirtualDriverDevice() override { driver->DeviceClosed(); }
    VirtualDriverDevice(const VirtualDriverDevice&) = delete;
    VirtualDriverDevice& operator=(const VirtualDriverDevice&) = delete;

    bool Control(uint32_t code, const void* input, uint32_t inputLength, void* output,
                 uint32_t outputLength, uint32_t& bytesReturned) override {
        // A null buffer is passed on with length 0, so Handle never sees a length without a
        // buffer.
        return driver->Handle(code, static_cast<const uint8_t*>(input), input ? inputLength : 0,
                              static_cast<uint8_t*>(output), output ? outputLength : 0,
                              bytesReturned);
    }

private:
    std::shared_ptr<VirtualEngineDriver> driver;
};

}  // namespace

std::shared_ptr<VirtualEngineDriver> VirtualEngineDriver::Create() {
    // Uses `new` because the constructor is private and std::make_shared cannot reach it.
    return std::shared_ptr<VirtualEngineDriver>(new VirtualEngineDriver());
}

void VirtualEngineDriver::Install() {
    // Needs the driver already owned by a shared_ptr, as Create ensures. The factory keeps only a
    // weak reference, so the bench does not keep the driver alive, and opens return nullptr once
    // it is gone.
    std::weak_ptr<VirtualEngineDriver> weak = shared_from_this();
    Bench::Instance().InstallEngineDriver([weak]() -> std::unique_ptr<platform::EngineDriverDevice> {
        auto driver = weak.lock();
        if (!driver || driver->faults.refuseOpen) return nullptr;
        {
            std::lock_guard<std::mutex> hold(driver->mutex);
            ++driver->opens;
            ++driver->openDevices;
            driver->maxOpenDevices = std::max(driver->maxOpenDevices, driver->openDevices);
        }
        return std::make_unique<VirtualDriverDevice>(driver);
    });
}

void VirtualEngineDriver::Uninstall() { Bench::Instance().InstallEngineDriver(nullptr); }

void VirtualEngineDriver::DeviceClosed() {
    std::lock_guard<std::mutex> hold(mutex);
    --openDevices;
}

void VirtualEngineDriver::FailCode(uint32_t code, bool fail) {
    std::lock_guard<std::mutex> hold(mutex);
    if (fail)
        failing.insert(code);
    else
        failing.erase(code);
}

bool VirtualEngineDriver::Handle(uint32_t code, const uint8_t* input, uint32_t inputLength,
                                 uint8_t* output, uint32_t outputLength, uint32_t& bytesReturned) {
    {
        std::lock_guard<std::mutex> hold(mutex);
        // Counted under the lock and before the sleep, so overlapping slow requests raise
        // maxRequestsAtOnce.
        maxRequestsAtOnce = std::max(maxRequestsAtOnce, ++requestsUnderWay);
    }
    // Sleeps outside the lock so other requests can proceed meanwhile.
    if (const uint32_t slow = faults.slowMs) Bench::Instance().SleepFor(slow);
    Request request;
    request.code = code;
    if (input != nullptr) request.input.assign(input, input + inputLength);
    request.outputLength = outputLength;
    uint32_t signal = 0;
    bool ok;
    {
        std::lock_guard<std::mutex> hold(mutex);
        // A failing code skips Decode, leaving the store unchanged, yet the request is still
        // recorded as not accepted.
        ok = failing.count(code) == 0 &&
             Decode(code, request.input, outputLength, output, bytesReturned, signal);
        request.accepted = ok;
        requests.push_back(std::move(request));
        --requestsUnderWay;
    }
    // Signalled after the lock is released.
    if (signal != 0) Bench::Instance().SignalEvent(signal);
    return ok;
}

bool VirtualEngineDriver::Decode(uint32_t code, const std::vector<uint8_t>& in,
                                 uint32_t outputLength, uint8_t* output, uint32_t& bytesReturned,
                                 uint32_t& signal) {
    // Zeroed first so any refused request reports no bytes returned.
    bytesReturned = 0;
    engined::DriverRequest request;
    if (!engined::DecodeDriverRequest(code, in.data(), in.size(), outputLength, request)) return false;
    switch (code) {
        case kRegisterBindingEvent:
            registeredEvents.push_back(request.eventHandle);
            return true;

        case kGetTriggeredCommands: {
            if (output == nullptr) return false;
            engined::TakeTriggeredCommands(pending, output);
            // Overwrites the count's first four output bytes, little-endian, after the true
            // commands were written.
            if (const uint32_t reported = faults.reportedCount) {
                for (int i = 0; i < 4; ++i) output[i] = static_cast<uint8_t>(reported >> (8 * i));
            }
            const int claimed = faults.bytesReturned;
            bytesReturned = claimed >= 0 ? static_cast<uint32_t>(claimed) : 44;
            // Signals again when ids are still queued after this batch, so the client comes back
            // for the rest.
            if (!pending.empty() && !registeredEvents.empty()) signal = registeredEvents.back();
            return true;
        }

        default:
            // Every other decoded request updates the per-device store.
            store.Apply(request);
            return true;
    }
}

bool VirtualEngineDriver::Fire(const std::vector<uint32_t>& ids) {
    uint32_t event = 0;
    {
        std::lock_guard<std::mutex> hold(mutex);
        pending.insert(pending.end(), ids.begin(), ids.end());
        if (!registeredEvents.empty()) event = registeredEvents.back();
    }
    // Signals outside the lock; with no registered event the ids stay queued for the next
    // GetTriggeredCommands.
    return event != 0 && Bench::Instance().SignalEvent(event);
}

size_t VirtualEngineDriver::Pending() const {
    std::lock_guard<std::mutex> hold(mutex);
    return pending.size();
}

VirtualEngineDriver::Settings VirtualEngineDriver::Store(uint16_t vendorId,
                                                         uint16_t productId) const {
    std::lock_guard<std::mutex> hold(mutex);
    return store.Store(vendorId, productId);
}

std::map<VirtualEngineDriver::DeviceKey, VirtualEngineDriver::Settings>
VirtualEngineDriver::Stores() const {
    std::lock_guard<std::mutex> hold(mutex);
    return store.Stores();
}

std::vector<VirtualEngineDriver::Request> VirtualEngineDriver::Requests() const {
    std::lock_guard<std::mutex> hold(mutex);
    return requests;
}

std::vector<VirtualEngineDriver::Request> VirtualEngineDriver::RequestsOf(uint32_t code) const {
    std::vector<Request> out;
    // Requests() returns a copy taken under the lock, so moving matching entries out of it leaves
    // the stored requests untouched.
    for (Request& request : Requests())
        if (request.code == code) out.push_back(std::move(request));
    return out;
}

std::vector<uint32_t> VirtualEngineDriver::RegisteredEvents() const {
    std::lock_guard<std::mutex> hold(mutex);
    return registeredEvents;
}

bool VirtualEngineDriver::MacroClientRunning() const {
    std::lock_guard<std::mutex> hold(mutex);
    return store.MacroClientRunning();
}

bool VirtualEngineDriver::CommandClientRunning() const {
    std::lock_guard<std::mutex> hold(mutex);
    return store.CommandClientRunning();
}

unsigned VirtualEngineDriver::Opens() const {
    std::lock_guard<std::mutex> hold(mutex);
    return opens;
}

unsigned VirtualEngineDriver::OpenDevices() const {
    std::lock_guard<std::mutex> hold(mutex);
    return openDevices;
}

unsigned VirtualEngineDriver::MaxOpenDevices() const {
    std::lock_guard<std::mutex> hold(mutex);
    return maxOpenDevices;
}

unsigned VirtualEngineDriver::MaxRequestsAtOnce() const {
    std::lock_guard<std::mutex> hold(mutex);
    return maxRequestsAtOnce;
}

void VirtualEngineDriver::ClearRequests() {
    std::lock_guard<std::mutex> hold(mutex);
    requests.clear();
}

}  // namespace kve::sim
