// Engine firmware updates on the bench.
//
// FullUpdate/FullSpeed: a whole update from normal operation (switch to update mode, readiness,
// update information, programming, every block, leaving update mode) of the largest image the
// protocol carries, on an interface with full-speed bus timing. Reported against the bus floor,
// the sum of the latencies of the exchanges the protocol needs: 1 ms per interrupt transfer, 2 ms
// per control transfer. Wall time on the real clock (x_floor), and the bench clock's time on
// virtual time (virtual_x_floor: what the library waits beyond the bus).
//
// FullUpdate/PlatformAlone: the same transfers, straight through the platform layer on a plain
// interface with the same bus timing and no protocol: the floor as this machine reaches it on the
// real clock, which the library's wall time is compared with (x_platform).
//
// FullUpdate/ZeroLatency: the same update on a device without bus time: the library's own cost
// (with the bench's device side), per update and per block.
#include <benchmark/benchmark.h>
#include <kvedevice/DeviceLib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "LibraryOnBench.h"
#include "platform/HidFile.h"
#include "platform/sim/Bench.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/devices/EngineController.h"

namespace {

using kve::sim::Bench;
using kvebench::StartLibrary;
using kvebench::WaitForMessages;
using kve::sim::EngineController;

constexpr uint16_t kAppPid = 0x1414;
constexpr uint16_t kUpdatePid = 0x1415;
constexpr uint16_t kImageSize = 0xFFFF;  // 64 KiB less one: the image size is a 16-bit field
constexpr uint16_t kBlockSize = 512;     // the most a data block report holds
constexpr unsigned kBlocks = (kImageSize + kBlockSize - 1) / kBlockSize;

// Interrupt transfers: 0x02; 0x22 and its answer; 0x21 and its answer; 0x23 and its answer; per
// block the address and the block's answer; 0x01. Control transfers: one data block each.
constexpr unsigned kInterruptTransfers = 1 + 2 + 2 + 2 + 2 * kBlocks + 1;
constexpr unsigned kControlTransfers = kBlocks;
constexpr double kFloorMs = kInterruptTransfers * kve::sim::kFullSpeedLatency.interruptMs +
                            kControlTransfers * kve::sim::kFullSpeedLatency.controlMs;

// Wall time per update of the same transfers through the platform layer alone.
double g_platformMsPerUpdate = 0;

const std::string& ImagePath() {
    static const std::string path = [] {
        const auto file = std::filesystem::temp_directory_path() / "kve-engine-benchmark.bin";
        std::vector<char> bytes(kImageSize);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }();
    return path;
}

uint32_t HandleOf(uint16_t productId) {
    DeviceInfo* list = nullptr;
    DeviceLib_GetDevices(&list);
    uint32_t handle = 0;
    for (DeviceInfo* d = list; d != nullptr; d = d->next)
        if (d->productId == productId && d->usage == 1 && d->usagePage == 0xFFC0) handle = d->handle;
    DeviceLib_FreeDevices(list);
    return handle;
}

// A controller in normal operation, listed by the library.
std::shared_ptr<EngineController> PlugController(bool busLatency) {
    EngineController::Config config;
    config.appProductId = kAppPid;
    config.updateProductId = kUpdatePid;
    config.reEnumerateForUpdate = true;
    config.blockSize = kBlockSize;
    config.imageSize = kImageSize;
    config.startAddress = 0;
    auto controller = EngineController::Create(config);
    controller->UseBusLatency(busLatency);
    Bench::Instance().Plug(controller);
    WaitForMessages();
    return controller;
}

void UnplugController(EngineController& controller) {
    controller.UnplugNow();
    WaitForMessages();
}

// Diagnostics go to standard output: keep them out of the report while the updates run.
class QuietOutput {
public:
    QuietOutput() {
#if !defined(_WIN32)
        std::fflush(stdout);
        saved = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
#endif
    }
    ~QuietOutput() {
#if !defined(_WIN32)
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
#endif
    }

private:
    int saved = -1;
};

uint32_t Update(uint32_t handle) {
    std::vector<uint8_t> stream(8 + sizeof(KVFirmwareUpdateInfo), 0);
    const uint32_t header[2] = {DLTID_KVFWFILENAME, sizeof(KVFirmwareUpdateInfo)};
    std::memcpy(stream.data(), header, sizeof header);
    KVFirmwareUpdateInfo info{};
    info.appProductId = kAppPid;
    info.updateProductId = kUpdatePid;
    std::snprintf(info.fileName, sizeof info.fileName, "%s", ImagePath().c_str());
    std::memcpy(stream.data() + 8, &info, sizeof info);
    return DeviceLib_Write(handle, DLLIB_KVE, stream.data(), static_cast<uint32_t>(stream.size()));
}

void FullUpdateFullSpeed(benchmark::State& state) {
    StartLibrary();
    Bench::Instance().UseVirtualTime(false);
    QuietOutput quiet;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto controller = PlugController(true);
        const uint32_t handle = HandleOf(kAppPid);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const uint32_t status = Update(handle);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        seconds += took.count();
        state.PauseTiming();
        if (status != 0) state.SkipWithError("update failed");
        UnplugController(*controller);
        state.ResumeTiming();
    }
    const double perUpdateMs = seconds * 1000.0 / static_cast<double>(state.iterations());
    state.counters["floor_ms"] = kFloorMs;
    state.counters["x_floor"] = perUpdateMs / kFloorMs;
    if (g_platformMsPerUpdate > 0) state.counters["x_platform"] = perUpdateMs / g_platformMsPerUpdate;
}

