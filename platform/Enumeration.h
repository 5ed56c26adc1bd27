#pragma once
// Discovery of the HID interfaces present on the system.
#include <string>
#include <vector>

namespace kve::platform {

// Paths of every HID interface present now, in the system's order (no filter).
std::vector<std::u16string> EnumerateHidPaths();

// The form in which paths are compared: upper case where the system's paths are case-insensitive
// (Windows and the bench), unchanged where they are not (Linux).
void CanonicalizePath(std::u16string& path);

}  // namespace kve::platform
