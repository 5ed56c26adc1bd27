// Per-report cost of the Linux backend against the hidapi library (hidraw flavour) on the same
// emulated hidraw device (umockdev): feature report round trip, output report write, input report
// read. Each is measured at the platform layer (HidFile) and through the whole HID layer
// (HIDLib::Read/Write by handle). The emulation's own cost is in every figure alike; the input
// figures include queueing the report on the emulated device.
#include "FirstDevice.h"
#include <benchmark/benchmark.h>
#include <hidapi.h>
#include <kvedevice/DeviceLib.h>

#include <cstdio>
#include <memory>

#include "devicelib/hid/HIDLib.h"
#include "platform/HidFile.h"
#include "support/Descriptors.h"
#include "support/HidrawTestbed.h"

namespace platform = kve::platform;
using kvetest::Bytes;

namespace {

constexpr uint32_t kLength = 33;  // the emulated device's reports, id byte included
const char* const kNode = "/dev/hidraw0";

struct Setup {
    kvetest::HidrawTestbed bed;
    std::shared_ptr<kvetest::EmulatedHidraw> device;
    std::unique_ptr<platform::HidFile> file;
    hid_device* peer = nullptr;
    unsigned handle = 0;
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

int main(int argc, char** argv) {
    kvetest::RunUnderPreload(argv);
    benchmark::Initialize(&argc, argv);

    Setup setup;
    kvetest::EmulatedIdentity identity;
    identity.descriptor = kvetest::descriptors::VendorCommand();
    setup.device = setup.bed.Plug(identity);
    setup.device->SetFeatureAnswer(Report(0x44));
    setup.file = platform::OpenHidPath(u"/dev/hidraw0");
    hid_init();
    setup.peer = hid_open_path(kNode);
    if (!setup.file || !setup.peer || DeviceLib_Initialize() != 0) {
        std::fprintf(stderr, "bench_hidraw: the emulated device could not be opened\n");
        return 1;
    }
    setup.handle = kvebench::FirstDeviceHandle();
    g_setup = &setup;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    hid_close(setup.peer);
    hid_exit();
    return 0;
}
