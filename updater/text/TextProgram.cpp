/*
 * Runs the terminal front end as a whole program. It decides where the library's diagnostics go,
 * obtains a separate stream for the display, and records whether that stream is a terminal and how
 * many columns it has. It then runs TextFrontEnd on standard input. The exit hook flushes the
 * display and finishes diagnostics, then ends the process at once.
 */
#include "TextProgram.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/FileStream.h"
#include "platform/host/HostOutput.h"

namespace kve::updater {

int RunTextProgram(const Edition& edition, TextOptions options, DeviceLibraryCalls& library,
                   UpdaterClock& clock, TextFrontEnd::StateHook hook) {
    using platform::DiagnosticsTarget;
    // A log path takes precedence over verbose. With neither, diagnostics are discarded.
    const DiagnosticsTarget target = !options.logPath.empty() ? DiagnosticsTarget::File
                                     : options.verbose        ? DiagnosticsTarget::StandardError
                                                              : DiagnosticsTarget::Discard;
    std::string error;
    std::FILE* display = platform::SeparateProgramOutput(target, options.logPath, error);
    if (display == nullptr) {
        std::fprintf(stderr, "%s: %s\n", edition.programName.c_str(), error.c_str());
        return kExitUsage;
    }
    options.terminal = platform::IsTerminal(display);
    options.columns = platform::TerminalColumns(display);
    cli::FileOutputStream out(display);
    TextFrontEnd frontEnd(edition, options, library, clock, std::cin, out);
    frontEnd.SetStateHook(std::move(hook));
    frontEnd.SetExitHook([display](int status) {
        std::fflush(display);
        platform::FinishDiagnostics();
        // std::_Exit skips destructors and atexit handlers, so the display flush and
        // FinishDiagnostics must come before it.
        std::_Exit(status);
    });
    const int status = frontEnd.Run();
    std::fflush(display);
    return status;
}

}  // namespace kve::updater
