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
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/EngineDriver.h"

namespace kve::sim {

class VirtualEngineDriver : public std::enable_shared_from_this<VirtualEngineDriver> {
public:
    // The control codes, as the driver defines them.
    enum Code : uint32_t {
        kMacroClientStop = 0xC0DE0000,
        kMacroClientStart = 0xC0DE0004,
        kAddMacro = 0xC0DE0008,
        kClearMacros = 0xC0DE0010,
        kSetAcceleration = 0xC0DE0014,
        kSetDeceleration = 0xC0DE0018,
        kSetSmoothing = 0xC0DE001C,
        kSetCpiValues = 0xC0DE0020,
        kSetActiveCpi = 0xC0DE0024,
        kCommandClientStop = 0xC0DE0040,
        kCommandClientStart = 0xC0DE0044,
        kAddCommandBinding = 0xC0DE0048,
        kClearCommandBindings = 0xC0DE0050,
        kRegisterBindingEvent = 0xC0DE0054,
        kGetTriggeredCommands = 0xC0DE0058,
        kRestoreDefaults = 0xC0DE005C,
    };

    struct Trigger {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        uint8_t kind = 0;
        uint16_t usagePage = 0;
        uint16_t code = 0;
        uint32_t value = 0;
        bool operator==(const Trigger&) const = default;
    };
    // One macro step as the driver replays it.
    struct Step {
        uint8_t type = 0;   // 0 button, 1 wheel, 2 key, 4 value
        uint16_t low = 0;   // button flags or scan code
        uint16_t high = 0;  // wheel delta or key flags
        uint32_t value = 0; // type 4: the value (bytes 4 to 7)
        bool operator==(const Step&) const = default;
    };
    struct Macro {
        Trigger trigger;
        std::vector<Step> steps;
    };
    struct Binding {
        Trigger trigger;
        uint32_t commandId = 0;
    };
    struct Curve {
        bool enabled = false;
        uint32_t factor = 0;
        std::array<uint32_t, 10> points{};
    };
    struct Smoothing {
        bool enabled = false;
        uint32_t first = 0;
        uint32_t second = 0;
    };
    // Everything the driver keeps for one device.
    struct Settings {
        std::vector<Macro> macros;
        std::vector<Binding> bindings;
        std::optional<Curve> acceleration;
        std::optional<Curve> deceleration;
        std::optional<Smoothing> smoothing;
        std::optional<std::pair<uint32_t, uint32_t>> cpi;  // (high, low)
        uint32_t activeCpi = 0;                            // 0 until set
    };
    using DeviceKey = std::pair<uint16_t, uint16_t>;  // (vendor id, product id)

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
    std::map<DeviceKey, Settings> stores;
    std::vector<Request> requests;
    std::vector<uint32_t> registeredEvents;
    std::vector<uint32_t> pending;
    std::set<uint32_t> failing;
    bool macroClient = false;
    bool commandClient = false;
    unsigned opens = 0;
    unsigned openDevices = 0;
    unsigned maxOpenDevices = 0;
    unsigned requestsUnderWay = 0;
    unsigned maxRequestsAtOnce = 0;
};

}  // namespace kve::sim
