// The Linux backend against the hidapi library (hidraw flavour) on the same emulated hidraw nodes
// (umockdev).
//
// Per report: feature report round trip, output report write, input report read, each at the
// platform layer (HidFile) and through the whole HID layer (HIDLib::Read/Write by handle). The
// emulation's own cost is in every figure alike; the input figures include queueing the report on
// the emulated device.
//
// Discovery and open: the two sides run alternately, one round per iteration, and each figure is
// the ratio of their CPU times (this thread's) per call, as the median, minimum and maximum over the
// rounds. Discovery is what the library's first listing does (the maker's interfaces found and
// their records made) against hid_enumerate for the maker's vendor id, with N = 1, 8 and 64 of the
// maker's interfaces and two of another vendor present; the listing alone is the platform's path
// listing against the same. Open is opening one interface and closing it against hid_open_path and
// hid_close.
#include "FirstDevice.h"
#include "Median.h"
#include "QuietMain.h"
#include <benchmark/benchmark.h>
#include <hidapi.h>
#include <kvedevice/DeviceLib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "devicelib/hid/HIDLib.h"
#include "devicelib/hid/HidInfo.h"
#include "platform/Clock.h"
#include "platform/Enumeration.h"
#include "platform/HidFile.h"
#include "support/Descriptors.h"
#include "support/HidrawTestbed.h"

namespace platform = kve::platform;
using kvebench::Median;
using kvetest::Bytes;

