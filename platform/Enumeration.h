#pragma once
// Discovery of the HID interfaces present on the system.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/HidFile.h"

namespace kve::platform {

// Paths of every HID interface present now, in the system's order (no filter).
std::vector<std::u16string> EnumerateHidPaths();

// A HID interface as the system lists it. Where the system tells what opening the interface would
// (that it can be opened, its attributes, capabilities and product string) without opening it,
// `described` is set and the rest holds those answers; otherwise only the path is known.
struct HidInterface {
    std::u16string path;
    bool described = false;
    HidAttributes attributes;
    HidCaps caps;
    std::u16string product;  // empty when the interface has no product string
};

// The HID interfaces present now that may be of the vendor's devices, in the system's order, with
// what the system tells of each without opening it. Those that the system tells are of another
// vendor's devices are left out; undescribed ones may be of any vendor.
std::vector<HidInterface> EnumerateHidInterfaces(uint16_t vendorId);

// The interfaces of paths of which nothing more is known, for systems that tell nothing more.
inline std::vector<HidInterface> UndescribedInterfaces(std::vector<std::u16string> paths) {
    std::vector<HidInterface> interfaces(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) interfaces[i].path = std::move(paths[i]);
    return interfaces;
}

// The form in which paths are compared: upper case where the system's paths are case-insensitive
// (Windows and the bench), unchanged where they are not (Linux).
void CanonicalizePath(std::u16string& path);

}  // namespace kve::platform
