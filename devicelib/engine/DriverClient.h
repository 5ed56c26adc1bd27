#pragma once
// The library's side of the engine kernel driver: macros, command bindings, pointer curves,
// smoothing and CPI settings go to the driver, not to the device. Each exchange opens the driver's
// device, sends one synchronous control request with a fixed buffer and closes the device again,
// all under one lock, so exchanges from host threads and from the binding listener run strictly
// one after another. The lock is never held while another lock of the library is taken.
//
// Every operation returns true when the driver could be opened and reported success, false when
// the driver is absent, refused the open or the request, or the client refused the arguments (then
// the driver is not opened). Nothing is retried and nothing is written to the output.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "DriverRecords.h"
#include "InputEvent.h"

namespace kve::platform {
class EngineDriverDevice;
}

class DriverClient {
public:
    DriverClient();
    ~DriverClient();
    DriverClient(const DriverClient&) = delete;
    DriverClient& operator=(const DriverClient&) = delete;

    bool MacroClientStart();
    bool MacroClientStop();
    bool CommandClientStart();
    bool CommandClientStop();
    bool RestoreDefaults();

    // At most 128 events (more are refused).
    bool AddMacro(uint16_t vendorId, uint16_t productId, const InputEvent& trigger,
                  const std::vector<InputEvent>& events);
    bool ClearMacros(uint16_t vendorId, uint16_t productId);
    bool AddCommandBinding(uint16_t vendorId, uint16_t productId, const InputEvent& trigger,
                           uint32_t commandId);
    bool ClearCommandBindings(uint16_t vendorId, uint16_t productId);
    bool SetAcceleration(uint16_t vendorId, uint16_t productId, bool enabled, uint32_t factor,
                         const uint32_t (&points)[10]);
    bool SetDeceleration(uint16_t vendorId, uint16_t productId, bool enabled, uint32_t factor,
                         const uint32_t (&points)[10]);
    bool SetSmoothing(uint16_t vendorId, uint16_t productId, uint32_t first, uint32_t second);
    // Refuses a word whose high or low 16 bits are 0.
    bool SetCpiValues(uint16_t vendorId, uint16_t productId, uint32_t cpiWord);
    // Refuses an index other than 1 or 2.
    bool SetActiveCpi(uint16_t vendorId, uint16_t productId, uint32_t index);
    // Gives the driver the handle value of the event it signals when a bound trigger fires.
    bool RegisterBindingEvent(uint32_t eventHandle);
    // Fills `output` (cleared first) with the commands that fired; `bytesReturned` receives what
    // the driver says it wrote, never more than the buffer.
    bool GetTriggeredCommands(DriverTriggeredCommands& output, uint32_t& bytesReturned);

    // The records as they are sent (also for tests of their layout).
    static DriverBindingKey MakeBindingKey(uint16_t vendorId, uint16_t productId,
                                           const InputEvent& trigger);
    static DriverMacroEvent MakeMacroEvent(const InputEvent& event);

private:
    bool Exchange(DriverCode code, const void* input, uint32_t inputLength, void* output,
                  uint32_t outputLength, uint32_t* bytesReturned);
    bool SendDeviceWord(DriverCode code, uint16_t vendorId, uint16_t productId);
    bool SendCurve(DriverCode code, uint16_t vendorId, uint16_t productId, bool enabled,
                   uint32_t factor, const uint32_t (&points)[10]);

    std::mutex lock;
    std::unique_ptr<kve::platform::EngineDriverDevice> device;  // only during an exchange
    bool open = false;
};