namespace {

constexpr uint32_t kLength = 33;  // the emulated device's reports, id byte included
constexpr uint16_t kMaker = 0x1038;
const char* const kNode = "/dev/hidraw0";

struct Setup {
    kvetest::HidrawTestbed bed;
    std::shared_ptr<kvetest::EmulatedHidraw> device;
    std::unique_ptr<platform::HidFile> file;
    hid_device* peer = nullptr;
    unsigned handle = 0;
    int makers = 0;  // the maker's interfaces plugged
};
Setup* g_setup = nullptr;

Bytes Report(uint8_t fill) {
    Bytes report(kLength, fill);
    report[0] = 0;  // the device numbers no reports
    return report;
}

void Check(bool ok, benchmark::State& state, const char* what) {
    if (!ok) state.SkipWithError(what);
}

// ---- feature report round trip: set, then get ----
void FeatureBackend(benchmark::State& state) {
    Bytes out = Report(0x11), in = Report(0);
    for (auto _ : state) {
        Check(g_setup->file->SetFeature(out.data(), kLength) && g_setup->file->GetFeature(in.data(), kLength), state,
              "feature");
    }
}
void FeatureHidapi(benchmark::State& state) {
    Bytes out = Report(0x11), in = Report(0);
    for (auto _ : state) {
        Check(hid_send_feature_report(g_setup->peer, out.data(), kLength) >= 0 &&
                  hid_get_feature_report(g_setup->peer, in.data(), kLength) >= 0,
              state, "feature");
    }
}
void FeatureHidLayer(benchmark::State& state) {
    Bytes out = Report(0x11), in = Report(0);
    HIDLib* hid = HIDLib::Instance();
    for (auto _ : state) {
        Check(hid->Write(g_setup->handle, HID_REPORT_FEATURE, out.data(), kLength) == 0 &&
                  hid->Read(g_setup->handle, HID_REPORT_FEATURE, in.data(), kLength) == 0,
              state, "feature");
    }
}

// ---- output report over the interrupt pipe ----
void OutputBackend(benchmark::State& state) {
    Bytes out = Report(0x22);
    for (auto _ : state)
        Check(g_setup->file->StartWrite(out.data(), kLength).outcome == platform::TransferStart::Completed, state,
              "write");
}
void OutputHidapi(benchmark::State& state) {
    Bytes out = Report(0x22);
    for (auto _ : state) Check(hid_write(g_setup->peer, out.data(), kLength) == static_cast<int>(kLength), state, "write");
}
void OutputHidLayer(benchmark::State& state) {
    Bytes out = Report(0x22);
    HIDLib* hid = HIDLib::Instance();
    for (auto _ : state) Check(hid->Write(g_setup->handle, HID_REPORT_IO, out.data(), kLength) == 0, state, "write");
}

// ---- input report over the interrupt pipe (the device sends 32 bytes, no id) ----
void InputBackend(benchmark::State& state) {
    const Bytes wire(kLength - 1, 0x33);
    Bytes in(kLength, 0);
    for (auto _ : state) {
        g_setup->device->QueueInput(wire);
        platform::StartedTransfer started = g_setup->file->StartRead(in.data(), kLength);
        bool ok = started.outcome == platform::TransferStart::Completed;
        if (started.outcome == platform::TransferStart::Pending)
            ok = started.pending->Wait(1000) == platform::TransferWait::Signalled && started.pending->Complete();
        Check(ok, state, "read");
    }
}
void InputHidapi(benchmark::State& state) {
    const Bytes wire(kLength - 1, 0x33);
    Bytes in(kLength, 0);
    for (auto _ : state) {
        g_setup->device->QueueInput(wire);
        Check(hid_read_timeout(g_setup->peer, in.data(), kLength, 1000) == static_cast<int>(kLength - 1), state, "read");
    }
}
void InputHidLayer(benchmark::State& state) {
    const Bytes wire(kLength - 1, 0x33);
    Bytes in(kLength, 0);
    HIDLib* hid = HIDLib::Instance();
    for (auto _ : state) {
        g_setup->device->QueueInput(wire);
        Check(hid->Read(g_setup->handle, HID_REPORT_IO, in.data(), kLength) == 0, state, "read");
    }
}

// ---- discovery and open, side by side with hidapi ----
double ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// The CPU time of one call, averaged over `calls` calls.
template <typename Call>
double CpuPerCall(int calls, Call& call) {
    const double start = ThreadCpuNs();
    for (int i = 0; i < calls; ++i) call();
    return (ThreadCpuNs() - start) / calls;
}

// One round per iteration: `ours` and `bound` `calls` times each, which one goes first alternating.
template <typename Ours, typename Bound>
void Compare(benchmark::State& state, int calls, Ours ours, Bound bound) {
    std::vector<double> ratios, oursNs, boundNs;
    bool oursFirst = true;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (oursFirst) {
            a = CpuPerCall(calls, ours);
            b = CpuPerCall(calls, bound);
        } else {
            b = CpuPerCall(calls, bound);
            a = CpuPerCall(calls, ours);
        }
        oursFirst = !oursFirst;
        oursNs.push_back(a);
        boundNs.push_back(b);
        ratios.push_back(a / b);
    }
    if (ratios.empty()) return;
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["ours_us"] = Median(oursNs) / 1000;
    state.counters["hidapi_us"] = Median(boundNs) / 1000;
}

// Plugs the maker's interfaces until there are n, then lets the library's message thread take the
// arrivals in before anything is measured.
void PlugMakers(int n) {
    if (g_setup->makers >= n) return;
    while (g_setup->makers < n) {
        kvetest::EmulatedIdentity identity;
        identity.descriptor = kvetest::descriptors::VendorCommand();
        g_setup->bed.Plug(identity);
        ++g_setup->makers;
        platform::Sleep(30);  // paced, or the emulation's uevents overrun the message thread's socket
    }
    platform::Sleep(500 + 20 * static_cast<uint32_t>(n));
}

// hid_enumerate for the maker; fails the run when it does not see what the library sees.
void EnumerateHidapi(benchmark::State& state, int expected) {
    hid_device_info* list = hid_enumerate(kMaker, 0);
    int found = 0;
    for (hid_device_info* info = list; info != nullptr; info = info->next)
        found += info->usage_page == 0xFFC0 ? 1 : 0;
    hid_free_enumeration(list);
    if (found != expected) state.SkipWithError("hidapi does not list the maker's interfaces as the library does");
}

