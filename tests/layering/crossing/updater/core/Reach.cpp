// The updater's portable core reaching into the library and the stand-in, with a macOS header.
#include <kvedevice/DeviceLib.h>
#include "devicelib/DeviceLib.h"
#include "z5api/Z5Api.h"
#include <CoreFoundation/CoreFoundation.h>
