// The Linux build's engine commands against the user's engine daemon: the daemon's server runs on a
// thread of the test on a socket named by KVENGINE_SOCKET; the library reaches it as its engine
// driver. Without a daemon every engine command answers as without a driver.
#include <gtest/gtest.h>
#include <unistd.h>
#include <kvedevice/DeviceLib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/kvengined/ServerThread.h"
#include "support/Chunks.h"
#include "support/Descriptors.h"
#include "support/HidrawTestbed.h"
#include "support/ListeningLoop.h"

using kvetest::Bytes;
using kvetest::Chunk;
namespace descriptors = kvetest::descriptors;
using namespace kve::engined;

namespace {

kvetest::EmulatedIdentity Mouse() {
    kvetest::EmulatedIdentity id;
    id.vendorId = 0x1038;
    id.productId = 0x1702;
    id.product = "Emulated Mouse";
    id.descriptor = descriptors::BootMouse();
    return id;
}

void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A host's raw event: kind, usage page, code, value.
Bytes RawEvent(uint8_t kind, uint8_t page, uint16_t code, uint32_t value) {
    Bytes b{kind, page, static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)};
    PutU32(b, value);
    return b;
}

uint32_t Write(uint32_t handle, uint32_t type, const Bytes& payload) {
    Bytes stream = Chunk(type, payload);
    return DeviceLib_Write(handle, DLLIB_KVE, stream.data(), static_cast<uint32_t>(stream.size()));
}

std::mutex g_lock;
std::condition_variable g_fired;
std::vector<int32_t> g_ids;

void OnCommand(DeviceInfo* device, void* data) {
    int32_t id;
    std::memcpy(&id, data, sizeof id);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (device == nullptr) g_ids.push_back(id);
    }
    g_fired.notify_all();
}

class EngineDaemonLinux : public ::testing::Test {
protected:
    void SetUp() override { setenv("KVENGINE_SOCKET", daemon.Path().c_str(), 1); }
    void TearDown() override { kvetest::WaitForListeningLoop(); }
    void StartDaemon() {
        std::string error;
        ASSERT_TRUE(daemon.Start(error)) << error;
    }
    // The store, read once the daemon has stopped.
    DriverSettings StoreAfterStop(uint16_t vendor, uint16_t product) {
        daemon.Stop();
        return daemon.core.Store().Store(vendor, product);
    }

    kvetest::HidrawTestbed bed;
    ServerThread daemon;
};

}  // namespace

TEST_F(EngineDaemonLinux, EngineCommandsReachTheDaemonsStore) {
    bed.Plug(Mouse());
    StartDaemon();
    ASSERT_EQ(DeviceLib_Initialize(), 0u);
    const uint32_t handle = 1;

    EXPECT_EQ(Write(0, DLTID_RESTOREDRIVERDEFAULTS, {}), 0u);
    Bytes macro = RawEvent(0, 1, 16, 1);  // fifth button pressed
    PutU32(macro, 2);
    for (const Bytes& e : {RawEvent(2, 7, 0x04, 1), RawEvent(2, 7, 0x04, 0)})
        macro.insert(macro.end(), e.begin(), e.end());
    EXPECT_EQ(Write(handle, DLTID_ADDMACRO, macro), 0u);
    Bytes binding = RawEvent(0, 1, 8, 1);
    PutU32(binding, 77);
    EXPECT_EQ(Write(handle, DLTID_ADDKVECOMMAND, binding), 0u);
    Bytes cpi;
    PutU32(cpi, 512);  // bits 0-7 zero: refused by the library, nothing reaches the daemon
    EXPECT_EQ(Write(handle, DLTID_SETCPIVALUES, cpi), KVECMD_BAD_DATA);
    cpi.clear();
    PutU32(cpi, 0x03200190);  // 800 and 400
    EXPECT_EQ(Write(handle, DLTID_SETCPIVALUES, cpi), 0u);

    const DriverSettings store = StoreAfterStop(0x1038, 0x1702);
    ASSERT_EQ(store.macros.size(), 1u);
    EXPECT_EQ(store.macros[0].trigger, (DriverTrigger{0x1038, 0x1702, 0, 1, 16, 1}));
    EXPECT_EQ(store.macros[0].steps,
              (std::vector<DriverStep>{{2, 0x1E, 0, 0x1E}, {2, 0x1E, 1, 0x1001E}}));
    ASSERT_EQ(store.bindings.size(), 1u);
    EXPECT_EQ(store.bindings[0].commandId, 77u);
    EXPECT_EQ(store.cpi, std::make_pair(0x0320u, 0x0190u));
}

