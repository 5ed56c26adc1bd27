#pragma once
// The terminal updater as a program: its display on standard output (the progress bar redrawn in
// place on a terminal, texts wrapped to its width), the library's diagnostics off it (dropped,
// on standard error or in a log file, as the options say), answers read from standard input.
#include "core/DeviceLibraryCalls.h"
#include "core/Edition.h"
#include "core/UpdaterClock.h"
#include "text/TextFrontEnd.h"

namespace kve::updater {

// Returns the program's exit status.
int RunTextProgram(const Edition& edition, TextOptions options, DeviceLibraryCalls& library,
                   UpdaterClock& clock, TextFrontEnd::StateHook hook = nullptr);

}  // namespace kve::updater
