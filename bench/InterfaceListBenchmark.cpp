// The HID layer's interface list as it grows: a report written to the 256th listed interface
// against one written to the 1st (the record is looked up by handle for every report), and one
// hot-plug arrival on the bench (announced, opened, described, listed and told to the listeners on
// the message thread) with about 1000 interfaces listed against one with 0 to 64 listed.
//
// Counters (processor time of the whole process, same run):
//   x_first  write to the 256th interface / write to the 1st
//   x_few    arrival with 1000 listed / arrival with 0–64 listed (us_many / us_few, microseconds
//            per arrival)
#include "LibraryOnBench.h"
#include "ProcessorTime.h"
#include "QuietMain.h"
#include "ReportSink.h"
#include <benchmark/benchmark.h>
#include <kvedevice/DeviceLib.h>

#include <ctime>
#include <memory>
#include <vector>

#include "devicelib/hid/HIDLib.h"
#include "platform/sim/Bench.h"
#include "platform/sim/Scenario.h"

namespace {

using kve::sim::Bench;
using kvebench::NsPerIteration;
using kvebench::ReportSink;

constexpr uint16_t kReportLength = 33;  // the controller's output report
constexpr unsigned kArrivals = 64;      // arrivals measured per iteration

double g_firstNs = 0;

// The interfaces this benchmark keeps plugged, in plugging order, and their handles.
std::vector<std::shared_ptr<ReportSink>> g_plugged;
std::vector<uint32_t> g_handles;
unsigned g_nextInstance = 1;

std::shared_ptr<ReportSink> NewInterface() {
    kve::sim::HidIdentity identity = kve::sim::ControllerIdentity();
    identity.path = Bench::MakePath(identity.vendorId, identity.productId, 0, g_nextInstance++);
    return std::make_shared<ReportSink>(identity);
}

// The handles of the listed interfaces, in list order.
std::vector<uint32_t> ListedHandles() {
    std::vector<uint32_t> handles;
    DeviceInfo* list = nullptr;
    DeviceLib_GetDevices(&list);
    for (DeviceInfo* device = list; device != nullptr; device = device->next) handles.push_back(device->handle);
    DeviceLib_FreeDevices(list);
    return handles;
}

// Plugs or unplugs the benchmark's interfaces until `count` are listed.
void Listed(size_t count) {
    kvebench::StartLibrary();
    while (g_plugged.size() < count) {
        g_plugged.push_back(NewInterface());
        Bench::Instance().Plug(g_plugged.back());
    }
    while (g_plugged.size() > count) {
        Bench::Instance().Unplug(g_plugged.back()->Identity().path);
        g_plugged.pop_back();
    }
    kvebench::WaitForMessages();
    g_handles = ListedHandles();
}

// Processor time of kArrivals arrivals on top of what is listed; they leave again, untimed.
std::clock_t TimedArrivals() {
    std::vector<std::shared_ptr<ReportSink>> arriving;
    for (unsigned i = 0; i < kArrivals; ++i) arriving.push_back(NewInterface());
    const std::clock_t start = std::clock();
    for (const auto& device : arriving) Bench::Instance().Plug(device);
    kvebench::WaitForMessages();
    const std::clock_t spent = std::clock() - start;
    for (const auto& device : arriving) Bench::Instance().Unplug(device->Identity().path);
    kvebench::WaitForMessages();
    return spent;
}

// Each iteration measures arrivals with none listed, then with 1000 listed: the two figures are
// taken side by side under the same load of the machine.
void ArrivalWithManyListedAgainstFew(benchmark::State& state) {
    std::clock_t few = 0;
    std::clock_t many = 0;
    for (auto _ : state) {
        Listed(0);
        few += TimedArrivals();
        Listed(1000);
        many += TimedArrivals();
    }
    const double arrivals = static_cast<double>(state.iterations()) * kArrivals;
    const double fewUs = static_cast<double>(few) / CLOCKS_PER_SEC * 1e6 / arrivals;
    const double manyUs = static_cast<double>(many) / CLOCKS_PER_SEC * 1e6 / arrivals;
    state.counters["us_few"] = fewUs;
    state.counters["us_many"] = manyUs;
    if (fewUs > 0) state.counters["x_few"] = manyUs / fewUs;
}
BENCHMARK(ArrivalWithManyListedAgainstFew)->Iterations(40)->Unit(benchmark::kMillisecond);

double WriteNs(benchmark::State& state, size_t index) {
    if (g_handles.size() < 256) Listed(256);
    const uint32_t handle = g_handles[index];
    std::vector<unsigned char> report(kReportLength, 0x5A);
    HIDLib* hid = HIDLib::Instance();
    const std::clock_t start = std::clock();
    for (auto _ : state) {
        if (hid->Write(handle, HID_REPORT_IO, report.data(), kReportLength) != 0) state.SkipWithError("write failed");
    }
    return NsPerIteration(state, start);
}

void WriteToFirstInterface(benchmark::State& state) { g_firstNs = WriteNs(state, 0); }
BENCHMARK(WriteToFirstInterface);

void WriteTo256thInterface(benchmark::State& state) {
    const double ns = WriteNs(state, 255);
    if (g_firstNs > 0) state.counters["x_first"] = ns / g_firstNs;
}
BENCHMARK(WriteTo256thInterface);

}  // namespace

int main(int argc, char** argv) { return kvebench::RunWithDiagnosticsSilenced(argc, argv); }
