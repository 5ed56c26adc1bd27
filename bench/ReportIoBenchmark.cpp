// Cost of one report on its way from a host to a device, layer by layer, on a zero-latency virtual
// interface: the whole stack (a HID chunk through DeviceLib_Write, diagnostics included), the HID
// layer's Write alone, and the bench device call alone. The bus floor is one 1 ms USB frame per
// report; the stack should stay under 2 % of it.
#include "FirstDevice.h"
#include "QuietMain.h"
#include <benchmark/benchmark.h>
#include <kvedevice/DeviceLib.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devicelib/hid/HIDLib.h"
#include "platform/HidFile.h"
#include "platform/sim/Bench.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/VirtualHid.h"

namespace {

using kve::sim::Bench;
using kve::sim::Report;
using kve::sim::VirtualHid;

constexpr uint16_t kReportLength = 33;  // the controller's input and output reports

// Takes every output report without keeping it, and answers each with one input report.
class ReportSink : public VirtualHid {
public:
    using VirtualHid::VirtualHid;
    bool OnOutputReport(const Report& report) override {
        received.fetch_add(1, std::memory_order_relaxed);
        if (answer) QueueInput(report);
        return true;
    }
    std::atomic<uint64_t> received{0};
    std::atomic<bool> answer{false};
};

struct Stage {
    std::shared_ptr<ReportSink> device;
    unsigned handle = 0;
};

// One interface on the bench, known to the library.
Stage& TheStage() {
    static Stage stage = [] {
        Stage s;
        s.device = std::make_shared<ReportSink>(kve::sim::ControllerIdentity());
        Bench::Instance().Plug(s.device);
        DeviceLib_Initialize();
        s.handle = kvebench::FirstDeviceHandle();
        return s;
    }();
    return stage;
}

std::vector<uint8_t> HidChunk(uint32_t type) {
    std::vector<uint8_t> chunk(DEVICECHUNK_HEADER_SIZE + 36, 0);
    const uint32_t length = kReportLength;
    std::memcpy(chunk.data(), &type, 4);
    std::memcpy(chunk.data() + 4, &length, 4);
    for (uint32_t i = 0; i < kReportLength; ++i) chunk[DEVICECHUNK_HEADER_SIZE + i] = static_cast<uint8_t>(i);
    return chunk;
}

void ChunkThroughDeviceLibWrite(benchmark::State& state) {
    Stage& stage = TheStage();
    std::vector<uint8_t> chunk = HidChunk(DLTID_HIDIO);
    for (auto _ : state) {
        const uint32_t status =
            DeviceLib_Write(stage.handle, DLLIB_HID, chunk.data(), static_cast<uint32_t>(chunk.size()));
        if (status != 0) state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ChunkThroughDeviceLibWrite);

// A query: the report out, the device's answer back into the chunk.
void ChunkThroughDeviceLibRead(benchmark::State& state) {
    Stage& stage = TheStage();
    stage.device->answer = true;
    std::vector<uint8_t> chunk = HidChunk(DLTID_HIDIO);
    for (auto _ : state) {
        const uint32_t status =
            DeviceLib_Read(stage.handle, DLLIB_HID, chunk.data(), static_cast<uint32_t>(chunk.size()));
        if (status != 0) state.SkipWithError("read failed");
    }
    stage.device->answer = false;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ChunkThroughDeviceLibRead);

void HidLibWrite(benchmark::State& state) {
    Stage& stage = TheStage();
    std::vector<uint8_t> report = HidChunk(DLTID_HIDIO);
    unsigned char* data = report.data() + DEVICECHUNK_HEADER_SIZE;
    HIDLib* hid = HIDLib::Instance();
    for (auto _ : state) {
        if (hid->Write(stage.handle, HID_REPORT_IO, data, kReportLength) != 0)
            state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HidLibWrite);

// The platform call alone: an interrupt write on an opened bench file.
void BenchDeviceWrite(benchmark::State& state) {
    Stage& stage = TheStage();
    std::unique_ptr<kve::platform::HidFile> file =
        kve::platform::OpenHidPath(stage.device->Identity().path);
    std::vector<uint8_t> report(kReportLength, 0x5A);
    for (auto _ : state) {
        kve::platform::StartedTransfer started = file->StartWrite(report.data(), kReportLength);
        if (started.outcome != kve::platform::TransferStart::Completed)
            state.SkipWithError("write did not complete");
        benchmark::DoNotOptimize(started);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BenchDeviceWrite);

}  // namespace

int main(int argc, char** argv) { return kvebench::RunWithDiagnosticsSilenced(argc, argv); }
