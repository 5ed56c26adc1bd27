// Cost of one report on its way from a host to a device, layer by layer, on a zero-latency virtual
// interface: the bench device call alone (the bound, measured first), the HID layer's Write, and the
// whole stack (a HID chunk through DeviceLib_Write, diagnostics included) with standard output on
// the null device, as most hosts run, and on a file a host keeps. The bus floor is one 1 ms USB
// frame per report; the stack should stay under 2 % of it.
//
// Counters: x_device (the figure / the bench device calls alone, processor time, same run: one
// write for the writes, a write and the read of its answer for the query); for the chunk with its
// lines on a file, x_lines_alone (against one write of the same lines to the same file, what any
// chunk whose lines reach the file before it returns costs at least).
#include "FirstDevice.h"
#include "OutputToFile.h"
#include "ProcessorTime.h"
#include "QuietMain.h"
#include "ReportSink.h"
#include <benchmark/benchmark.h>
#include <kvedevice/DeviceLib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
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
using kvebench::ReportSink;
using kvebench::NsPerIteration;
using kvebench::OutputToFile;

constexpr uint16_t kReportLength = 33;  // the controller's input and output reports

double g_deviceNs = 0;       // the bench device call alone
double g_deviceQueryNs = 0;  // a write and the read of the device's answer, on the bench alone

void ReportAgainst(benchmark::State& state, std::clock_t start, double boundNs) {
    if (boundNs > 0) state.counters["x_device"] = NsPerIteration(state, start) / boundNs;
}

void ReportAgainstDevice(benchmark::State& state, std::clock_t start) {
    ReportAgainst(state, start, g_deviceNs);
}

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

// The platform call alone: an interrupt write on an opened bench file.
void BenchDeviceWrite(benchmark::State& state) {
    Stage& stage = TheStage();
    std::unique_ptr<kve::platform::HidFile> file =
        kve::platform::OpenHidPath(stage.device->Identity().path);
    std::vector<uint8_t> report(kReportLength, 0x5A);
    const std::clock_t start = std::clock();
    for (auto _ : state) {
        kve::platform::StartedTransfer started = file->StartWrite(report.data(), kReportLength);
        if (started.outcome != kve::platform::TransferStart::Completed)
            state.SkipWithError("write did not complete");
        benchmark::DoNotOptimize(started);
    }
    g_deviceNs = NsPerIteration(state, start);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BenchDeviceWrite);

void HidLibWrite(benchmark::State& state) {
    Stage& stage = TheStage();
    std::vector<uint8_t> report = HidChunk(DLTID_HIDIO);
    unsigned char* data = report.data() + DEVICECHUNK_HEADER_SIZE;
    HIDLib* hid = HIDLib::Instance();
    const std::clock_t start = std::clock();
    for (auto _ : state) {
        if (hid->Write(stage.handle, HID_REPORT_IO, data, kReportLength) != 0)
            state.SkipWithError("write failed");
    }
    ReportAgainstDevice(state, start);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HidLibWrite);

// Returns the processor time per chunk.
double WriteChunks(benchmark::State& state) {
    Stage& stage = TheStage();
    std::vector<uint8_t> chunk = HidChunk(DLTID_HIDIO);
    const std::clock_t start = std::clock();
    for (auto _ : state) {
        const uint32_t status =
            DeviceLib_Write(stage.handle, DLLIB_HID, chunk.data(), static_cast<uint32_t>(chunk.size()));
        if (status != 0) state.SkipWithError("write failed");
    }
    ReportAgainstDevice(state, start);
    state.SetItemsProcessed(state.iterations());
    return NsPerIteration(state, start);
}

// Standard output is the null device (main): nobody can read the chunk's lines.
void ChunkThroughDeviceLibWrite(benchmark::State& state) { WriteChunks(state); }
BENCHMARK(ChunkThroughDeviceLibWrite);

double g_linesWrittenNs = 0;  // the chunk's lines written alone to the file

// The floor of a chunk's diagnostics on a file: one write of the text a chunk writes there (taken
// from one chunk through the library), to the same file, per iteration. Standard output has to
// reach the file whenever a chunk returns, so no chunk with its lines kept can cost less.
void ChunkLinesWrittenAlone(benchmark::State& state) {
    Stage& stage = TheStage();
    std::vector<uint8_t> chunk = HidChunk(DLTID_HIDIO);
    const auto writeChunk = [&] {
        return DeviceLib_Write(stage.handle, DLLIB_HID, chunk.data(), static_cast<uint32_t>(chunk.size())) == 0;
    };
    // The first chunk opens the interface, with lines of its own: one before the file.
    const bool opened = writeChunk();
    OutputToFile output;
    if (!opened || !writeChunk()) {
        state.SkipWithError("write failed");
        return;
    }
    const std::string text = output.Text();
    const std::clock_t start = std::clock();
    for (auto _ : state) {
        if (write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            state.SkipWithError("write to the file failed");
    }
    g_linesWrittenNs = NsPerIteration(state, start);
    ReportAgainstDevice(state, start);
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(ChunkLinesWrittenAlone)->Iterations(50000);

// Standard output on a file for the run, as a host that keeps the lines has it: every line is
// formatted, written and flushed. x_lines_alone: against the chunk's lines written alone.
void ChunkThroughDeviceLibWriteToFile(benchmark::State& state) {
    OutputToFile output;
    const double perChunk = WriteChunks(state);
    if (g_linesWrittenNs > 0) state.counters["x_lines_alone"] = perChunk / g_linesWrittenNs;
}
// A fixed count keeps the file small (about 150 bytes a chunk).
BENCHMARK(ChunkThroughDeviceLibWriteToFile)->Iterations(50000);

// The bound of a query: the platform calls alone, a write and the read of the device's answer on an
// opened bench file.
void BenchDeviceQuery(benchmark::State& state) {
    Stage& stage = TheStage();
    stage.device->answer = true;
    std::unique_ptr<kve::platform::HidFile> file =
        kve::platform::OpenHidPath(stage.device->Identity().path);
    std::vector<uint8_t> report(kReportLength, 0x5A), answer(kReportLength, 0);
    const std::clock_t start = std::clock();
    for (auto _ : state) {
        if (file->StartWrite(report.data(), kReportLength).outcome !=
                kve::platform::TransferStart::Completed ||
            file->StartRead(answer.data(), kReportLength).outcome !=
                kve::platform::TransferStart::Completed)
            state.SkipWithError("query did not complete");
        benchmark::DoNotOptimize(answer.data());
    }
    g_deviceQueryNs = NsPerIteration(state, start);
    stage.device->answer = false;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BenchDeviceQuery);

// A query: the report out, the device's answer back into the chunk.
void ChunkThroughDeviceLibRead(benchmark::State& state) {
    Stage& stage = TheStage();
    stage.device->answer = true;
    std::vector<uint8_t> chunk = HidChunk(DLTID_HIDIO);
    const std::clock_t start = std::clock();
    for (auto _ : state) {
        const uint32_t status =
            DeviceLib_Read(stage.handle, DLLIB_HID, chunk.data(), static_cast<uint32_t>(chunk.size()));
        if (status != 0) state.SkipWithError("read failed");
    }
    ReportAgainst(state, start, g_deviceQueryNs);
    stage.device->answer = false;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ChunkThroughDeviceLibRead);

}  // namespace

int main(int argc, char** argv) { return kvebench::RunWithDiagnosticsSilenced(argc, argv); }
