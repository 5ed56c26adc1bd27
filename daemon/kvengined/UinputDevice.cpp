/*
 * Builds a virtual input device that mirrors a source node's keys and relative axes, adds the
 * wheel axes and the extra keys macros need, and writes events to it. It tracks which keys are
 * down so they can be released before the device is destroyed. Create is the only way to get one
 * and returns null on any failure.
 */
#include "UinputDevice.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kve::engined {

std::unique_ptr<UinputDevice> UinputDevice::Create(libevdev* source,
                                                   const std::set<uint16_t>& extraKeys) {
    // Non-blocking, so a write to a full queue fails at once instead of stalling the daemon's
    // loop.
    const int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::set<uint16_t> keys = extraKeys;
    for (unsigned code = 0; code <= KEY_MAX; ++code)
        if (libevdev_has_event_code(source, EV_KEY, code)) keys.insert(static_cast<uint16_t>(code));
    // Each `ok && ioctl(...)` short-circuits: after the first failure no further ioctl is issued
    // and the device is never created.
    bool ok = ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0;
    if (!keys.empty()) ok = ok && ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0;
    for (uint16_t key : keys) ok = ok && ioctl(fd, UI_SET_KEYBIT, key) == 0;
    // Relative axes as the node has them, and the wheel in both resolutions, which macros may turn.
    ok = ok && ioctl(fd, UI_SET_EVBIT, EV_REL) == 0;
    for (unsigned code = 0; code <= REL_MAX; ++code) {
        const bool has = libevdev_has_event_code(source, EV_REL, code) || code == REL_WHEEL ||
                         code == REL_WHEEL_HI_RES;
        if (has) ok = ok && ioctl(fd, UI_SET_RELBIT, code) == 0;
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = static_cast<uint16_t>(libevdev_get_id_vendor(source));
    setup.id.product = static_cast<uint16_t>(libevdev_get_id_product(source));
    setup.id.version = static_cast<uint16_t>(libevdev_get_id_version(source));
    const char* name = libevdev_get_name(source);
    std::snprintf(setup.name, sizeof setup.name, "%s (kvengined)",
                  name != nullptr ? name : "input");
    // snprintf cuts the name to fit the fixed name buffer; the setup has to be given before the
    // device is created.
    ok = ok && ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
    if (!ok) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<UinputDevice>(new UinputDevice(fd, std::move(keys)));
}

UinputDevice::~UinputDevice() {
    // The releases go out while the device still exists; after UI_DEV_DESTROY there is nothing to
    // send them to.
    ReleaseHeld();
    ioctl(fd, UI_DEV_DESTROY);
    close(fd);
}

void UinputDevice::Emit(uint16_t type, uint16_t code, int32_t value) {
    if (type == EV_KEY) {
        // Only press (1) and release (0) change `held`; an autorepeat value of 2 leaves it as it
        // is.
        if (value == 0)
            held.erase(code);
        else if (value == 1)
            held.insert(code);
    }
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    for (;;) {
        const ssize_t n = write(fd, &event, sizeof event);
        // Retried only when a signal interrupted the write; EAGAIN or any other error simply
        // returns.
        if (n < 0 && errno == EINTR) continue;
        return;  // a full queue drops the event, as the kernel does for a slow reader
    }
}

void UinputDevice::ReleaseHeld() {
    if (held.empty()) return;
    // Iterates over a copy because each release passes through Emit, which erases from `held` and
    // would invalidate the loop's iterator.
    const std::set<uint16_t> pressed = held;
    for (uint16_t code : pressed) Emit(EV_KEY, code, 0);
    Emit(EV_SYN, SYN_REPORT, 0);
}

}  // namespace kve::engined
