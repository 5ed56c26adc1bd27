#pragma once
// The bench's mouse of the family that is served through its own device library, z5api: the
// stand-in z5api library installed as the bench's module "z5api" over a virtual mouse. The mouse's
// HID interface is plugged like any other (the default scenario's is MouseIdentity()); profile
// operations never touch it, they go through the module.
#include <memory>
#include <set>
#include <string>

#include "z5api/VirtualMouse.h"

namespace kve::sim {

// Makes `mouse` (a new one when null) the stand-in's mouse and installs the module; a load of the
// module then finds every export except those named in `missingExports`. Returns the mouse.
std::shared_ptr<z5api::VirtualMouse> InstallZ5Mouse(std::shared_ptr<z5api::VirtualMouse> mouse = nullptr,
                                                    std::set<std::string> missingExports = {});

}  // namespace kve::sim
