/*
 * Turns the library's settings and input events into the engine driver's fixed records and sends
 * each one through Exchange. Exchange opens the driver, makes one control request and closes it
 * again, all under the client's lock. The static builders MakeBindingKey and MakeMacroEvent shape
 * triggers and macro steps. The Add and Set methods check their arguments first, and a refused
 * argument returns false before the driver is touched.
 */
#include "DriverClient.h"

#include <cstring>

#include "devicelib/hid/Ps2ScanCodes.h"
#include "platform/EngineDriver.h"

namespace {

// Wheel events carry this flag in the low half of the detail and a signed delta in the high half:
// one notch is 120 forward and -120, stored as 0xFF88, back.
constexpr uint16_t kWheelFlag = 0x0400;
constexpr uint16_t kWheelForward = 120;
constexpr uint16_t kWheelBack = static_cast<uint16_t>(-120);
// Set in a key's high-half flags when the key goes up (value 0).
constexpr uint16_t kKeyBreak = 0x0001;

// Packs two 16-bit halves into the 32-bit detail: Detail(0x0400, 120) gives 0x00780400.
uint32_t Detail(uint16_t low, uint16_t high) { return low | (uint32_t{high} << 16); }

// Button bit 1 << b (b = 0 to 4) goes down with flag 1 << 2b and up with flag 1 << (2b + 1); the
// buttons past the fifth have no flags.
uint16_t ButtonFlags(uint16_t code, bool pressed) {
    // Code 4 (bit 2) pressed gives flag 1 << 4 = 0x10 and released gives 1 << 5 = 0x20; a code
    // with several bits set, or bit 5 and up, gives 0.
    for (unsigned bit = 0; bit < 5; ++bit)
        if (code == (1u << bit)) return static_cast<uint16_t>(1u << (2 * bit + (pressed ? 0 : 1)));
    return 0;
}

}  // namespace

DriverClient::DriverClient() = default;

// Drops any open device under the same lock that Exchange holds, so the device is not reset in the
// middle of a request.
DriverClient::~DriverClient() {
    std::lock_guard<std::mutex> hold(lock);
    device.reset();
    open = false;
}

DriverBindingKey DriverClient::MakeBindingKey(uint16_t vendorId, uint16_t productId,
                                              const InputEvent& trigger) {
    DriverBindingKey key{};
    key.vendorId = vendorId;
    key.productId = productId;
    // Only kinds 0 to 2 pass through as they are; any higher kind is sent as 0.
    key.kind = trigger.kind <= 2 ? static_cast<uint8_t>(trigger.kind) : 0;
    key.usagePage = static_cast<uint16_t>(trigger.usagePage);
    key.code = trigger.code;
    key.value = trigger.value;
    return key;
}

DriverMacroEvent DriverClient::MakeMacroEvent(const InputEvent& event) {
    DriverMacroEvent out{};
    switch (event.kind) {
        case 0:
            out.type = 0;
            // Mouse button: the code is a single button bit, and any non-zero value counts as
            // pressed.
            out.detail = ButtonFlags(event.code, event.value != 0);
            break;
        case 1:
            out.type = 1;
            // Wheel: value 1 is one notch forward, and any other value is one notch back.
            out.detail = Detail(kWheelFlag, event.value == 1 ? kWheelForward : kWheelBack);
            break;
        case 2: {
            uint16_t scanCode = 0;
            // After a failed lookup the scan code is forced back to 0, so an unknown key sends
            // scan code 0 while its flags still come from GetPs2Flags.
            if (!FindPs2ScanCode(event.code, scanCode)) scanCode = 0;
            uint16_t flags = GetPs2Flags(event.code);
            // Value 0 is a key release, marked by the break bit on top of the code's own flags.
            if (event.value == 0) flags |= kKeyBreak;
            out.type = 2;
            out.detail = Detail(scanCode, flags);
            break;
        }
        case 4:
            out.type = 4;
            // The value passes through unchanged as the whole detail.
            out.detail = event.value;
            break;
        default: break;  // kind 3 (and anything else): an all-zero event
    }
    return out;
}

bool DriverClient::Exchange(DriverCode code, const void* input, uint32_t inputLength, void* output,
                            uint32_t outputLength, uint32_t* bytesReturned) {
    std::lock_guard<std::mutex> hold(lock);
    // The device is reset after every request, so each call opens the driver again here.
    if (!open) {
        device = kve::platform::OpenEngineDriver();
        // A failed open returns before any request, leaving bytesReturned as the caller set it.
        if (!device) return false;
        open = true;
    }
    uint32_t returned = 0;
    const bool ok = device->Control(static_cast<uint32_t>(code), input, inputLength, output,
                                    outputLength, returned);
    // Closed whether or not Control succeeded, so no driver handle outlives this call.
    device.reset();
    open = false;
    // Clamped to the buffer: a driver that claims 60 bytes for the 44-byte DriverTriggeredCommands
    // is reported as 44.
    if (bytesReturned != nullptr) *bytesReturned = returned > outputLength ? outputLength : returned;
    return ok;
}

bool DriverClient::SendDeviceWord(DriverCode code, uint16_t vendorId, uint16_t productId) {
    // The vendor goes in the high half: vendor 0x1234 and product 0x5678 give 0x12345678.
    const DriverDeviceWord word = (uint32_t{vendorId} << 16) | productId;
    return Exchange(code, &word, sizeof word, nullptr, 0, nullptr);
}

