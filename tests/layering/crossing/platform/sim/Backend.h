// A backend that reaches into the core: the layering check must name this include.
#include "devicelib/DeviceLib.h"
