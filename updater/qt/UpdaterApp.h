#pragma once
#include "core/Edition.h"

namespace kve::updater {

// Runs the updater's dialog program of the given build; returns the process's exit code.
int RunUpdaterApp(int argc, char** argv, const Edition& edition);

}  // namespace kve::updater
