#pragma once
// The maker's evdev nodes (input devices of USB vendor 0x1038) and how their events are read:
// shared by the library's raw input and the user's engine daemon, which both touch no other input
// device.
#include <functional>
#include <string>
#include <vector>

#include "EvdevTranslation.h"

struct udev_device;
struct libevdev;

namespace kve::platform::evdev {

constexpr int kMakerVendorId = 0x1038;

// A udev record of an evdev node (sysname event*, with a device node).
bool IsEventNode(udev_device* node);
// The maker's evdev node or not, from its udev record (the input device's vendor id).
bool MakersInputNode(udev_device* node);
// The device nodes of the maker's evdev nodes present now.
std::vector<std::string> MakersEventNodes();
// Opens a node read-only and non-blocking; null unless the node itself names the maker's vendor
// id (its udev record may be stale). `fd` receives the descriptor the handle reads.
libevdev* OpenMakersNode(const std::string& devnode, int& fd);
// Reads every event queued on the node; when events were lost, the changes of state since follow
// (as libevdev replays them). False when the device has left.
bool DrainEvents(libevdev* device, const std::function<void(const Event&)>& take);

}  // namespace kve::platform::evdev
