// Cost of raw mouse movement on the HID layer's message thread, with the library's diagnostics
// going to a file as a host that keeps them would: each movement record is dumped (and standard
// output flushed) before it is found to carry no button transition. The bound is the report period
// of a 1000 Hz mouse, 1 ms: `core_at_1000Hz` is the share of one core that such a mouse costs.
// The dump line alone, with and without its flush, shows where the time goes. A mouse paced as a
// 1000 Hz mouse reports (one movement a millisecond) costs the message thread against a bare
// consumer woken the same way: x_bare_consumer (message-thread processor time per movement / the
// bare consumer's per wake-up, in turns in one run), and x_lines_alone against a consumer that
// only writes the movement's lines to the same file (what a movement whose lines reach the file
// before the next one costs at least).
#include <cstdlib>
#include <benchmark/benchmark.h>
#include <kvedevice/DeviceLib.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include "QuietMain.h"
#include "devicelib/Diagnostics.h"
#include "platform/sim/Bench.h"
#include "platform/sim/devices/VirtualMouse.h"
#include "platform/MessageLoop.h"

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

// A message loop of the bench whose sink does nothing with what it is given but, when given a
// text, write it to standard output: what waking a thread for each record costs, with nothing done
// or with the record's lines written alone.
class BareConsumer : public kve::platform::MessageSink {
public:
    explicit BareConsumer(std::string lines = {}) : text(std::move(lines)) {
        if (!loop.Attach(this) || !loop.Open()) std::abort();
        thread = std::thread([this] { loop.Run(); });
        // The loop's thread runs once it has handled a first record.
        loop.PostRawInput(kve::platform::RawInput{});
        while (!started) std::this_thread::yield();
        pthread_getcpuclockid(thread.native_handle(), &clock);
    }
    ~BareConsumer() override {
        loop.Quit();
        thread.join();
        loop.Close();
        loop.Detach();
    }
    void OnDeviceChange(const kve::platform::DeviceChange&) override {}
    void OnRawInput(const kve::platform::RawInput&) override {
        if (!text.empty() && write(STDOUT_FILENO, text.data(), text.size()) < 0) failed = true;
        started = true;
    }

    kve::sim::BenchMessageLoop loop;
    clockid_t clock{};
    std::atomic<bool> failed{false};

private:
    const std::string text;
    std::atomic<bool> started{false};
    std::thread thread;
};

// Movements one millisecond apart, in turns of kTurn to the library's mouse, to a bare consumer and
// to one that writes the movement's lines alone; processor time of each consumer's thread per
// movement.
void PacedMouseAgainstBareConsumer(benchmark::State& state) {
    constexpr int kTurn = 200;
    kve::sim::VirtualMouse& mouse = TheMouse();
    if (!g_haveClock) {
        state.SkipWithError("the message thread delivered no event");
        return;
    }
    BareConsumer bare;
    BareConsumer writer(kve::Diagnostics::Header(kSignature) +
                        kve::Diagnostics::Format(kMouseDump, 0u, 0u, 0u, 0u, 0u, 3u, 0xFFFFFFFEu));
    kve::platform::RawInput movement;
    movement.kind = kve::platform::RawInput::Kind::Mouse;
    movement.lastX = 3;
    movement.lastY = -2;
    const auto pace = [](clockid_t consumer, const std::function<void()>& send) {
        const double before = CpuSeconds(consumer);
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < kTurn; ++i) {
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
            send();
        }
        WaitUntilHandled();
        return CpuSeconds(consumer) - before;
    };
    double library = 0, consumer = 0, lines = 0;
    int64_t turns = 0;
    for (auto _ : state) {
        library += pace(g_messageThreadClock, [&] { mouse.Move(3, -2); });
        consumer += pace(bare.clock, [&] { bare.loop.PostRawInput(movement); });
        lines += pace(writer.clock, [&] { writer.loop.PostRawInput(movement); });
        ++turns;
    }
    if (writer.failed) state.SkipWithError("writing the lines failed");
    const double events = static_cast<double>(turns) * kTurn;
    SetCoreShare(state, library, events);
    state.counters["bare_us_per_event"] = consumer / events * 1e6;
    state.counters["lines_alone_us_per_event"] = lines / events * 1e6;
    state.counters["x_bare_consumer"] = consumer > 0 ? library / consumer : 0;
    state.counters["x_lines_alone"] = lines > 0 ? library / lines : 0;
}
BENCHMARK(PacedMouseAgainstBareConsumer)->Iterations(5)->Unit(benchmark::kMillisecond);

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
