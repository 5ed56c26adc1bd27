#pragma once
// main() of a benchmark whose library writes diagnostics to standard output: standard output is
// sent to /dev/null, so the benchmark measures the formatting and writing of the lines, not a
// terminal, and the results go to the original output.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace kvebench {

// Runs the benchmarks with standard output sent to `diagnostics` (a file a host would keep, or
// /dev/null); the results go to the original output.
inline int RunWithDiagnosticsTo(const char* diagnostics, int argc, char** argv) {
    std::fflush(stdout);
    const int console = dup(STDOUT_FILENO);
    if (console < 0 || std::freopen(diagnostics, "w", stdout) == nullptr) return 1;
    std::ofstream results("/proc/self/fd/" + std::to_string(console));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::ConsoleReporter reporter(isatty(console) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                        : benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&results);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

inline int RunWithDiagnosticsSilenced(int argc, char** argv) {
    return RunWithDiagnosticsTo("/dev/null", argc, argv);
}

}  // namespace kvebench
