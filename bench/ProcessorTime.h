#pragma once
// Processor time of the whole process per benchmark iteration: ratios of two figures taken this way
// stay meaningful on a machine that other work keeps busy.
#include <benchmark/benchmark.h>

#include <ctime>

namespace kvebench {

// Nanoseconds of processor time per iteration since `start` (a std::clock() value).
inline double NsPerIteration(const benchmark::State& state, std::clock_t start) {
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    return seconds * 1e9 / static_cast<double>(state.iterations());
}

}  // namespace kvebench
