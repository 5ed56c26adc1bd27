#pragma once
// For the project's own tools, built with the library: why the calling thread's last firmware
// operation failed, in words ("reading the image file: open: No such file or directory (error 2)").
// Empty when that operation did not fail or gave no cause. The text stays valid until the thread's
// next firmware operation. Not part of the installed interface.
#include <kvedevice/DeviceLib.h>

namespace kve {

DEVICELIB_API const char* LastFailureCause();

}  // namespace kve
