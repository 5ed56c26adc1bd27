#pragma once
// The engine kernel driver's device, as the engine command library reaches it: opened by name around
// each request, one synchronous control request at a time.
#include <cstdint>
#include <memory>
#include <string>

namespace kve::platform {

class EngineDriverDevice {
public:
    virtual ~EngineDriverDevice() = default;  // closes the device
    // One synchronous control request. `bytesReturned` receives what the driver wrote to `output`.
    // False when the driver refused the request.
    [[nodiscard]] virtual bool Control(uint32_t code, const void* input, uint32_t inputLength, void* output,
                         uint32_t outputLength, uint32_t& bytesReturned) = 0;
};

// Opens the driver's device ("\\.\KVengine" on Windows); null when the driver is not there.
[[nodiscard]] std::unique_ptr<EngineDriverDevice> OpenEngineDriver();

}  // namespace kve::platform
