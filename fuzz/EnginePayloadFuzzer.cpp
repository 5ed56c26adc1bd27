// Feeds arbitrary payloads of engine command chunks through DeviceLib_Write (and DeviceLib_Read,
// which never serves them) to the bench's virtual engine driver. Invariants: a payload the check refuses sends nothing and answers
// DL_STATUS_BAD_CHUNK; one it accepts answers one of the engine library's statuses; every request
// that reaches the driver is one the driver takes (right size, reserved bytes zero); a macro count
// above 128 reads 128 afterwards.
#include <kvedevice/DeviceLib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "LibraryOnBench.h"
#include "devicelib/engine/EngineChunkFits.h"
#include "platform/sim/devices/VirtualEngineDriver.h"

namespace {

uint32_t g_handle = 0;
std::shared_ptr<kve::sim::VirtualEngineDriver> g_driver;

// The identifiers the engine handler decodes, and two it does not.
constexpr uint32_t kTypes[] = {DLTID_DRIVERCMD,        DLTID_ADDMACRO,         DLTID_CLEARMACROS,
                               DLTID_SETMOUSEACCELDECEL, DLTID_SETMOUSESMOOTHING, DLTID_SETCPIVALUES,
                               DLTID_SETACTIVECPI,     DLTID_CLEARKVECOMMANDS, DLTID_ADDKVECOMMAND,
                               DLTID_RESTOREDRIVERDEFAULTS, DLTID_HIDIO, DLTID_CNXTCMD};

void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_driver = kve::sim::VirtualEngineDriver::Create();
    g_driver->Install();
    g_handle = kvefuzz::StartLibraryOnBench(std::make_shared<kve::sim::VirtualHid>(
        kve::sim::MakeIdentity(0x1038, 0x1369, 1, 1, 0xFFC0, 33, 33, 33, u"Fuzzed Mouse")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const uint32_t type = kTypes[(selector & 0x3F) % (sizeof kTypes / sizeof kTypes[0])];
    // Read sets the read flag on every chunk before the handler sees it, Write clears it.
    const bool read = (selector & 0x80) != 0;
    const uint32_t handed = read ? (type | DEVICELIB_READ_FLAG) : type;
    const uint32_t length = static_cast<uint32_t>(size - 1);
    // One chunk in an exactly sized stream: a read past the payload is caught by the sanitizer.
    std::vector<uint8_t> stream(8 + length);
    std::memcpy(stream.data(), &type, 4);
    std::memcpy(stream.data() + 4, &length, 4);
    if (length > 0) std::memcpy(stream.data() + 8, data + 1, length);
    const bool fits = EngineChunkFits(handed, stream.data() + 8, length);

    g_driver->ClearRequests();
    // Now and then a handle no device has.
    const uint32_t handle = (selector & 0x40) ? g_handle + 1000 : g_handle;
    const uint32_t streamLength = static_cast<uint32_t>(stream.size());
    const uint32_t status = read ? DeviceLib_Read(handle, DLLIB_KVE, stream.data(), streamLength)
                                 : DeviceLib_Write(handle, DLLIB_KVE, stream.data(), streamLength);
    const auto requests = g_driver->Requests();
    if (!fits) {
        Check(status == DL_STATUS_BAD_CHUNK, "a payload too short is refused");
        Check(requests.empty(), "nothing of a refused stream reaches the driver");
        return 0;
    }
    Check(status == 0 || status == KVECMD_NOT_FOUND || status == KVECMD_BAD_DATA ||
              status == KVECMD_CALL_FAILED,
          "a known status");
    for (const auto& request : requests) Check(request.accepted, "the driver takes every request");
    Check(requests.size() <= 1, "one request per chunk");
    if (read) Check(status == 0 && requests.empty(), "a read engine chunk is not served");
    if (handed == DLTID_ADDMACRO) {
        uint32_t count;
        std::memcpy(&count, stream.data() + 8 + 8, 4);
        Check(count <= 128, "the macro count is cut to 128");
    }
    // The driver keeps every macro and binding: forget them now and then.
    static unsigned runs = 0;
    if (++runs % 256 == 0) {
        uint8_t restore[8] = {DLTID_RESTOREDRIVERDEFAULTS, 0, 0, 0, 0, 0, 0, 0};
        DeviceLib_Write(g_handle, DLLIB_KVE, restore, sizeof restore);
    }
    return 0;
}
