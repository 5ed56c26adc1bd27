// The mouse family: one profile read through DeviceLib_Read (chunk walk, diagnostics, device lookup,
// Z5Lib's open-read-close under its lock) against the stand-in library's three calls alone, and the
// cost of a mouse chunk while the library is missing against one failed search for it by the
// system's loader (the cost a chunk would pay if every chunk looked again).
//
// Counters: x_standin (profile read through the library / the stand-in's calls alone; with
// standard output on the null device and on a file),
// x_failed_search (chunk without the library / one failed dlopen of libz5api.so).
#include "FirstDevice.h"
#include "OutputToFile.h"
#include "ProcessorTime.h"
#include "QuietMain.h"
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <kvedevice/DeviceLib.h>

#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "devicelib/mouse/Z5Lib.h"
#include "platform/sim/Bench.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/VirtualHid.h"
#include "platform/sim/devices/Z5Mouse.h"

namespace {

using kve::sim::Bench;

double g_standInNs = 0;
double g_failedSearchNs = 0;

using kvebench::NsPerIteration;

uint32_t MouseHandle() {
    static const uint32_t handle = [] {
        Bench::Instance().Plug(std::make_shared<kve::sim::VirtualHid>(kve::sim::MouseIdentity()));
        DeviceLib_Initialize();
        return kvebench::FirstDeviceHandle();
    }();
    return handle;
}

std::vector<uint8_t> ProfileReadChunk() {
    std::vector<uint8_t> stream(DEVICECHUNK_HEADER_SIZE + 68, 0);
    const uint32_t type = DLTID_Z5PROFILET;
    const uint32_t length = 1 + sizeof(PROFILE_T);
    std::memcpy(stream.data(), &type, 4);
    std::memcpy(stream.data() + 4, &length, 4);
    stream[DEVICECHUNK_HEADER_SIZE + 1] = 2;
    return stream;
}

// What a chunk would cost if it searched again: the system loader failing to find the library.
void FailedSearchBySystemLoader(benchmark::State& state) {
    const std::clock_t start = std::clock();
    for (auto _ : state) {
        void* handle = dlopen("libz5api.so", RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            dlclose(handle);
            state.SkipWithError("a libz5api.so is on the search path");
        }
    }
    g_failedSearchNs = NsPerIteration(state, start);
}
BENCHMARK(FailedSearchBySystemLoader);

// Runs before the library is installed: each chunk finds it missing.
void MouseChunkWithoutLibrary(benchmark::State& state) {
    const uint32_t handle = MouseHandle();
    std::vector<uint8_t> stream = ProfileReadChunk();
    const std::clock_t start = std::clock();
    for (auto _ : state) {
        if (DeviceLib_Read(handle, DLLIB_Z5, stream.data(), static_cast<uint32_t>(stream.size())) != DL_STATUS_NO_Z5)
            state.SkipWithError("the library was found");
    }
    const double perChunk = NsPerIteration(state, start);
    if (g_failedSearchNs > 0) state.counters["x_failed_search"] = perChunk / g_failedSearchNs;
}
BENCHMARK(MouseChunkWithoutLibrary);

// The device call alone: the stand-in's Open_device, Read_profile, Close_device.
void StandInProfileRead(benchmark::State& state) {
    kve::sim::InstallZ5Mouse();
    PROFILE_T record;
    const std::clock_t start = std::clock();
    for (auto _ : state) {
        const uint32_t device = Open_device(kve::sim::MouseIdentity().productId);
        if (device == 0 || !Read_profile(device, 2, &record)) state.SkipWithError("read failed");
        Close_device(device);
        benchmark::DoNotOptimize(record);
    }
    g_standInNs = NsPerIteration(state, start);
}
BENCHMARK(StandInProfileRead);

void ProfileReadsThroughDeviceLib(benchmark::State& state) {
    const uint32_t handle = MouseHandle();
    kve::sim::InstallZ5Mouse();
    DeviceLib_Initialize();  // finds the library now
    std::vector<uint8_t> stream = ProfileReadChunk();
    const std::clock_t start = std::clock();
    for (auto _ : state) {
        stream[DEVICECHUNK_HEADER_SIZE + 1] = 2;
        if (DeviceLib_Read(handle, DLLIB_Z5, stream.data(), static_cast<uint32_t>(stream.size())) != 0)
            state.SkipWithError("read failed");
    }
    const double perRead = NsPerIteration(state, start);
    if (g_standInNs > 0) state.counters["x_standin"] = perRead / g_standInNs;
}

// Standard output on the null device (main): nobody can read the chunk's lines.
void ProfileReadThroughDeviceLib(benchmark::State& state) { ProfileReadsThroughDeviceLib(state); }
BENCHMARK(ProfileReadThroughDeviceLib);

// Standard output on a file: the chunk's lines are written and flushed. A fixed count keeps the
// file small.
void ProfileReadThroughDeviceLibToFile(benchmark::State& state) {
    kvebench::OutputToFile output;
    ProfileReadsThroughDeviceLib(state);
}
BENCHMARK(ProfileReadThroughDeviceLibToFile)->Iterations(50000);

}  // namespace

int main(int argc, char** argv) { return kvebench::RunWithDiagnosticsSilenced(argc, argv); }
