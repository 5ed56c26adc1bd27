#pragma once
// Turns one raw input record as the system hands it to a window (a RAWINPUT of `bytes` bytes) and
// the source device's information into the platform's RawInput.
#include <cstddef>

#include "Win32Api.h"
#include "platform/MessageLoop.h"

namespace kve::platform {

// False, leaving `input` in an unspecified state, when the record is shorter than its type needs
// or its HID reports run past its end. `device` may be null (no device information).
bool TranslateRawInput(const void* record, size_t bytes, const RID_DEVICE_INFO* device,
                       RawInput& input);

}  // namespace kve::platform
