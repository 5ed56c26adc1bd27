#pragma once
// The engine driver's control codes and the fixed buffers that cross into the driver. The driver
// reads these byte for byte (little-endian, no padding beyond the reserved fields), so every layout
// is pinned here at compile time, on 32-bit builds too.
#include <cstddef>
#include <cstdint>

#include "platform/EngineControlCodes.h"

using DriverCode = kve::platform::EngineControlCode;

constexpr unsigned kDriverMaxMacroEvents = 128;
constexpr unsigned kDriverMaxTriggeredCommands = 10;

// The device a request is about: (vendor id << 16) | product id.
using DriverDeviceWord = uint32_t;

// The trigger of a macro or command binding on one device.
struct DriverBindingKey {
    uint16_t vendorId;
    uint16_t productId;
    uint8_t kind;  // 0, 1 or 2; 0 for the kinds that carry a plain value
    uint8_t reserved0;
    uint16_t usagePage;
    uint16_t code;
    uint16_t reserved1;
    uint32_t value;
};

// One step of a macro, as the system's mouse and keyboard input data carry it.
struct DriverMacroEvent {
    uint8_t type;  // 0 mouse button, 1 wheel, 2 key, 4 value
    uint8_t reserved[3];
    // Types 0 and 1: button flags in the low half; type 1: the wheel delta in the high half;
    // type 2: scan code in the low half, key flags in the high half; type 4: the value.
    uint32_t detail;
};

struct DriverMacroRecord {
    DriverBindingKey trigger;
    uint32_t count;  // 0 to 128
    DriverMacroEvent events[kDriverMaxMacroEvents];  // slots past count stay zero
};

// Acceleration and deceleration alike.
struct DriverCurveRecord {
    uint32_t productId;
    uint32_t vendorId;
    uint8_t enabled;
    uint8_t reserved[3];
    uint32_t factor;
    uint32_t points[10];
};

struct DriverSmoothingRecord {
    uint32_t productId;
    uint32_t vendorId;
    uint8_t enabled;
    uint8_t reserved[3];
    uint32_t first;
    uint32_t second;
};

struct DriverCpiValuesRecord {
    uint32_t productId;
    uint32_t vendorId;
    uint32_t high;  // high 16 bits of the CPI word
    uint32_t low;   // low 16 bits of the CPI word
    uint32_t one;   // always 1
};

struct DriverActiveCpiRecord {
    uint32_t productId;
    uint32_t vendorId;
    uint32_t one;
    uint32_t alsoOne;
    uint32_t index;  // 1 or 2
};

struct DriverCommandBindingRecord {
    DriverBindingKey trigger;
    uint32_t commandId;
};

// The driver's answer to GetTriggeredCommands: ids 1 to count are valid.
struct DriverTriggeredCommands {
    uint32_t count;
    uint32_t ids[kDriverMaxTriggeredCommands];
};

static_assert(sizeof(DriverDeviceWord) == 4);
static_assert(sizeof(DriverBindingKey) == 16);
static_assert(offsetof(DriverBindingKey, kind) == 4 && offsetof(DriverBindingKey, usagePage) == 6 &&
              offsetof(DriverBindingKey, code) == 8 && offsetof(DriverBindingKey, value) == 12);
static_assert(sizeof(DriverMacroEvent) == 8 && offsetof(DriverMacroEvent, detail) == 4);
static_assert(sizeof(DriverMacroRecord) == 1044 && offsetof(DriverMacroRecord, count) == 16 &&
              offsetof(DriverMacroRecord, events) == 20);
static_assert(sizeof(DriverCurveRecord) == 56 && offsetof(DriverCurveRecord, enabled) == 8 &&
              offsetof(DriverCurveRecord, factor) == 12 && offsetof(DriverCurveRecord, points) == 16);
static_assert(sizeof(DriverSmoothingRecord) == 20 && offsetof(DriverSmoothingRecord, first) == 12);
static_assert(sizeof(DriverCpiValuesRecord) == 20 && offsetof(DriverCpiValuesRecord, one) == 16);
static_assert(sizeof(DriverActiveCpiRecord) == 20 && offsetof(DriverActiveCpiRecord, index) == 16);
static_assert(sizeof(DriverCommandBindingRecord) == 20 &&
              offsetof(DriverCommandBindingRecord, commandId) == 16);
static_assert(sizeof(DriverTriggeredCommands) == 44);
