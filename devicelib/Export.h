#pragma once
// Marks the classes the library exports to hosts that link against them. Everything else is hidden.
// The same mark as the exported C functions carry: one definition, in the public header.
#include <kvedevice/DeviceLib.h>

#define KVE_EXPORT DEVICELIB_API
