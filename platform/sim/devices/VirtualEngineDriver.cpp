#include "VirtualEngineDriver.h"

#include <algorithm>

#include "platform/sim/Bench.h"

namespace kve::sim {

namespace {

uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
}

void PutU32(uint8_t* to, uint32_t value) {
    for (int i = 0; i < 4; ++i) to[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool Zero(const std::vector<uint8_t>& b, size_t at, size_t length) {
    return std::all_of(b.begin() + static_cast<ptrdiff_t>(at),
                       b.begin() + static_cast<ptrdiff_t>(at + length),
                       [](uint8_t byte) { return byte == 0; });
}

// The 16-byte trigger: vendor, product, kind (0 to 2), reserved, usage page, code, reserved, value.
bool ReadTrigger(const std::vector<uint8_t>& b, size_t at, VirtualEngineDriver::Trigger& t) {
    if (b[at + 4] > 2 || b[at + 5] != 0 || U16(b, at + 10) != 0) return false;
    t.vendorId = U16(b, at);
    t.productId = U16(b, at + 2);
    t.kind = b[at + 4];
    t.usagePage = U16(b, at + 6);
    t.code = U16(b, at + 8);
    t.value = U32(b, at + 12);
    return true;
}

// Product id then vendor id, each a u32 that must hold a 16-bit id.
bool ReadDevice(const std::vector<uint8_t>& b, VirtualEngineDriver::DeviceKey& key) {
    const uint32_t product = U32(b, 0);
    const uint32_t vendor = U32(b, 4);
    if (product > 0xFFFF || vendor > 0xFFFF) return false;
    key = {static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)};
    return true;
}

// The 56-byte curve: device, enabled (0 or 1) and three reserved bytes, factor, ten points.
bool ReadCurve(const std::vector<uint8_t>& b, VirtualEngineDriver::DeviceKey& key,
               VirtualEngineDriver::Curve& curve) {
    if (b.size() != 56 || !ReadDevice(b, key) || b[8] > 1 || !Zero(b, 9, 3)) return false;
    curve.enabled = b[8] == 1;
    curve.factor = U32(b, 12);
    for (size_t i = 0; i < 10; ++i) curve.points[i] = U32(b, 16 + 4 * i);
    return true;
}

class VirtualDriverDevice : public platform::EngineDriverDevice {
public:
    explicit VirtualDriverDevice(std::shared_ptr<VirtualEngineDriver> driver_)
        : driver(std::move(driver_)) {}
    ~VirtualDriverDevice() override { driver->DeviceClosed(); }
    VirtualDriverDevice(const VirtualDriverDevice&) = delete;
    VirtualDriverDevice& operator=(const VirtualDriverDevice&) = delete;

    bool Control(uint32_t code, const void* input, uint32_t inputLength, void* output,
                 uint32_t outputLength, uint32_t& bytesReturned) override {
        return driver->Handle(code, static_cast<const uint8_t*>(input), input ? inputLength : 0,
                              static_cast<uint8_t*>(output), output ? outputLength : 0,
                              bytesReturned);
    }

private:
    std::shared_ptr<VirtualEngineDriver> driver;
};

}  // namespace

std::shared_ptr<VirtualEngineDriver> VirtualEngineDriver::Create() {
    return std::shared_ptr<VirtualEngineDriver>(new VirtualEngineDriver());
}

void VirtualEngineDriver::Install() {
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
        maxRequestsAtOnce = std::max(maxRequestsAtOnce, ++requestsUnderWay);
    }
    if (const uint32_t slow = faults.slowMs) Bench::Instance().SleepFor(slow);
    Request request;
    request.code = code;
    if (input != nullptr) request.input.assign(input, input + inputLength);
    request.outputLength = outputLength;
    uint32_t signal = 0;
    bool ok;
    {
        std::lock_guard<std::mutex> hold(mutex);
        ok = failing.count(code) == 0 &&
             Decode(code, request.input, outputLength, output, bytesReturned, signal);
        request.accepted = ok;
        requests.push_back(std::move(request));
        --requestsUnderWay;
    }
    if (signal != 0) Bench::Instance().SignalEvent(signal);
    return ok;
}

