// Headset firmware flashes on the bench: a 512 KiB image written into the bench's CX20805 headset.
//
// Flash512KiB/FullSpeed: on an interface with full-speed bus timing and virtual time, so the bench
// clock tells exactly what the flash waits. Reported against the bus floor: every command the chip
// received is one exchange of an interrupt write (1 ms) and one input report fetched over the
// control pipe (2 ms); virtual_x_floor is the flash's bench time over that floor, fetches_per_command
// shows whether the library fetched more than once per reply.
//
// Flash512KiB/ZeroLatency: the same flash without bus time on the real clock: what the library and
// the bench's device side cost per flash and per exchange.
#include <benchmark/benchmark.h>
#include <kvedevice/DeviceLib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "LibraryOnBench.h"
#include "devicelib/headset/RQ4Lib.h"
#include "platform/sim/Bench.h"
#include "platform/sim/devices/Cx20805Headset.h"
#include "platform/sim/devices/SfsImage.h"

namespace {

using kve::sim::Bench;
using kve::sim::Cx20805Headset;
using kve::sim::SfsImageSpec;
using kve::sim::TransferKind;
using kvebench::StartLibrary;
using kvebench::WaitForMessages;

constexpr uint32_t kImageBlocks = 128;  // 512 KiB

// A one-partition image of 512 KiB, and an old-format memory to flash it into.
struct Flashable {
    kve::sim::SfsImage image;
    std::vector<uint8_t> memory;
    std::string path;
};

const Flashable& Case() {
    static const Flashable flashable = [] {
        Flashable f;
        SfsImageSpec spec;
        spec.format = SfsImageSpec::Format::OnePartition;
        spec.seed = 2;
        for (spec.fItems = 1; spec.fItems < kImageBlocks; ++spec.fItems) {
            f.image = kve::sim::MakeSfsImage(spec);
            if (f.image.Blocks() >= kImageBlocks) break;
        }
        SfsImageSpec old;
        old.format = SfsImageSpec::Format::Old;
        old.whole = true;
        f.memory = kve::sim::MakeSfsImage(old).bytes;
        const auto file = std::filesystem::temp_directory_path() / "kve-headset-benchmark.bin";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(f.image.bytes.data()), static_cast<std::streamsize>(f.image.bytes.size()));
        f.path = file.string();
        return f;
    }();
    return flashable;
}

std::shared_ptr<Cx20805Headset> PlugHeadset(bool busLatency) {
    StartLibrary();
    Cx20805Headset::Config config;
    config.contents = Case().memory;
    auto chip = Cx20805Headset::Create(config);
    chip->UseBusLatency(busLatency);
    Bench::Instance().Plug(chip);
    WaitForMessages();
    return chip;
}

void Unplug(Cx20805Headset& chip) {
    chip.PowerOff();
    WaitForMessages();
}

void FullSpeed(benchmark::State& state) {
    Bench& bench = Bench::Instance();
    double virtualMs = 0, floorMs = 0, commands = 0, fetches = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.UseVirtualTime(true);
        auto chip = PlugHeadset(true);
        state.ResumeTiming();
        const uint32_t start = bench.Now();
        const RQ4_STATUS status = RQ4Lib::Instance()->FlashFirmware(Case().path.c_str(), nullptr);
        virtualMs += bench.Now() - start;
        state.PauseTiming();
        if (status != RQ4_STATUS_OK) state.SkipWithError("flash failed");
        commands += chip->CommandCount();
        fetches += chip->Stats(TransferKind::GetInputReport).started;
        floorMs += chip->CommandCount() * double(kve::sim::kFullSpeedLatency.interruptMs + kve::sim::kFullSpeedLatency.controlMs);
        Unplug(*chip);
        bench.UseVirtualTime(false);
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["image_kib"] = Case().image.Blocks() * 4.0;
    state.counters["commands"] = commands / n;
    state.counters["fetches_per_command"] = fetches / commands;
    state.counters["floor_ms"] = floorMs / n;
    state.counters["virtual_ms"] = virtualMs / n;
    state.counters["virtual_x_floor"] = virtualMs / floorMs;
}

void ZeroLatency(benchmark::State& state) {
    Bench::Instance().UseVirtualTime(false);
    double seconds = 0, commands = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto chip = PlugHeadset(false);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const RQ4_STATUS status = RQ4Lib::Instance()->FlashFirmware(Case().path.c_str(), nullptr);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        seconds += took.count();
        state.PauseTiming();
        if (status != RQ4_STATUS_OK) state.SkipWithError("flash failed");
        commands += chip->CommandCount();
        Unplug(*chip);
        state.ResumeTiming();
    }
    state.counters["ms_per_flash"] = seconds * 1000.0 / static_cast<double>(state.iterations());
    state.counters["us_per_exchange"] = seconds * 1e6 / commands;
}

}  // namespace

BENCHMARK(FullSpeed)->Name("Flash512KiB/FullSpeed")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ZeroLatency)->Name("Flash512KiB/ZeroLatency")->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
