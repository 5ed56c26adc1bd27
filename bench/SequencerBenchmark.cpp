// The sequencer: the cost of one step over ten sequences, the CPU its step thread takes while
// nothing runs, and the real step period with ten running sequences (median and spread).
//
// The library's diagnostics go to standard output; the results go to standard error, so run it as
//   bench_sequencer > /dev/null
#include "FirstDevice.h"
#include <benchmark/benchmark.h>
#include <kvedevice/DeviceLib.h>
#include <kvedevice/Sequencer.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicelib/sequencer/Sequencer.h"
#include "platform/sim/Bench.h"
#include "platform/sim/VirtualHid.h"

namespace {

using Clock = std::chrono::steady_clock;
using kve::sim::Bench;
using kve::sim::Report;

// An interface that notes when each output report arrives and which sequence sent it (byte 0).
class StampingHid : public kve::sim::VirtualHid {
public:
    using VirtualHid::VirtualHid;
    bool OnOutputReport(const Report& report) override {
        std::lock_guard<std::mutex> hold(lock);
        if (!report.empty() && report[0] == 0) firstSequence.push_back(Clock::now());
        return true;
    }
    // Arrival times of the first sequence's reports from index `from` on, once there are `n`.
    std::vector<Clock::time_point> WaitForStamps(size_t from, size_t n) {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock);
                if (firstSequence.size() >= from + n)
                    return {firstSequence.begin() + static_cast<std::ptrdiff_t>(from),
                            firstSequence.begin() + static_cast<std::ptrdiff_t>(from + n)};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    size_t Stamps() {
        std::lock_guard<std::mutex> hold(lock);
        return firstSequence.size();
    }

private:
    std::mutex lock;
    std::vector<Clock::time_point> firstSequence;
};

struct Setup {
    std::shared_ptr<StampingHid> device;
    uint32_t handle = 0;
    std::vector<uint32_t> ids;
};

// One interface with 4-byte output reports and ten endless sequences to it, each step one report.
Setup& Shared() {
    static Setup setup = [] {
        Setup s;
        const kve::sim::HidIdentity id = kve::sim::MakeIdentity(0x1038, 0x1500, 1, 1, 0xFFC0, 4, 4, 4);
        s.device = std::make_shared<StampingHid>(id);
        Bench::Instance().Plug(s.device);
        DeviceLib_Initialize();
        s.handle = kvebench::FirstDeviceHandle();
        for (uint8_t i = 0; i < SEQUENCER_MAX_SEQUENCES; ++i) {
            const uint8_t templ[12] = {DLTID_HIDIO, 0, 0, 0, 4, 0, 0, 0, i, 0x11, 0x22, 0x33};
            const std::string name = "seq" + std::to_string(i);
            s.ids.push_back(Sequencer_NewSequence(name.c_str(), s.handle, DLLIB_HID, 255, templ,
                                                  sizeof templ, nullptr, 0, nullptr, 0));
        }
        return s;
    }();
    return setup;
}

void StopAll() { Sequencer_StopDevice(Shared().handle); }

void StartAll() {
    for (uint32_t id : Shared().ids) Sequencer_StartSequence(id);
}

// One step of ten running sequences, called directly (no step thread yet): what each step adds to
// the 100 ms pause.
void BM_StepOfTenSequences(benchmark::State& state) {
    Shared();
    for (auto _ : state) Sequencer::Instance()->Step();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * SEQUENCER_MAX_SEQUENCES);
}
BENCHMARK(BM_StepOfTenSequences);

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// CPU the process takes per second of wall time while it waits, before the step thread exists
// (baseline: the HID message thread and the benchmark's own sleep) and with the step thread idle:
// the sequences exist but are stopped.
double IdleCpuMicrosPerSecond(double& wallSeconds) {
    const double cpu = CpuSeconds();
    const auto wall = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    wallSeconds = std::chrono::duration<double>(Clock::now() - wall).count();
    return (CpuSeconds() - cpu) * 1e6 / wallSeconds;
}

void BM_IdleStepThreadCpu(benchmark::State& state) {
    StopAll();
    for (auto _ : state) {
        double seconds = 0;
        state.counters["baseline_cpu_us_per_s"] = IdleCpuMicrosPerSecond(seconds);
        Sequencer_Initialize(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the thread is waiting
        state.counters["cpu_us_per_s"] = IdleCpuMicrosPerSecond(seconds);
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_IdleStepThreadCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The real period of the step thread with ten running sequences, from the arrival times of the
// first sequence's reports over 50 steps: median, 10th and 90th percentile, extremes.
void BM_StepPeriodTenSequences(benchmark::State& state) {
    Setup& setup = Shared();
    Sequencer_Initialize(nullptr);
    StartAll();
    constexpr size_t kPeriods = 50;
    for (auto _ : state) {
        const double cpu = CpuSeconds();
        const auto stamps = setup.device->WaitForStamps(setup.device->Stamps() + 1, kPeriods + 1);
        std::vector<double> periods;
        for (size_t i = 1; i < stamps.size(); ++i)
            periods.push_back(
                std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
        const double wall = std::chrono::duration<double>(stamps.back() - stamps.front()).count();
        state.SetIterationTime(wall / kPeriods);
        std::sort(periods.begin(), periods.end());
        auto at = [&](double q) { return periods[static_cast<size_t>(q * (periods.size() - 1))]; };
        state.counters["median_ms"] = at(0.5);
        state.counters["p10_ms"] = at(0.1);
        state.counters["p90_ms"] = at(0.9);
        state.counters["min_ms"] = periods.front();
        state.counters["max_ms"] = periods.back();
        state.counters["cpu_us_per_s"] = (CpuSeconds() - cpu) * 1e6 / wall;
    }
    StopAll();
}
BENCHMARK(BM_StepPeriodTenSequences)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
