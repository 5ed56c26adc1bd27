// Engine commands on the bench's virtual engine driver, each figure against what bounds it:
// - one command (SETACTIVECPI) through DeviceLib_Write against the driver call alone (open, one
//   control request, close), timed alternately in one run: x_driver_cpu (and x_driver_wall, which a
//   loaded machine inflates) and what the library adds per command (goal: under 20 us), with
//   standard output on the null device and on a file;
// - from the driver's signal to the host's engine-command callback, on the real clock, against a
//   bare wake-up timed the same way in the same run (a thread waiting on a platform event, woken by
//   Set): x_bare_wake (and the 1 ms goal);
// - the CPU of the process while the binding listener waits (goal: under 0.1 % of a core).
#include <benchmark/benchmark.h>
#include <kvedevice/DeviceLib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "FirstDevice.h"
#include "Median.h"
#include "OutputToFile.h"
#include "QuietMain.h"
#include "platform/EngineControlCodes.h"
#include "platform/EngineDriver.h"
#include "platform/Event.h"
#include "platform/sim/Bench.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/devices/VirtualEngineDriver.h"

namespace {

using Clock = std::chrono::steady_clock;
using kvebench::Median;
using kve::sim::Bench;
using kve::sim::VirtualEngineDriver;

struct Stage {
    std::shared_ptr<VirtualEngineDriver> driver;
    uint32_t handle = 0;
};

std::atomic<int64_t> g_calledAt{0};  // steady clock, ns

void OnCommand(DeviceInfo*, void*) {
    g_calledAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
}

// The maker's mouse and the engine driver on the bench, known to the library.
Stage& TheStage() {
    static Stage stage = [] {
        Stage s;
        s.driver = VirtualEngineDriver::Create();
        s.driver->Install();
        Bench::Instance().Plug(std::make_shared<kve::sim::VirtualHid>(kve::sim::MouseIdentity()));
        DeviceLib_Initialize();
        DeviceLib_SetCallback(DLCB_KVECOMMAND, OnCommand);
        s.handle = kvebench::FirstDeviceHandle();
        return s;
    }();
    return stage;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of the calling thread: on a shared machine the wall clock also counts the time the
// thread waits for a core. Everything a write does runs on the calling thread.
double ThreadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

void EngineCommandAgainstDriverCall(benchmark::State& state) {
    Stage& stage = TheStage();
    uint8_t chunk[12] = {DLTID_SETACTIVECPI, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0};
    // What the client sends for it: product id, vendor id, 1, 1, index.
    const uint32_t record[5] = {0x1369, 0x1038, 1, 1, 2};
    Clock::duration library{}, driver{};
    double libraryCpu = 0, driverCpu = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const double c0 = ThreadCpuUs();
        if (DeviceLib_Write(stage.handle, DLLIB_KVE, chunk, sizeof chunk) != 0)
            state.SkipWithError("write failed");
        const auto t1 = Clock::now();
        const double c1 = ThreadCpuUs();
        uint32_t returned = 0;
        auto device = kve::platform::OpenEngineDriver();
        if (!device || !device->Control(kve::platform::kSetActiveCpi, record, sizeof record, nullptr, 0, returned))
            state.SkipWithError("driver call failed");
        device.reset();
        const auto t2 = Clock::now();
        const double c2 = ThreadCpuUs();
        library += t1 - t0;
        driver += t2 - t1;
        libraryCpu += c1 - c0;
        driverCpu += c2 - c1;
        if (++n % 4096 == 0) stage.driver->ClearRequests();
    }
    const double count = static_cast<double>(n);
    const double writeUs = Seconds(library) * 1e6 / count;
    const double driverUs = Seconds(driver) * 1e6 / count;
    const double addedCpuUs = (libraryCpu - driverCpu) / count;
    state.counters["write_wall_us"] = writeUs;
    state.counters["driver_wall_us"] = driverUs;
    state.counters["write_cpu_us"] = libraryCpu / count;
    state.counters["driver_cpu_us"] = driverCpu / count;
    state.counters["added_cpu_us"] = addedCpuUs;
    state.counters["x_driver_cpu"] = libraryCpu / driverCpu;
    state.counters["x_driver_wall"] = writeUs / driverUs;
    state.counters["added_cpu_vs_20us_goal"] = addedCpuUs / 20.0;
}

// Standard output on the null device (main): nobody can read the command's lines.
void BM_EngineCommandAgainstDriverCall(benchmark::State& state) { EngineCommandAgainstDriverCall(state); }
BENCHMARK(BM_EngineCommandAgainstDriverCall);

// Standard output on a file, as a host that keeps the lines has it: the chunk's lines are written
// and flushed. A fixed count keeps the file small.
void BM_EngineCommandToFileAgainstDriverCall(benchmark::State& state) {
    kvebench::OutputToFile output;
    EngineCommandAgainstDriverCall(state);
}
BENCHMARK(BM_EngineCommandToFileAgainstDriverCall)->Iterations(50000);

// What bounds the signal-to-callback path: a thread waiting on a platform event, woken by Set; the
// median of 200 wake-ups in microseconds.
double MedianBareWakeUs() {
    auto event = kve::platform::CreateAutoResetEvent();
    if (!event) return 0;
    std::atomic<int64_t> wokeAt{0};
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        while (event->Wait(kve::platform::Event::kInfinite) == kve::platform::EventWait::Signalled &&
               !stop)
            wokeAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    });
    std::vector<double> latencies;
    for (int i = 0; i < 200; ++i) {
        wokeAt = 0;
        const auto set = Clock::now();
        event->Set();
        int64_t at = 0;
        while ((at = wokeAt.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
        latencies.push_back(static_cast<double>(at - set.time_since_epoch().count()) / 1e3);
    }
    stop = true;
    event->Set();
    waiter.join();
    return Median(latencies);
}

// From Fire (the driver signals the registered event) to the host's callback on the listener
// thread; the median of 200 firings on the real clock, against a bare wake-up and the 1 ms goal.
void BM_SignalToCallback(benchmark::State& state) {
    Stage& stage = TheStage();
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < 200; ++i) {
            g_calledAt = 0;
            const auto fired = Clock::now();
            stage.driver->Fire({static_cast<uint32_t>(i)});
            int64_t at = 0;
            while ((at = g_calledAt.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
            latencies.push_back(static_cast<double>(at - fired.time_since_epoch().count()) / 1e3);
            stage.driver->ClearRequests();
        }
        state.SetIterationTime(Median(latencies) / 1e6);
    }
    std::sort(latencies.begin(), latencies.end());
    const double median = Median(latencies);
    const double bare = MedianBareWakeUs();
    state.counters["median_us"] = median;
    state.counters["p90_us"] = latencies[latencies.size() * 9 / 10];
    state.counters["max_us"] = latencies.back();
    state.counters["bare_wake_median_us"] = bare;
    state.counters["x_bare_wake"] = bare > 0 ? median / bare : 0;
    state.counters["median_vs_1ms_goal"] = median / 1000.0;
}
BENCHMARK(BM_SignalToCallback)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// CPU the whole process takes per second of wall time while the listener (and the HID message
// thread) wait: an upper bound for the listener's own, against 0.1 % of a core (1000 us/s).
void BM_IdleListenerCpu(benchmark::State& state) {
    TheStage();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto _ : state) {
        const double cpu = CpuSeconds();
        const auto wall = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double seconds = Seconds(Clock::now() - wall);
        const double usPerSecond = (CpuSeconds() - cpu) * 1e6 / seconds;
        state.counters["cpu_us_per_s"] = usPerSecond;
        state.counters["cpu_vs_0.1pct_goal"] = usPerSecond / 1000.0;
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_IdleListenerCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kvebench::RunWithDiagnosticsSilenced(argc, argv); }
