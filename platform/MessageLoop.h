#pragma once
// The HID layer's message thread: a loop that receives the system's news of HID interfaces
// (arrivals and removals) and raw input, and delivers it to a sink on the loop's thread until quit
// is asked. Each backend receives the news its own way (a hidden window on Windows, a udev monitor
// and input readers on Linux, queues on the bench) and hands it over in the terms below.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kve::platform {

// News of the system's devices. Only arrivals and removals of HID interfaces are acted on; a
// backend may pass on other news as Other (a change of another kind of device, or of another kind
// than an arrival or a removal), which is ignored.
struct DeviceChange {
    enum class Kind : uint8_t { Other, Arrival, Removal };
    Kind kind = Kind::Other;
    std::u16string path;  // the interface's path as Enumeration.h gives it; empty for Other
};

// Raw input as the loop receives it (keyboard, mouse or a HID collection's reports). Its fields are
// the library's record of input, which the diagnostics show as they are: every backend fills them
// with the same values.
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

// Flags of a raw input registration entry.
constexpr uint32_t kRawInputRemove = 0x1;    // withdraws the collection (target must be 0)
constexpr uint32_t kRawInputNoLegacy = 0x2;  // the system's own keyboard and mouse messages stop
constexpr uint32_t kRawInputSink = 0x4;      // also while another program has the focus

// Raw keyboard record flags (keyFlags, shown as they are in the diagnostics).
constexpr uint16_t kKeyBreak = 0x1;  // key released
constexpr uint16_t kKeyE0 = 0x2;     // E0-prefixed make code
constexpr uint16_t kKeyE1 = 0x4;     // E1-prefixed make code

// Raw input registration entry.
struct RawInputDevice {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint32_t flags = 0;
    uintptr_t target = 0;  // the loop that receives it (MessageLoop::Target())
    bool operator==(const RawInputDevice&) const = default;
};

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void OnDeviceChange(const DeviceChange& change) = 0;
    virtual void OnRawInput(const RawInput& input) { (void)input; }
};

// Set up in three steps on the loop's thread, each of which can fail; the caller undoes the earlier
// steps in reverse order (and all three, in reverse order, after Run()).
class MessageLoop {
public:
    virtual ~MessageLoop() = default;

    // Names the sink that the news goes to (on Windows: registers the window class).
    [[nodiscard]] virtual bool Attach(MessageSink* sink) = 0;
    virtual void Detach() = 0;
    // Makes the receiver that the system delivers news to (on Windows: the hidden window).
    [[nodiscard]] virtual bool Open() = 0;
    virtual void Close() = 0;
    // Asks the system for arrivals and removals of HID interfaces.
    [[nodiscard]] virtual bool WatchDevices() = 0;
    virtual void UnwatchDevices() = 0;

    // The receiver's identity as raw input registrations name it; 0 while it is not open.
    virtual uintptr_t Target() const = 0;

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
