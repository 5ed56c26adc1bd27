#pragma once
// What the fuzzers that drive the library on the bench do once at start: the library's diagnostics
// to the null device, virtual time (pauses cost nothing), the given interface plugged in, the
// library initialised; returns the interface's handle.
#include <kvedevice/DeviceLib.h>

#include <cstdio>
#include <memory>

#include "bench/FirstDevice.h"
#include "platform/sim/Bench.h"

namespace kvefuzz {

inline uint32_t StartLibraryOnBench(std::shared_ptr<kve::sim::VirtualHid> device) {
    std::freopen("/dev/null", "w", stdout);
    kve::sim::Bench& bench = kve::sim::Bench::Instance();
    bench.UseVirtualTime(true);
    bench.Plug(std::move(device));
    DeviceLib_Initialize();
    return kvebench::FirstDeviceHandle();
}

}  // namespace kvefuzz
