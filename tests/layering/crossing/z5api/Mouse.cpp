// The stand-in reaching into the library, with a macOS header.
#include "devicelib/mouse/Z5Lib.h"
#include <mach/mach_time.h>