bool DriverClient::SendCurve(DriverCode code, uint16_t vendorId, uint16_t productId, bool enabled,
                             uint32_t factor, const uint32_t (&points)[10]) {
    DriverCurveRecord record{};
    record.productId = productId;
    record.vendorId = vendorId;
    record.enabled = enabled ? 1 : 0;
    record.factor = factor;
    std::memcpy(record.points, points, sizeof record.points);
    return Exchange(code, &record, sizeof record, nullptr, 0, nullptr);
}

bool DriverClient::MacroClientStart() {
    return Exchange(DriverCode::kMacroClientStart, nullptr, 0, nullptr, 0, nullptr);
}

bool DriverClient::MacroClientStop() {
    return Exchange(DriverCode::kMacroClientStop, nullptr, 0, nullptr, 0, nullptr);
}

bool DriverClient::CommandClientStart() {
    return Exchange(DriverCode::kCommandClientStart, nullptr, 0, nullptr, 0, nullptr);
}

bool DriverClient::CommandClientStop() {
    return Exchange(DriverCode::kCommandClientStop, nullptr, 0, nullptr, 0, nullptr);
}

bool DriverClient::RestoreDefaults() {
    return Exchange(DriverCode::kRestoreDefaults, nullptr, 0, nullptr, 0, nullptr);
}

bool DriverClient::AddMacro(uint16_t vendorId, uint16_t productId, const InputEvent& trigger,
                            const std::vector<InputEvent>& events) {
    // 129 events are refused here without opening the driver; exactly 128 fill every slot.
    if (events.size() > kDriverMaxMacroEvents) return false;
    auto record = std::make_unique<DriverMacroRecord>();  // value-initialised: every slot zero
    record->trigger = MakeBindingKey(vendorId, productId, trigger);
    record->count = static_cast<uint32_t>(events.size());
    for (size_t i = 0; i < events.size(); ++i) record->events[i] = MakeMacroEvent(events[i]);
    return Exchange(DriverCode::kAddMacro, record.get(), sizeof *record, nullptr, 0, nullptr);
}

bool DriverClient::ClearMacros(uint16_t vendorId, uint16_t productId) {
    return SendDeviceWord(DriverCode::kClearMacros, vendorId, productId);
}

bool DriverClient::AddCommandBinding(uint16_t vendorId, uint16_t productId,
                                     const InputEvent& trigger, uint32_t commandId) {
    DriverCommandBindingRecord record{};
    record.trigger = MakeBindingKey(vendorId, productId, trigger);
    record.commandId = commandId;
    return Exchange(DriverCode::kAddCommandBinding, &record, sizeof record, nullptr, 0, nullptr);
}

bool DriverClient::ClearCommandBindings(uint16_t vendorId, uint16_t productId) {
    return SendDeviceWord(DriverCode::kClearCommandBindings, vendorId, productId);
}

bool DriverClient::SetAcceleration(uint16_t vendorId, uint16_t productId, bool enabled,
                                   uint32_t factor, const uint32_t (&points)[10]) {
    return SendCurve(DriverCode::kSetAcceleration, vendorId, productId, enabled, factor, points);
}

bool DriverClient::SetDeceleration(uint16_t vendorId, uint16_t productId, bool enabled,
                                   uint32_t factor, const uint32_t (&points)[10]) {
    return SendCurve(DriverCode::kSetDeceleration, vendorId, productId, enabled, factor, points);
}

bool DriverClient::SetSmoothing(uint16_t vendorId, uint16_t productId, uint32_t first,
                                uint32_t second) {
    DriverSmoothingRecord record{};
    record.productId = productId;
    record.vendorId = vendorId;
    // Smoothing counts as enabled whenever first is non-zero; the caller has no separate flag.
    record.enabled = first != 0 ? 1 : 0;
    record.first = first;
    record.second = second;
    return Exchange(DriverCode::kSetSmoothing, &record, sizeof record, nullptr, 0, nullptr);
}

bool DriverClient::SetCpiValues(uint16_t vendorId, uint16_t productId, uint32_t cpiWord) {
    // Splits the word into halves: 0x03200640 sends high 0x0320 and low 0x0640. A zero half is
    // refused before the driver is opened.
    const uint32_t high = cpiWord >> 16;
    const uint32_t low = cpiWord & 0xFFFF;
    if (high == 0 || low == 0) return false;
    DriverCpiValuesRecord record{};
    record.productId = productId;
    record.vendorId = vendorId;
    record.high = high;
    record.low = low;
    record.one = 1;
    return Exchange(DriverCode::kSetCpiValues, &record, sizeof record, nullptr, 0, nullptr);
}

bool DriverClient::SetActiveCpi(uint16_t vendorId, uint16_t productId, uint32_t index) {
    // Index 0 or 3 returns false without opening the driver.
    if (index != 1 && index != 2) return false;
    DriverActiveCpiRecord record{};
    record.productId = productId;
    record.vendorId = vendorId;
    record.one = 1;
    record.alsoOne = 1;
    record.index = index;
    return Exchange(DriverCode::kSetActiveCpi, &record, sizeof record, nullptr, 0, nullptr);
}

bool DriverClient::RegisterBindingEvent(uint32_t eventHandle) {
    return Exchange(DriverCode::kRegisterBindingEvent, &eventHandle, sizeof eventHandle, nullptr, 0,
                    nullptr);
}

bool DriverClient::GetTriggeredCommands(DriverTriggeredCommands& output, uint32_t& bytesReturned) {
    // Cleared first, so when the driver cannot be opened the caller sees a zero count and zero
    // bytesReturned.
    output = DriverTriggeredCommands{};
    bytesReturned = 0;
    return Exchange(DriverCode::kGetTriggeredCommands, nullptr, 0, &output, sizeof output,
                    &bytesReturned);
}
