#pragma once
// The HID layer's message thread: a hidden window that receives device-interface arrivals and
// removals and raw input, and a loop that delivers them on that thread until quit is asked.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kve::platform {

constexpr uint32_t kDeviceArrival = 0x8000;         // event code of an arrival
constexpr uint32_t kDeviceRemoveComplete = 0x8004;  // event code of a completed removal
constexpr uint32_t kDevTypeDeviceInterface = 5;     // device type of a device-interface event

struct DeviceChange {
    uint32_t eventCode = 0;
    uint32_t deviceType = 0;
    std::u16string path;
};

// Raw input as the window receives it (keyboard, mouse or a HID collection's reports).
struct RawInput {
    enum class Kind : uint32_t { Mouse = 0, Keyboard = 1, Hid = 2 };
    Kind kind = Kind::Hid;
    // Source device.
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    // Keyboard.
    uint16_t makeCode = 0;
    uint16_t keyFlags = 0;
    uint16_t reserved = 0;
    uint16_t vKey = 0;
    uint32_t message = 0;
    uint32_t extraInformation = 0;
    // Mouse.
    uint16_t mouseFlags = 0;
    uint32_t buttons = 0;
    uint16_t buttonFlags = 0;
    uint16_t buttonData = 0;
    uint32_t rawButtons = 0;
    int32_t lastX = 0;
    int32_t lastY = 0;
    // HID collection: reportSize * reportCount bytes, report id first.
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    std::vector<uint8_t> reports;
};

// Flags of a raw input registration entry, as the system defines them.
constexpr uint32_t kRawInputRemove = 0x001;     // withdraws the collection (target must be 0)
constexpr uint32_t kRawInputNoLegacy = 0x030;   // no legacy keyboard or mouse messages
constexpr uint32_t kRawInputSink = 0x100;       // also while another window has the focus

// Raw keyboard record flags.
constexpr uint16_t kKeyBreak = 0x1;  // key released
constexpr uint16_t kKeyE0 = 0x2;     // E0-prefixed make code
constexpr uint16_t kKeyE1 = 0x4;     // E1-prefixed make code

// Raw input registration entry.
struct RawInputDevice {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint32_t flags = 0;
    uintptr_t target = 0;  // the hidden window
    bool operator==(const RawInputDevice&) const = default;
};

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void OnDeviceChange(const DeviceChange& change) = 0;
    virtual void OnRawInput(const RawInput& input) { (void)input; }
};

// Each setup step can fail; the caller undoes the earlier steps in reverse order.
class MessageLoop {
public:
    virtual ~MessageLoop() = default;

    [[nodiscard]] virtual bool RegisterWindowClass(MessageSink* sink) = 0;
    virtual void UnregisterWindowClass() = 0;
    [[nodiscard]] virtual bool CreateHiddenWindow() = 0;
    virtual void DestroyHiddenWindow() = 0;
    [[nodiscard]] virtual bool RegisterDeviceNotifications() = 0;
    virtual void UnregisterDeviceNotifications() = 0;

    // The window's identity as raw input registrations name it; 0 while there is no window.
    virtual uintptr_t Window() const = 0;

    // Delivers messages to the sink on the calling thread until Quit(). Returns at once when Quit()
    // came first.
    virtual void Run() = 0;
    // Asks Run() to return. Any thread, any time, also before Run() started; it is not forgotten.
    virtual void Quit() = 0;

    // Hands the entries to the system's raw input registration, in order: each entry registers
    // its collection for its target, or withdraws it (kRawInputRemove, target 0). False when the
    // system refused the call.
    [[nodiscard]] virtual bool RegisterRawInput(const std::vector<RawInputDevice>& devices) = 0;
};

std::unique_ptr<MessageLoop> CreateMessageLoop();

}  // namespace kve::platform
