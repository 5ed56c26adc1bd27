/*
 * Prepares engine command tests. Each test starts with a reset bench and an empty record of fired
 * commands. The virtual engine driver is installed and the maker's mouse is plugged before the
 * library starts. Record is the callback that tests register. It appends under a lock, and Fired
 * returns a copy of the record to the test thread.
 */
#include "support/EngineDriverFixture.h"

#include <cstring>
#include <mutex>

namespace kvetest {

namespace {
std::mutex g_firedLock;
std::vector<FiredCommand> g_fired;
}  // namespace

void EngineDriverTest::SetUp() {
    BenchTest::SetUp();
    {
        std::lock_guard<std::mutex> hold(g_firedLock);
        g_fired.clear();
    }
    driver = VirtualEngineDriver::Create();
    driver->Install();
    Plug(MakeIdentity(0x1038, kMouseProductId, 1));
}

void EngineDriverTest::TearDown() {
    // Unregisters the callback unless the test has already destroyed the engine command library.
    if (!released) DeviceLib_SetCallback(DLCB_KVECOMMAND, nullptr);
    BenchTest::TearDown();
}

void EngineDriverTest::StartLibrary() {
    DeviceLib_Initialize();
    ASSERT_TRUE(WaitForMessageThread());
    // Another maker's device is listed when it arrives after the first enumeration.
    Plug(MakeIdentity(kForeignVendorId, kForeignProductId, 2));
    Settle();
    mouse = Handle(kMouseProductId);
    foreign = Handle(kForeignProductId);
    ASSERT_NE(mouse, 0u);
    ASSERT_NE(foreign, 0u);
}

uint32_t EngineDriverTest::Write(uint32_t handle, Bytes stream) {
    return DeviceLib_Write(handle, DLLIB_KVE, stream.data(), static_cast<uint32_t>(stream.size()));
}

uint32_t EngineDriverTest::Read(uint32_t handle, Bytes stream) {
    return DeviceLib_Read(handle, DLLIB_KVE, stream.data(), static_cast<uint32_t>(stream.size()));
}

void EngineDriverTest::Record(DeviceInfo* device, void* id) {
    FiredCommand fired;
    fired.nullDevice = device == nullptr;
    // The callback's id argument is read as a 4-byte int32.
    std::memcpy(&fired.id, id, sizeof fired.id);
    // The calling thread is kept so that tests can check which thread fired the command.
    fired.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> hold(g_firedLock);
    g_fired.push_back(fired);
}

std::vector<FiredCommand> EngineDriverTest::Fired() {
    std::lock_guard<std::mutex> hold(g_firedLock);
    return g_fired;
}

bool EngineDriverTest::WaitForFired(size_t count) {
    // Polls until at least `count` calls have arrived, within Eventually's default 3000 ms.
    return Eventually([count] { return Fired().size() >= count; });
}

}  // namespace kvetest