void Discovery(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    PlugMakers(n);
    Compare(
        state, n < 64 ? 3 : 1,
        [&] {
            std::vector<HidInfo*> records = HidInfo::CreateAll(kMaker);
            if (static_cast<int>(records.size()) != n) state.SkipWithError("the library lists another count");
            for (HidInfo* record : records) delete record;
        },
        [&] { EnumerateHidapi(state, n); });
}

void Listing(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    PlugMakers(n);
    Compare(
        state, n < 64 ? 3 : 1, [] { benchmark::DoNotOptimize(platform::EnumerateHidPaths()); },
        [&] { EnumerateHidapi(state, n); });
}

void Open(benchmark::State& state) {
    Compare(
        state, 50,
        [&] {
            if (!platform::OpenHidPath(u"/dev/hidraw0")) state.SkipWithError("open");
        },
        [&] {
            hid_device* peer = hid_open_path(kNode);
            if (peer == nullptr) state.SkipWithError("hid_open_path");
            hid_close(peer);
        });
}

}  // namespace

BENCHMARK(FeatureBackend)->Name("FeatureRoundTrip/backend");
BENCHMARK(FeatureHidapi)->Name("FeatureRoundTrip/hidapi");
BENCHMARK(FeatureHidLayer)->Name("FeatureRoundTrip/hid_layer");
BENCHMARK(OutputBackend)->Name("OutputReport/backend");
BENCHMARK(OutputHidapi)->Name("OutputReport/hidapi");
BENCHMARK(OutputHidLayer)->Name("OutputReport/hid_layer");
BENCHMARK(InputBackend)->Name("InputReport/backend");
BENCHMARK(InputHidapi)->Name("InputReport/hidapi");
BENCHMARK(InputHidLayer)->Name("InputReport/hid_layer");
BENCHMARK(Open)->Name("Open/vs_hidapi")->Iterations(21)->Unit(benchmark::kMillisecond);
// In the order of N: the maker's interfaces are plugged as the figures need them and stay.
BENCHMARK(Discovery)->Name("Discover/vs_hidapi")->Arg(1)->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(Listing)->Name("ListPaths/vs_hidapi")->Arg(1)->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(Discovery)->Name("Discover/vs_hidapi")->Arg(8)->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(Listing)->Name("ListPaths/vs_hidapi")->Arg(8)->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(Discovery)->Name("Discover/vs_hidapi")->Arg(64)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(Listing)->Name("ListPaths/vs_hidapi")->Arg(64)->Iterations(15)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    kvetest::RunUnderPreload(argv);

    Setup setup;
    kvetest::EmulatedIdentity identity;
    identity.descriptor = kvetest::descriptors::VendorCommand();
    setup.device = setup.bed.Plug(identity);
    setup.makers = 1;
    setup.device->SetFeatureAnswer(Report(0x44));
    // Two interfaces of another vendor, which discovery passes over.
    kvetest::EmulatedIdentity other;
    other.vendorId = 0x1234;
    other.descriptor = kvetest::descriptors::BootMouse();
    setup.bed.Plug(other);
    other.descriptor = kvetest::descriptors::BootKeyboard();
    setup.bed.Plug(other);

    setup.file = platform::OpenHidPath(u"/dev/hidraw0");
    hid_init();
    setup.peer = hid_open_path(kNode);
    if (!setup.file || !setup.peer || DeviceLib_Initialize() != 0) {
        std::fprintf(stderr, "bench_hidraw: the emulated device could not be opened\n");
        return 1;
    }
    setup.handle = kvebench::FirstDeviceHandle();
    g_setup = &setup;

    // The library's diagnostics go to the null device; the results to the console.
    const int result = kvebench::RunWithDiagnosticsSilenced(argc, argv);
    hid_close(setup.peer);
    hid_exit();
    return result;
}
