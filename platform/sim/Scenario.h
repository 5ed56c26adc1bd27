#pragma once
// Ready-made bench set-ups.
#include <memory>
#include <vector>

#include "VirtualHid.h"
#include "devices/Cx20805Headset.h"
#include "devices/EngineController.h"
#include "devices/SfsImage.h"
#include "devices/VirtualEngineDriver.h"

namespace kve::sim {

// The default scenario's game controller: system version 0x44 (old), current radio version, both
// product ids 0x1414, switched to update mode on the same interface.
EngineController::Config DefaultControllerConfig();

// The default scenario's headset firmware: the old one (version 0x00030100) that its memory holds,
// and the current one (0x00030200) that a host flashes. Both are two-partition images of the same
// layout; with `whole` clear (as returned) the image is the file a host flashes.
SfsImageSpec HeadsetFirmwareSpec(bool current);
// The default scenario's headset: a CX20805 chip with a 4 MiB memory holding the old firmware.
Cx20805Headset::Config DefaultHeadsetConfig();

// Identities of the default scenario's interfaces.
HidIdentity ControllerIdentity();       // game controller, command interface (0xFFC0 / 1)
HidIdentity HeadsetIdentity();          // headset chip's command interface
HidIdentity MouseIdentity();            // mouse, vendor collection
HidIdentity ForeignKeyboardIdentity();  // another maker's keyboard (not listed at start)

// The default scenario's engine driver (one per process).
std::shared_ptr<VirtualEngineDriver> DefaultEngineDriver();

// Plugs the default scenario: a controller and a headset with old firmware, and a mouse whose
// profiles are served by the stand-in z5api library (installed as the bench's module), with the
// engine driver present. Returns the interfaces in the order they were plugged.
std::vector<std::shared_ptr<VirtualHid>> PlugDefaultScenario();

}  // namespace kve::sim
