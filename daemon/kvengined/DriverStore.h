#pragma once
// The engine driver's side of its control codes and buffers: each request decoded byte by byte from
// the driver's buffer tables, and what the driver keeps per device (vendor id, product id). Shared
// by the user's engine daemon on Linux and the bench's virtual engine driver, so both take and
// refuse exactly the same requests. Plain C++, no system calls; not locked (its owner serialises).
//
// A request is refused when its code is unknown, an input buffer has the wrong size (every buffer
// has one size), a reserved byte is not 0, a macro's count is above 128 or a slot past its count is
// not all zero, a device id does not fit 16 bits, or a value lies outside its field's range.
// Nothing past the given input length is ever read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/EngineControlCodes.h"

namespace kve::engined {

using enum platform::EngineControlCode;  // the driver's control codes

// The daemon's own request, beside the driver's: what it holds for one device (input: the device
// word; output: EncodeDeviceSettings, bytes returned its length). Refused when the output buffer
// is too small.
constexpr uint32_t kQueryDeviceSettings = 0x4B560004;

constexpr size_t kMacroSlots = 128;
constexpr size_t kTriggeredCommandsSize = 44;  // count, then ten ids
constexpr size_t kMaxTriggeredIds = 10;

// The trigger of a macro or binding: the device, kind (0 button, 1 wheel, 2 key), usage page, code,
// value.
struct DriverTrigger {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t kind = 0;
    uint16_t usagePage = 0;
    uint16_t code = 0;
    uint32_t value = 0;
    bool operator==(const DriverTrigger&) const = default;
};
// One macro step as the driver replays it.
struct DriverStep {
    uint8_t type = 0;    // 0 button, 1 wheel, 2 key, 4 value
    uint16_t low = 0;    // button flags or scan code
    uint16_t high = 0;   // wheel delta or key flags
    uint32_t value = 0;  // type 4: the value (bytes 4 to 7)
    bool operator==(const DriverStep&) const = default;
};
struct DriverMacro {
    DriverTrigger trigger;
    std::vector<DriverStep> steps;
};
struct DriverBinding {
    DriverTrigger trigger;
    uint32_t commandId = 0;
};
struct DriverCurve {
    bool enabled = false;
    uint32_t factor = 0;
    std::array<uint32_t, 10> points{};
};
struct DriverSmoothing {
    bool enabled = false;
    uint32_t first = 0;
    uint32_t second = 0;
};
// Everything the driver keeps for one device.
struct DriverSettings {
    std::vector<DriverMacro> macros;
    std::vector<DriverBinding> bindings;
    std::optional<DriverCurve> acceleration;
    std::optional<DriverCurve> deceleration;
    std::optional<DriverSmoothing> smoothing;
    std::optional<std::pair<uint32_t, uint32_t>> cpi;  // (high, low)
    uint32_t activeCpi = 0;                            // 0 until set
};
using DriverDeviceKey = std::pair<uint16_t, uint16_t>;  // (vendor id, product id)

// One request as decoded; only the fields of its code are filled.
struct DriverRequest {
    uint32_t code = 0;
    DriverDeviceKey device{};  // clear, curve, smoothing and CPI requests
    DriverMacro macro;
    DriverBinding binding;
    DriverCurve curve;
    DriverSmoothing smoothing;
    std::pair<uint32_t, uint32_t> cpi{};
    uint32_t activeCpi = 0;
    uint32_t eventHandle = 0;  // RegisterBindingEvent: never 0
};

// Decodes one request; false when the driver refuses it. `outputLength` is the size of the caller's
// output buffer: requests without output take none, GetTriggeredCommands needs 44 bytes.
[[nodiscard]] bool DecodeDriverRequest(uint32_t code, const uint8_t* input, size_t inputLength,
                                       uint32_t outputLength, DriverRequest& request);

class DriverStore {
public:
    // Applies a decoded request to the store. RegisterBindingEvent and GetTriggeredCommands concern
    // whoever listens for bindings, not the store: they change nothing here.
    void Apply(const DriverRequest& request);

    const std::map<DriverDeviceKey, DriverSettings>& Stores() const { return stores; }
    // What is kept for one device; empty settings when nothing is.
    DriverSettings Store(uint16_t vendorId, uint16_t productId) const;
    // The device's settings, or null.
    const DriverSettings* Find(const DriverDeviceKey& device) const;
    bool MacroClientRunning() const { return macroClient; }
    bool CommandClientRunning() const { return commandClient; }

private:
    std::map<DriverDeviceKey, DriverSettings> stores;
    bool macroClient = false;
    bool commandClient = false;
};

// What the store holds for one device, written as the requests that would make it again, each as
// u32 code, u32 length and the buffer: curves, smoothing, CPI pair, active index, then the macros
// and bindings in the order they came. Read back with DecodeDeviceSettings, which takes every
// request through DecodeDriverRequest and refuses a dump whose frames run past its end or name
// another device.
std::vector<uint8_t> EncodeDeviceSettings(const DriverDeviceKey& device,
                                          const DriverSettings& settings);
[[nodiscard]] bool DecodeDeviceSettings(const uint8_t* data, size_t length,
                                        const DriverDeviceKey& device, DriverSettings& settings);

// Fills the 44-byte triggered-commands answer with up to ten ids taken from the front of
// `pending`; returns how many it took.
size_t TakeTriggeredCommands(std::vector<uint32_t>& pending, uint8_t* output);

}  // namespace kve::engined
