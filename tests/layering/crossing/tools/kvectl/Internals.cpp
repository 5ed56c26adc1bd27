// A tool that reaches into the core and a backend, with an OS header of its own; the public header,
// the host support and the bench are its to use.
#include <kvedevice/DeviceLib.h>
#include "devicelib/hid/HIDLib.h"
#include "platform/host/HostOutput.h"
#include "platform/linux/HidrawFile.h"
#include "platform/sim/Bench.h"
#include <termios.h>
