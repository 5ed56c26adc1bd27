/*
 * Finds the maker's evdev nodes through udev and reads their events with libevdev.
 * MakersEventNodes scans the input subsystem and keeps records that are event nodes whose parent
 * input device reports the vendor id. It returns their /dev paths, which OpenMakersNode opens and
 * checks against the device itself. DrainEvents then empties the node's queue into a callback,
 * following libevdev's resync after dropped events. UdevUnref lets unique_ptr release each udev
 * object type on every return path.
 */
#include "MakersEvdevNodes.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kve::platform::evdev {

namespace {

struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

}  // namespace

bool IsEventNode(udev_device* node) {
    const char* sysname = udev_device_get_sysname(node);
    // Any sysname starting with "event" (event3, for example) matches; records without a /dev node
    // are rejected.
    return sysname != nullptr && std::strncmp(sysname, "event", 5) == 0 &&
           udev_device_get_devnode(node) != nullptr;
}

bool MakersInputNode(udev_device* node) {
    // This walks up to the nearest ancestor in the input subsystem, the inputN device holding
    // id/vendor. libudev ties that parent to the child, so it is not unreffed here.
    udev_device* input = udev_device_get_parent_with_subsystem_devtype(node, "input", nullptr);
    const char* vendor =
        input != nullptr ? udev_device_get_sysattr_value(input, "id/vendor") : nullptr;
    // The attribute is hex text, so "1038" parses to 0x1038. Text that does not parse yields 0 and
    // does not match.
    return vendor != nullptr && std::strtoul(vendor, nullptr, 16) == kMakerVendorId;
}

std::vector<std::string> MakersEventNodes() {
    std::vector<std::string> devnodes;
    std::unique_ptr<udev, UdevUnref> context(udev_new());
    if (!context) return devnodes;
    std::unique_ptr<udev_enumerate, UdevUnref> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "input") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return devnodes;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        // A device that vanished after the scan gives a null record and is skipped.
        std::unique_ptr<udev_device, UdevUnref> node(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (node && IsEventNode(node.get()) && MakersInputNode(node.get()))
            devnodes.emplace_back(udev_device_get_devnode(node.get()));
    }
    return devnodes;
}

libevdev* OpenMakersNode(const std::string& devnode, int& fd) {
    // Non-blocking is what lets DrainEvents see -EAGAIN once the queue is empty.
    fd = open(devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    libevdev* device = nullptr;
    if (fd >= 0 && libevdev_new_from_fd(fd, &device) == 0 &&
        libevdev_get_id_vendor(device) == kMakerVendorId)
        return device;
    // On any failure both the handle and the descriptor are released and fd is reset to -1, so the
    // caller never holds a half-open node.
    if (device != nullptr) libevdev_free(device);
    if (fd >= 0) close(fd);
    fd = -1;
    return nullptr;
}

bool DrainEvents(libevdev* device, const std::function<void(const Event&)>& take) {
    unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
    for (;;) {
        input_event event{};
        const int rc = libevdev_next_event(device, flags, &event);
        if (rc == LIBEVDEV_READ_STATUS_SYNC) {
            // Events were lost: the changes of state since come next, in sync mode.
            flags = LIBEVDEV_READ_FLAG_SYNC;
        } else if (rc == -EAGAIN) {
            // -EAGAIN in normal mode means the queue is empty. In sync mode it means the replay
            // has ended, so reading returns to normal mode for events queued since.
            if (flags == LIBEVDEV_READ_FLAG_NORMAL) return true;
            flags = LIBEVDEV_READ_FLAG_NORMAL;
            continue;
        } else if (rc != LIBEVDEV_READ_STATUS_SUCCESS) {
            return false;  // the device left
        }
        // Events read in both modes reach the callback, including the one returned with the sync
        // status.
        take({event.type, event.code, event.value});
    }
}

}  // namespace kve::platform::evdev
