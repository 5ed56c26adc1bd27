#pragma once
// The engine kernel driver on the bench, written from the driver's control-code and buffer tables
// (the driver's side). It decodes every request byte by byte, refuses buffers of the wrong size,
// non-zero reserved bytes and filled slots past a macro's count, and keeps what it was sent per
// device (vendor id, product id): macros, command bindings, both curves, smoothing, the CPI pair and
// the active CPI index. Tests read that store back, and how many device objects and requests were
// ever under way at once (the driver itself accepts overlapping requests).
//
// Firing: Fire() queues command ids and signals the registered event by its handle value; the
// next GetTriggeredCommands hands over up to ten of them (and signals again while more wait).
//
// Faults: the open refused, any chosen control code failing, a count above ten in the triggered
// commands, fewer bytes reported returned than written, every request slow.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "daemon/kvengined/DriverStore.h"
#include "platform/EngineDriver.h"

namespace kve::sim {

class VirtualEngineDriver : public std::enable_shared_from_this<VirtualEngineDriver> {
public:
    // The control codes and the store, shared with the user's engine daemon on Linux.
    using enum platform::EngineControlCode;
    using Trigger = engined::DriverTrigger;
    using Step = engined::DriverStep;
    using Macro = engined::DriverMacro;
    using Binding = engined::DriverBinding;
    using Curve = engined::DriverCurve;
    using Smoothing = engined::DriverSmoothing;
    using Settings = engined::DriverSettings;
    using DeviceKey = engined::DriverDeviceKey;

    // One request as it arrived.
    struct Request {
        uint32_t code = 0;
        std::vector<uint8_t> input;
        uint32_t outputLength = 0;
        bool accepted = false;
    };

    static std::shared_ptr<VirtualEngineDriver> Create();

    // Makes this driver the bench's (present) / makes the bench's driver absent.
    void Install();
    static void Uninstall();

    // ---- what the driver holds ----
    Settings Store(uint16_t vendorId, uint16_t productId) const;
    std::map<DeviceKey, Settings> Stores() const;
    std::vector<Request> Requests() const;
    std::vector<Request> RequestsOf(uint32_t code) const;
    std::vector<uint32_t> RegisteredEvents() const;  // in the order they came
    bool MacroClientRunning() const;
    bool CommandClientRunning() const;
    unsigned Opens() const;
    unsigned OpenDevices() const;     // device objects alive now
    unsigned MaxOpenDevices() const;  // the most device objects ever alive at once
    unsigned MaxRequestsAtOnce() const;  // the most requests ever under way at once
    void ClearRequests();

    // ---- firing ----
    // Queues the ids and signals the last registered event. False when no living event has the
    // registered handle value (the ids stay queued).
    bool Fire(const std::vector<uint32_t>& ids);
    size_t Pending() const;

    // ---- faults ----
    struct Faults {
        std::atomic<bool> refuseOpen{false};
        // GetTriggeredCommands: writes this count instead of the true one (0: the true count).
        std::atomic<uint32_t> reportedCount{0};
        // GetTriggeredCommands: reports this many bytes returned (-1: the true 44).
        std::atomic<int> bytesReturned{-1};
        // Every request takes this long (bench clock).
        std::atomic<uint32_t> slowMs{0};
    };
    Faults faults;
    // Requests with this code fail (after being recorded).
    void FailCode(uint32_t code, bool fail = true);

    // The request of one open device object; public for the device objects.
    bool Handle(uint32_t code, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                uint32_t outputLength, uint32_t& bytesReturned);
    void DeviceClosed();

private:
    VirtualEngineDriver() = default;
    bool Decode(uint32_t code, const std::vector<uint8_t>& input, uint32_t outputLength,
                uint8_t* output, uint32_t& bytesReturned, uint32_t& signal);

    mutable std::mutex mutex;
    engined::DriverStore store;
    std::vector<Request> requests;
    std::vector<uint32_t> registeredEvents;
    std::vector<uint32_t> pending;
    std::set<uint32_t> failing;
    unsigned opens = 0;
    unsigned openDevices = 0;
    unsigned maxOpenDevices = 0;
    unsigned requestsUnderWay = 0;
    unsigned maxRequestsAtOnce = 0;
};

}  // namespace kve::sim