// The library keeps its connection between commands: one kept from a daemon that has since
// stopped is not used for the next command, which reaches the daemon now listening there.
TEST_F(EngineDaemonLinux, ACommandAfterTheDaemonRestartedReachesTheNewOne) {
    bed.Plug(Mouse());
    const std::string link = std::string(std::getenv("UMOCKDEV_DIR")) + "/kvengine.sock";
    auto first = std::make_unique<ServerThread>();
    std::string error;
    ASSERT_TRUE(first->Start(error)) << error;
    ASSERT_EQ(symlink(first->Path().c_str(), link.c_str()), 0);
    setenv("KVENGINE_SOCKET", link.c_str(), 1);
    ASSERT_EQ(DeviceLib_Initialize(), 0u);
    Bytes cpi;
    PutU32(cpi, 0x03200190);
    ASSERT_EQ(Write(1, DLTID_SETCPIVALUES, cpi), 0u);
    first.reset();  // stopped, its connections closed

    ServerThread second;
    ASSERT_TRUE(second.Start(error)) << error;
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(second.Path().c_str(), link.c_str()), 0);
    cpi.clear();
    PutU32(cpi, 0x06400320);  // 1600 and 800
    EXPECT_EQ(Write(1, DLTID_SETCPIVALUES, cpi), 0u);
    second.Stop();
    EXPECT_EQ(second.core.Store().Store(0x1038, 0x1702).cpi, std::make_pair(0x0640u, 0x0320u));
    unlink(link.c_str());
}

TEST_F(EngineDaemonLinux, FiredBindingsReachTheHostsCallback) {
    StartDaemon();
    ASSERT_EQ(DeviceLib_Initialize(), 0u);
    ASSERT_EQ(DeviceLib_SetCallback(DLCB_KVECOMMAND, OnCommand), 0u);
    // Twelve ids: ten in the first answer, the daemon signals again for the rest.
    std::vector<uint32_t> ids;
    for (uint32_t id = 100; id < 112; ++id) ids.push_back(id);
    daemon.Fire(ids);
    std::unique_lock<std::mutex> hold(g_lock);
    ASSERT_TRUE(g_fired.wait_for(hold, std::chrono::seconds(5), [] { return g_ids.size() >= 12; }));
    EXPECT_EQ(g_ids, std::vector<int32_t>(ids.begin(), ids.end()));
}

TEST_F(EngineDaemonLinux, WithoutDaemonEveryEngineCommandFailsTheCall) {
    bed.Plug(Mouse());
    ASSERT_EQ(DeviceLib_Initialize(), 0u);
    Bytes binding = RawEvent(0, 1, 8, 1);
    PutU32(binding, 77);
    Bytes cpi;
    PutU32(cpi, 0x03200190);
    EXPECT_EQ(Write(0, DLTID_RESTOREDRIVERDEFAULTS, {}), KVECMD_CALL_FAILED);
    EXPECT_EQ(Write(1, DLTID_ADDKVECOMMAND, binding), KVECMD_CALL_FAILED);
    EXPECT_EQ(Write(1, DLTID_CLEARMACROS, {}), KVECMD_CALL_FAILED);
    EXPECT_EQ(Write(1, DLTID_SETCPIVALUES, cpi), KVECMD_CALL_FAILED);
    // The device lookup still comes first.
    EXPECT_EQ(Write(9, DLTID_ADDKVECOMMAND, binding), KVECMD_NOT_FOUND);
}
