// The core including the stand-in it loads, and a macOS header.
#include "z5api/Z5Api.h"
#include <IOKit/hid/IOHIDManager.h>
