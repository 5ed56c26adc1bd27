// The user's engine daemon (Linux), each figure against what bounds it in the same run:
// - one engine request as the library makes it (open, one request and its answer, close; the
//   library keeps the connection between opens) to the daemon's server running on a thread of
//   this process, against the same request to the bench's virtual engine driver (open, one
//   control request, close), timed alternately: the medians, what the daemon adds (goal: under
//   50 us) and x_virtual_driver, on the wall clock, which a loaded machine inflates with every
//   wait for a core (a round trip has two: the daemon's read and the caller's answer), and in CPU
//   time of the process (both threads), which it does not;
// - the daemon's side of a pass-through event (a mouse movement frame of three events read from a
//   socket, routed for a held device with a macro and a binding, written on as uinput would take
//   it) against a bare copy of the same frames, in CPU time: x_bare_copy, and the share of a core
//   at 1000 events per second (goal: under 1 %). The kernel's own evdev and uinput work is not in
//   it: a machine without /dev/uinput (this one) cannot show that part.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Median.h"
#include "daemon/kvengined/InputRouting.h"
#include "daemon/kvengined/ServerThread.h"
#include "platform/EngineControlCodes.h"
#include "platform/EngineDriver.h"
#include "platform/linux/SocketEngineDriver.h"
#include "platform/sim/devices/VirtualEngineDriver.h"

namespace {

using Clock = std::chrono::steady_clock;
using kvebench::Median;
namespace ev = kve::platform::evdev;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double ProcessCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

void BM_DaemonRequestAgainstVirtualDriver(benchmark::State& state) {
    static kve::engined::ServerThread daemon;
    static const bool started = [] {
        std::string error;
        setenv("KVENGINE_SOCKET", daemon.Path().c_str(), 1);
        return daemon.Start(error);
    }();
    if (!started) state.SkipWithError("the daemon did not start");
    auto driver = kve::sim::VirtualEngineDriver::Create();
    driver->Install();
    // SetActiveCpi: product id, vendor id, 1, 1, index.
    const uint32_t record[5] = {0x1702, 0x1038, 1, 1, 2};
    std::vector<double> viaDaemon, viaDriver;
    double daemonCpu = 0, driverCpu = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const double c0 = ProcessCpuUs();
        const auto t0 = Clock::now();
        uint32_t returned = 0;
        auto daemonDevice = kve::platform::OpenSocketEngineDriver();
        const bool ok = daemonDevice && daemonDevice->Control(kve::platform::kSetActiveCpi, record, sizeof record,
                                                              nullptr, 0, returned);
        daemonDevice.reset();
        const auto t1 = Clock::now();
        const double c1 = ProcessCpuUs();
        auto device = kve::platform::OpenEngineDriver();
        const bool driven =
            device && device->Control(kve::platform::kSetActiveCpi, record, sizeof record, nullptr, 0, returned);
        device.reset();
        const auto t2 = Clock::now();
        const double c2 = ProcessCpuUs();
        daemonCpu += c1 - c0;
        driverCpu += c2 - c1;
        if (!ok || !driven) state.SkipWithError("a request failed");
        viaDaemon.push_back(Us(t1 - t0));
        viaDriver.push_back(Us(t2 - t1));
        if (++n % 4096 == 0) driver->ClearRequests();
    }
    const double daemonUs = Median(viaDaemon), driverUs = Median(viaDriver);
    state.counters["daemon_median_us"] = daemonUs;
    state.counters["virtual_driver_median_us"] = driverUs;
    state.counters["added_us"] = daemonUs - driverUs;
    state.counters["x_virtual_driver"] = daemonUs / driverUs;
    state.counters["added_vs_50us_goal"] = (daemonUs - driverUs) / 50.0;
    state.counters["added_cpu_us"] = (daemonCpu - driverCpu) / static_cast<double>(n);
    state.counters["x_virtual_driver_cpu"] = daemonCpu / driverCpu;
    kve::sim::VirtualEngineDriver::Uninstall();
}
BENCHMARK(BM_DaemonRequestAgainstVirtualDriver);

// Writes what it is given to a descriptor, as the uinput device does.
struct FdSink : kve::engined::EventSink {
    int fd;
    explicit FdSink(int fd_) : fd(fd_) {}
    void Emit(uint16_t type, uint16_t code, int32_t value) override {
        const ev::Event event{type, code, value};
        [[maybe_unused]] const ssize_t n = write(fd, &event, sizeof event);
    }
};

// One frame of pointer movement: X, Y, SYN_REPORT.
constexpr ev::Event kFrame[] = {
    {ev::kEvRel, ev::kRelX, 3}, {ev::kEvRel, ev::kRelY, -2}, {ev::kEvSyn, ev::kSynReport, 0}};

// CPU nanoseconds per event of reading frames from a socket and passing them on to /dev/null:
// through a held device's routing, or copied bare.
double CpuNsPerEvent(bool routed, int frames) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    kve::engined::DriverSettings settings;
    settings.macros.push_back(
        {{0x1038, 0x1702, 2, 7, 0x04, 1}, {{2, 0x30, 0, 0x30}, {2, 0x30, 1, 0x10030}}});
    settings.bindings.push_back({{0x1038, 0x1702, 0, 1, 16, 1}, 7});
    kve::engined::InputRouter router;
    FdSink out(sink);
    std::vector<uint32_t> fired;
    const std::clock_t start = std::clock();
    for (int i = 0; i < frames; ++i) {
        [[maybe_unused]] ssize_t n = write(pair[0], kFrame, sizeof kFrame);
        ev::Event frame[3];
        n = read(pair[1], frame, sizeof frame);
        for (const ev::Event& event : frame) {
            if (routed)
                router.Feed(event, settings, out, fired);
            else
                out.Emit(event.type, event.code, event.value);
        }
    }
    const double ns = static_cast<double>(std::clock() - start) * 1e9 / CLOCKS_PER_SEC;
    close(pair[0]);
    close(pair[1]);
    close(sink);
    return ns / (3.0 * frames);
}

void BM_PassThroughCpuAgainstBareCopy(benchmark::State& state) {
    std::vector<double> routed, bare;
    for (auto _ : state) {
        routed.push_back(CpuNsPerEvent(true, 2000));
        bare.push_back(CpuNsPerEvent(false, 2000));
    }
    const double routedNs = Median(routed), bareNs = Median(bare);
    state.counters["routed_cpu_ns_per_event"] = routedNs;
    state.counters["bare_copy_cpu_ns_per_event"] = bareNs;
    state.counters["x_bare_copy"] = routedNs / bareNs;
    // 1000 events per second: the share of one core, in percent.
    state.counters["core_percent_at_1000_per_s"] = routedNs * 1000 / 1e9 * 100;
}
BENCHMARK(BM_PassThroughCpuAgainstBareCopy)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
