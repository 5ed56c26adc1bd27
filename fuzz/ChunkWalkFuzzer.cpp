// Feeds arbitrary buffers to the chunk-stream walk of every entry point and library type, on the
// bench with a virtual interface present and virtual time (pauses cost nothing), and to a
// sequence's look over its template.
#include <kvedevice/DeviceLib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "LibraryOnBench.h"
#include "devicelib/sequencer/Sequence.h"
#include "platform/sim/Bench.h"
#include "platform/sim/Scenario.h"

namespace {
uint32_t g_handle = 0;
std::shared_ptr<kve::sim::VirtualHid> g_device;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_device = std::make_shared<kve::sim::VirtualHid>(kve::sim::ControllerIdentity());
    g_handle = kvefuzz::StartLibraryOnBench(g_device);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    // An exactly sized copy: a read past its end is caught by the address sanitizer.
    std::vector<uint8_t> buffer(data + 1, data + size);
    const uint32_t libType = selector & 0x7;  // 0-3 handlers, 4-7 unknown types
    uint8_t* bytes = buffer.empty() ? nullptr : buffer.data();
    const uint32_t length = static_cast<uint32_t>(buffer.size());
    switch ((selector >> 3) % 4) {
        case 0: DeviceLib_Write(g_handle, libType, bytes, length); break;
        case 1: DeviceLib_Read(g_handle, libType, bytes, length); break;
        case 2: DeviceLib_SendCommand(g_handle, libType, bytes, length); break;
        default: {
            const Sequence sequence("fuzz", g_handle, libType, 1, bytes, length, nullptr, 0,
                                    nullptr, 0);
            (void)sequence.CarriesFirmwareChunk();
            break;
        }
    }
    g_device->ClearRecords();  // the device keeps what it received; don't let it pile up
    return 0;
}
