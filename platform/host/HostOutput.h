#pragma once
// What host programs (kvectl, the terminal updater) need of the system around their output.
//
// The device library writes its diagnostics to the process's standard output. A program whose own
// output is data (a listing, a progress display) keeps standard output for that data and sends the
// library's lines elsewhere: SeparateProgramOutput gives the program a stream on the original
// standard output and points the process's standard output, which the library writes to, at
// standard error, a log file or nowhere.
#include <cstdio>
#include <string>

namespace kve::platform {

enum class DiagnosticsTarget {
    Discard,        // the library's lines are dropped
    StandardError,  // shown with the program's messages
    File,           // appended to a log file
};

// Returns the program's stream on the original standard output, or null with `error` set when the
// separation could not be made (standard output is then left as it was). Call once, at start,
// before anything is written.
std::FILE* SeparateProgramOutput(DiagnosticsTarget target, const std::string& logPath,
                                 std::string& error);

// A log file is written by a thread that copies what the library writes: a log that cannot be
// written is told once on standard error (the library's writes go on), and at exit everything
// written is copied before the process ends. A program that ends without exit() (std::_Exit) calls
// this first; standard output is the null device afterwards.
void FinishDiagnostics();

// Whether the stream is a terminal, and the terminal's width in columns (0 when unknown or when
// the stream is not a terminal).
bool IsTerminal(std::FILE* stream);
unsigned TerminalColumns(std::FILE* stream);

}  // namespace kve::platform
