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

inline int RunWithDiagnosticsSilenced(int argc, char** argv) {
    std::fflush(stdout);
    const int console = dup(STDOUT_FILENO);
    if (console < 0 || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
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

}  // namespace kvebench
