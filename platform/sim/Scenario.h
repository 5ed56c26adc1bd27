#pragma once
// Ready-made bench set-ups.
#include <memory>
#include <vector>

#include "VirtualHid.h"
#include "devices/EngineController.h"

namespace kve::sim {

// The default scenario's game controller: system version 0x44 (old), current radio version, both
// product ids 0x1414, switched to update mode on the same interface.
EngineController::Config DefaultControllerConfig();

// Identities of the default scenario's interfaces.
HidIdentity ControllerIdentity();       // game controller, command interface (0xFFC0 / 1)
HidIdentity HeadsetIdentity();          // headset chip's command interface
HidIdentity MouseIdentity();            // mouse, vendor collection
HidIdentity ForeignKeyboardIdentity();  // another maker's keyboard (not listed at start)

// Plugs the default scenario: a controller with old firmware, a headset and a mouse whose profiles
// are served by the stand-in z5api library (installed as the bench's module). Returns the
// interfaces in the order they were plugged.
std::vector<std::shared_ptr<VirtualHid>> PlugDefaultScenario();

}  // namespace kve::sim
