#pragma once
// The system headers of the Windows backend, in the order they need: windows.h first, then the
// device headers. The HID headers declare C functions without C linkage of their own.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>
#include <winioctl.h>
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
// setupapi.h defines this as a macro, which breaks code that uses the name for its own purposes.
#undef LogSeverity
