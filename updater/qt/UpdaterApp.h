#pragma once
#include "core/DialogModel.h"
#include "core/Edition.h"

namespace kve::updater {

// Exit statuses of the dialog programs.
inline constexpr int kAppExitDone = 0;       // closed after completion, or with the controller current
inline constexpr int kAppExitError = 1;      // closed in the error state
inline constexpr int kAppExitUsage = 2;      // bad command line
inline constexpr int kAppExitNoDisplay = 3;  // no display to show the dialog on

// The status of a dialog closed in the given state.
int ClosedExitStatus(DialogPhase phase);

// Runs the updater's dialog program of the given build; returns the process's exit code.
int RunUpdaterApp(int argc, char** argv, const Edition& edition);

}  // namespace kve::updater
