// Cost of raw mouse movement on the HID layer's message thread, with the library's diagnostics
// going to a file as a host that keeps them would: each movement record is dumped (and standard
// output flushed) before it is found to carry no button transition. The bound is the report period
// of a 1000 Hz mouse, 1 ms: `core_at_1000Hz` is the share of one core that such a mouse costs.
// The dump line alone, with and without its flush, shows where the time goes.
#include <benchmark/benchmark.h>
#include <kvedevice/DeviceLib.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "QuietMain.h"
#include "devicelib/Diagnostics.h"
#include "platform/sim/Bench.h"
#include "platform/sim/devices/VirtualMouse.h"

namespace {

using kve::sim::Bench;

constexpr double kPeriodSeconds = 0.001;  // a 1000 Hz mouse
constexpr int kBatch = 1000;
constexpr const char* kMouseDump =
    "\nMouse: usFlags=%04X \t\n ulButtons=%04X \t\n usButtonFlags=%04X \t\n usButtonData=%04X \t\n "
    "ulRawButtons=%04X \t\n lLastX=%04X \t\n lLastY=%04X \t\n";
constexpr const char* kSignature =
    "static LRESULT HIDLib::WinProcCallback(HWND, UINT, WPARAM, LPARAM)";

std::atomic<bool> g_haveClock{false};
clockid_t g_messageThreadClock;

// Learns the message thread's CPU clock from the first event it delivers.
void OnInput(DeviceInfo*, void*) {
    if (g_haveClock) return;
    pthread_getcpuclockid(pthread_self(), &g_messageThreadClock);
    g_haveClock = true;
}

double CpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void WaitUntilHandled() {
    (void)Bench::Instance().WaitForDelivery();
}

kve::sim::VirtualMouse& TheMouse() {
    static kve::sim::VirtualMouse mouse = [] {
        DeviceLib_Initialize();
        (void)Bench::Instance().WaitForListener();
        DeviceLib_SetCallback(DLCB_INPUT, OnInput);
        kve::sim::VirtualMouse m;
        m.Press(1);
        m.Release(1);
        WaitUntilHandled();
        return m;
    }();
    return mouse;
}

void SetCoreShare(benchmark::State& state, double seconds, double events) {
    state.counters["us_per_event"] = seconds / events * 1e6;
    state.counters["core_at_1000Hz"] = seconds / events / kPeriodSeconds;
}

// Message-thread CPU time per movement record, dump and flush included.
void MouseMovementOnMessageThread(benchmark::State& state) {
    kve::sim::VirtualMouse& mouse = TheMouse();
    if (!g_haveClock) {
        state.SkipWithError("the message thread delivered no event");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const double before = CpuSeconds(g_messageThreadClock);
        for (int i = 0; i < kBatch; ++i) mouse.Move(3, -2);
        WaitUntilHandled();
        const double spent = CpuSeconds(g_messageThreadClock) - before;
        state.SetIterationTime(spent);
        total += spent;
    }
    SetCoreShare(state, total, static_cast<double>(state.iterations()) * kBatch);
}
BENCHMARK(MouseMovementOnMessageThread)->UseManualTime()->Unit(benchmark::kMillisecond);

// The movement's dump alone: header, formatted record, write and flush.
void MovementDumpWithFlush(benchmark::State& state) {
    const double before = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state)
        kve::Diagnostics::Report(kSignature, kMouseDump, 0u, 0u, 0u, 0u, 0u, 3u, 0xFFFFFFFEu);
    SetCoreShare(state, CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before,
                 static_cast<double>(state.iterations()));
}
BENCHMARK(MovementDumpWithFlush);

// The same text written without flushing standard output after it.
void MovementDumpWithoutFlush(benchmark::State& state) {
    const double before = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        const std::string text = kve::Diagnostics::Header(kSignature) +
                                 kve::Diagnostics::Format(kMouseDump, 0u, 0u, 0u, 0u, 0u, 3u, 0xFFFFFFFEu);
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::fflush(stdout);
    SetCoreShare(state, CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before,
                 static_cast<double>(state.iterations()));
}
BENCHMARK(MovementDumpWithoutFlush);

}  // namespace

// The library's diagnostics go to a file in the temporary directory, as a host that keeps them
// would send them; the results go to the original standard output.
int main(int argc, char** argv) {
    const std::string log = "/tmp/kve-raw-input-bench-" + std::to_string(getpid()) + ".log";
    const int status = kvebench::RunWithDiagnosticsTo(log.c_str(), argc, argv);
    std::fclose(stdout);
    std::remove(log.c_str());
    return status;
}