// One interrupt transfer through the platform layer, waited for as the HID layer waits.
bool Interrupt(kve::platform::StartedTransfer started) {
    using kve::platform::TransferStart;
    if (started.outcome != TransferStart::Pending) return started.outcome == TransferStart::Completed;
    return started.pending->Wait(500) == kve::platform::TransferWait::Signalled &&
           started.pending->Complete();
}

void FullUpdatePlatformAlone(benchmark::State& state) {
    Bench::Instance().UseVirtualTime(false);
    // The controller's command interface, without its protocol.
    const kve::sim::HidIdentity id = kve::sim::ControllerIdentity();
    auto device = std::make_shared<kve::sim::VirtualHid>(id);
    device->UseBusLatency(true);
    Bench::Instance().Plug(device);
    WaitForMessages();
    std::unique_ptr<kve::platform::HidFile> file = kve::platform::OpenHidPath(id.path);
    uint8_t report[33] = {};
    uint8_t block[515] = {};
    const kve::sim::Report answer(33, 0);
    const unsigned reads = 3 + kBlocks;  // 0x22, 0x21, 0x23 and one per block
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        for (unsigned i = 0; i < kInterruptTransfers - reads; ++i)
            ok = Interrupt(file->StartWrite(report, sizeof report)) && ok;
        for (unsigned i = 0; i < reads; ++i) {
            device->QueueInput(answer);
            ok = Interrupt(file->StartRead(report, sizeof report)) && ok;
        }
        for (unsigned i = 0; i < kControlTransfers; ++i) ok = file->SetFeature(block, sizeof block) && ok;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        seconds += took.count();
        if (!ok) state.SkipWithError("transfer failed");
        device->ClearRecords();
    }
    file.reset();
    Bench::Instance().Unplug(id.path);
    WaitForMessages();
    g_platformMsPerUpdate = seconds * 1000.0 / static_cast<double>(state.iterations());
    state.counters["floor_ms"] = kFloorMs;
    state.counters["x_floor"] = g_platformMsPerUpdate / kFloorMs;
}

void FullUpdateFullSpeedVirtual(benchmark::State& state) {
    StartLibrary();
    Bench& bench = Bench::Instance();
    QuietOutput quiet;
    double virtualMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.UseVirtualTime(true);
        auto controller = PlugController(true);
        const uint32_t handle = HandleOf(kAppPid);
        state.ResumeTiming();
        const uint32_t start = bench.Now();
        const uint32_t status = Update(handle);
        virtualMs += bench.Now() - start;
        state.PauseTiming();
        if (status != 0) state.SkipWithError("update failed");
        UnplugController(*controller);
        bench.UseVirtualTime(false);
        state.ResumeTiming();
    }
    const double perUpdate = virtualMs / static_cast<double>(state.iterations());
    state.counters["floor_ms"] = kFloorMs;
    state.counters["virtual_ms"] = perUpdate;
    state.counters["virtual_x_floor"] = perUpdate / kFloorMs;
}

void FullUpdateZeroLatency(benchmark::State& state) {
    StartLibrary();
    Bench::Instance().UseVirtualTime(false);
    QuietOutput quiet;
    for (auto _ : state) {
        state.PauseTiming();
        auto controller = PlugController(false);
        const uint32_t handle = HandleOf(kAppPid);
        state.ResumeTiming();
        if (Update(handle) != 0) state.SkipWithError("update failed");
        state.PauseTiming();
        UnplugController(*controller);
        state.ResumeTiming();
    }
    state.counters["blocks"] = kBlocks;
    state.counters["per_block"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlocks,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(FullUpdatePlatformAlone)
    ->Name("FullUpdate/PlatformAlone")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FullUpdateFullSpeed)
    ->Name("FullUpdate/FullSpeed")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FullUpdateFullSpeedVirtual)
    ->Name("FullUpdate/FullSpeedVirtualClock")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FullUpdateZeroLatency)->Name("FullUpdate/ZeroLatency")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
