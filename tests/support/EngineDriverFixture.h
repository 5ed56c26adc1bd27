#pragma once
// Shared support of the engine command tests: the bench's virtual engine driver, a mouse of the
// maker and a device of another maker listed by the library, engine chunk streams and host raw
// events, and the host's engine-command callback.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/devices/VirtualEngineDriver.h"
#include "support/BenchFixture.h"
#include "support/Chunks.h"
#include "support/EngineChunks.h"

namespace kvetest {

using kve::sim::VirtualEngineDriver;
// One fired command as the host's callback saw it.
struct FiredCommand {
    bool nullDevice = false;
    int32_t id = 0;
    std::thread::id thread;
};

class EngineDriverTest : public BenchTest {
protected:
    static constexpr uint16_t kMouseProductId = 0x1369;
    static constexpr uint16_t kForeignVendorId = 0x046A;
    static constexpr uint16_t kForeignProductId = 0x0011;

    void SetUp() override;
    void TearDown() override;

    // Initialises the library and waits until it lists the mouse and the foreign device.
    void StartLibrary();
    static uint32_t Write(uint32_t handle, Bytes stream);
    static uint32_t Read(uint32_t handle, Bytes stream);

    // Records the engine-command callback's calls.
    static void Record(DeviceInfo* device, void* id);
    static std::vector<FiredCommand> Fired();
    static bool WaitForFired(size_t count);

    std::shared_ptr<VirtualEngineDriver> driver;
    bool released = false;  // the test destroyed the engine command library
    uint32_t mouse = 0;
    uint32_t foreign = 0;
};

}  // namespace kvetest
