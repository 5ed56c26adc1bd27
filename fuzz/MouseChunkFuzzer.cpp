// Feeds arbitrary streams of mouse-family chunks to every entry point, on the bench with the
// stand-in z5api library and its mouse installed, so that chunks that pass the stream check reach
// the mouse library. Besides the sanitizers (an exactly sized buffer: nothing past it is touched), it
// checks that every opened mouse reference is closed again, that the first chunk's length word and
// the bits of its type word below the read flag stay as they were, and that the status is one the
// mouse family can give.
#include <kvedevice/DeviceLib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "LibraryOnBench.h"
#include "platform/sim/Bench.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/devices/Z5Mouse.h"

namespace {
uint32_t g_handle = 0;
std::shared_ptr<z5api::VirtualMouse> g_mouse;

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Known(uint32_t status) {
    switch (status) {
        case 0:
        case DL_STATUS_BAD_CHUNK:
        case DL_STATUS_NO_DEVICE:
        case Z5_STATUS_BAD_CHUNK:
        case Z5_STATUS_READ_FAILED:
        case Z5_STATUS_WRITE_FAILED: return true;
        default: return false;
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_mouse = kve::sim::InstallZ5Mouse();
    g_handle = kvefuzz::StartLibraryOnBench(std::make_shared<kve::sim::VirtualHid>(kve::sim::MouseIdentity()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    std::vector<uint8_t> buffer(data + 1, data + size);
    uint8_t* bytes = buffer.empty() ? nullptr : buffer.data();
    const auto length = static_cast<uint32_t>(buffer.size());
    // Some inputs fail the mouse's calls or leave it without a product id to open.
    g_mouse->Fail(z5api::Function::ReadProfile, (selector & 0x10) != 0);
    g_mouse->Fail(z5api::Function::WriteProfile, (selector & 0x20) != 0);
    g_mouse->SetProductIds({static_cast<uint16_t>((selector & 0x40) ? 0 : kve::sim::MouseIdentity().productId)});
    uint32_t status;
    switch ((selector & 0x3) % 3) {
        case 0: status = DeviceLib_Write(g_handle, DLLIB_Z5, bytes, length); break;
        case 1: status = DeviceLib_Read(g_handle, DLLIB_Z5, bytes, length); break;
        default: status = DeviceLib_SendCommand(g_handle, DLLIB_Z5, bytes, length); break;
    }
    Check(Known(status));
    Check(g_mouse->OpenReferences() == 0);
    Check(g_mouse->MostOpenAtOnce() <= 1);
    if (buffer.size() >= DEVICECHUNK_HEADER_SIZE) {
        uint32_t before[2], after[2];
        std::memcpy(before, data + 1, 8);
        std::memcpy(after, buffer.data(), 8);
        Check(((before[0] ^ after[0]) & ~DEVICELIB_READ_FLAG) == 0);
        Check(before[1] == after[1]);
    }
    g_mouse->ClearCalls();
    return 0;
}
