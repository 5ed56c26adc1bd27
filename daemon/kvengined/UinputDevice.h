#pragma once
// The device through which the daemon gives a held input device's events back to the system: a
// uinput device with the held node's name, ids and capabilities (keys, buttons, relative axes),
// plus the keys and buttons its macros play. It remembers which keys it holds pressed and releases
// them all before it goes, so nothing stays pressed when the daemon ends or lets the device go (if
// the daemon dies, the kernel destroys the device and releases them).
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "InputRouting.h"

struct libevdev;

namespace kve::engined {

class UinputDevice : public EventSink {
public:
    // Null when /dev/uinput cannot be opened or the device not created.
    static std::unique_ptr<UinputDevice> Create(libevdev* source,
                                                const std::set<uint16_t>& extraKeys);
    ~UinputDevice() override;
    UinputDevice(const UinputDevice&) = delete;
    UinputDevice& operator=(const UinputDevice&) = delete;

    void Emit(uint16_t type, uint16_t code, int32_t value) override;
    // The keys and buttons it was made with (to know when a macro needs more).
    const std::set<uint16_t>& Keys() const { return keys; }

private:
    UinputDevice(int fd_, std::set<uint16_t> keys_) : fd(fd_), keys(std::move(keys_)) {}
    void ReleaseHeld();

    int fd;
    std::set<uint16_t> keys;
    std::set<uint16_t> held;
};

}  // namespace kve::engined
