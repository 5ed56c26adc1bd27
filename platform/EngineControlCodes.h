#pragma once
// The engine driver's control codes, as the driver defines them: Windows I/O control codes of
// device type 0xC0DE, buffered transfer, any access; the function number is in bits 2 to 13. The
// library sends them, the bench's virtual driver and the Linux daemon answer them.
#include <cstdint>

namespace kve::platform {

enum EngineControlCode : uint32_t {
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

}  // namespace kve::platform