bool VirtualEngineDriver::Decode(uint32_t code, const std::vector<uint8_t>& in,
                                 uint32_t outputLength, uint8_t* output, uint32_t& bytesReturned,
                                 uint32_t& signal) {
    bytesReturned = 0;
    DeviceKey key;
    switch (code) {
        case kMacroClientStart:
        case kMacroClientStop:
        case kCommandClientStart:
        case kCommandClientStop:
        case kRestoreDefaults:
            if (!in.empty() || outputLength != 0) return false;
            if (code == kMacroClientStart || code == kMacroClientStop)
                macroClient = code == kMacroClientStart;
            else if (code == kCommandClientStart || code == kCommandClientStop)
                commandClient = code == kCommandClientStart;
            else
                stores.clear();
            return true;

        case kAddMacro: {
            // Trigger, count (0 to 128), 128 slots of 8 bytes: type, three reserved bytes, then
            // button flags / scan code and wheel delta / key flags, or the value of type 4.
            if (in.size() != 1044) return false;
            Macro macro;
            const uint32_t count = U32(in, 16);
            if (!ReadTrigger(in, 0, macro.trigger) || count > 128) return false;
            for (size_t i = 0; i < 128; ++i) {
                const size_t at = 20 + 8 * i;
                if (i >= count) {
                    if (!Zero(in, at, 8)) return false;
                    continue;
                }
                Step step;
                step.type = in[at];
                if ((step.type > 2 && step.type != 4) || !Zero(in, at + 1, 3)) return false;
                step.low = U16(in, at + 4);
                step.high = U16(in, at + 6);
                step.value = U32(in, at + 4);
                macro.steps.push_back(step);
            }
            stores[{macro.trigger.vendorId, macro.trigger.productId}].macros.push_back(macro);
            return true;
        }

        case kClearMacros:
        case kClearCommandBindings: {
            // (vendor id << 16) | product id
            if (in.size() != 4) return false;
            const uint32_t word = U32(in, 0);
            Settings& settings = stores[{static_cast<uint16_t>(word >> 16),
                                         static_cast<uint16_t>(word & 0xFFFF)}];
            if (code == kClearMacros)
                settings.macros.clear();
            else
                settings.bindings.clear();
            return true;
        }

        case kSetAcceleration:
        case kSetDeceleration: {
            Curve curve;
            if (!ReadCurve(in, key, curve)) return false;
            (code == kSetAcceleration ? stores[key].acceleration : stores[key].deceleration) = curve;
            return true;
        }

        case kSetSmoothing: {
            // Device, enabled and three reserved bytes, first value, second value.
            if (in.size() != 20 || !ReadDevice(in, key) || in[8] > 1 || !Zero(in, 9, 3))
                return false;
            stores[key].smoothing = Smoothing{in[8] == 1, U32(in, 12), U32(in, 16)};
            return true;
        }

        case kSetCpiValues: {
            // Device, high step, low step, 1.
            if (in.size() != 20 || !ReadDevice(in, key)) return false;
            const uint32_t high = U32(in, 8);
            const uint32_t low = U32(in, 12);
            if (high == 0 || low == 0 || high > 0xFFFF || low > 0xFFFF || U32(in, 16) != 1)
                return false;
            stores[key].cpi = std::make_pair(high, low);
            return true;
        }

        case kSetActiveCpi: {
            // Device, 1, 1, index (1 or 2).
            if (in.size() != 20 || !ReadDevice(in, key)) return false;
            const uint32_t index = U32(in, 16);
            if (U32(in, 8) != 1 || U32(in, 12) != 1 || (index != 1 && index != 2)) return false;
            stores[key].activeCpi = index;
            return true;
        }

        case kAddCommandBinding: {
            // Trigger, command id.
            Binding binding;
            if (in.size() != 20 || !ReadTrigger(in, 0, binding.trigger)) return false;
            binding.commandId = U32(in, 16);
            stores[{binding.trigger.vendorId, binding.trigger.productId}].bindings.push_back(binding);
            return true;
        }

        case kRegisterBindingEvent: {
            if (in.size() != 4 || U32(in, 0) == 0) return false;
            registeredEvents.push_back(U32(in, 0));
            return true;
        }

        case kGetTriggeredCommands: {
            // Count, then ten ids.
            if (!in.empty() || output == nullptr || outputLength < 44) return false;
            const size_t taken = std::min<size_t>(pending.size(), 10);
            std::fill(output, output + 44, uint8_t{0});
            const uint32_t reported = faults.reportedCount;
            PutU32(output, reported != 0 ? reported : static_cast<uint32_t>(taken));
            for (size_t i = 0; i < taken; ++i) PutU32(output + 4 + 4 * i, pending[i]);
            pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(taken));
            const int claimed = faults.bytesReturned;
            bytesReturned = claimed >= 0 ? static_cast<uint32_t>(claimed) : 44;
            if (!pending.empty() && !registeredEvents.empty()) signal = registeredEvents.back();
            return true;
        }

        default: return false;
    }
}

bool VirtualEngineDriver::Fire(const std::vector<uint32_t>& ids) {
    uint32_t event = 0;
    {
        std::lock_guard<std::mutex> hold(mutex);
        pending.insert(pending.end(), ids.begin(), ids.end());
        if (!registeredEvents.empty()) event = registeredEvents.back();
    }
    return event != 0 && Bench::Instance().SignalEvent(event);
}

size_t VirtualEngineDriver::Pending() const {
    std::lock_guard<std::mutex> hold(mutex);
    return pending.size();
}

VirtualEngineDriver::Settings VirtualEngineDriver::Store(uint16_t vendorId,
                                                         uint16_t productId) const {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = stores.find({vendorId, productId});
    return it == stores.end() ? Settings{} : it->second;
}

std::map<VirtualEngineDriver::DeviceKey, VirtualEngineDriver::Settings>
VirtualEngineDriver::Stores() const {
    std::lock_guard<std::mutex> hold(mutex);
    return stores;
}

std::vector<VirtualEngineDriver::Request> VirtualEngineDriver::Requests() const {
    std::lock_guard<std::mutex> hold(mutex);
    return requests;
}

std::vector<VirtualEngineDriver::Request> VirtualEngineDriver::RequestsOf(uint32_t code) const {
    std::vector<Request> out;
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
    return macroClient;
}

bool VirtualEngineDriver::CommandClientRunning() const {
    std::lock_guard<std::mutex> hold(mutex);
    return commandClient;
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
