// The Linux build's engine commands against the user's engine daemon: the daemon's server runs on a
// thread of the test on a socket named by KVENGINE_SOCKET; the library reaches it as its engine
// driver. Without a daemon every engine command answers as without a driver.
#include <gtest/gtest.h>
#include <unistd.h>
#include <kvedevice/DeviceLib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "daemon/kvengined/ServerThread.h"
#include "support/Chunks.h"
#include "support/Descriptors.h"
#include "support/FiredIds.h"
#include "support/HidrawTestbed.h"
#include "support/ListeningLoop.h"
#include "tests/support/EngineChunks.h"

using kvetest::Bytes;
using kvetest::Concat;
using kvetest::MacroPayload;
using kvetest::RawEvent;
using kvetest::U32Bytes;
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

uint32_t Write(uint32_t handle, uint32_t type, const Bytes& payload) {
    Bytes stream = Chunk(type, payload);
    return DeviceLib_Write(handle, DLLIB_KVE, stream.data(), static_cast<uint32_t>(stream.size()));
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
    const Bytes macro = MacroPayload(RawEvent(0, 1, 16, 1),  // fifth button pressed
                                     2, {RawEvent(2, 7, 0x04, 1), RawEvent(2, 7, 0x04, 0)});
    EXPECT_EQ(Write(handle, DLTID_ADDMACRO, macro), 0u);
    EXPECT_EQ(Write(handle, DLTID_ADDKVECOMMAND, Concat({RawEvent(0, 1, 8, 1), U32Bytes(77)})), 0u);
    // Bits 0-7 zero: refused by the library, nothing reaches the daemon.
    EXPECT_EQ(Write(handle, DLTID_SETCPIVALUES, U32Bytes(512)), KVECMD_BAD_DATA);
    EXPECT_EQ(Write(handle, DLTID_SETCPIVALUES, U32Bytes(0x03200190)), 0u);  // 800 and 400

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
    ASSERT_EQ(Write(1, DLTID_SETCPIVALUES, U32Bytes(0x03200190)), 0u);
    first.reset();  // stopped, its connections closed

    ServerThread second;
    ASSERT_TRUE(second.Start(error)) << error;
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(second.Path().c_str(), link.c_str()), 0);
    EXPECT_EQ(Write(1, DLTID_SETCPIVALUES, U32Bytes(0x06400320)), 0u);  // 1600 and 800
    second.Stop();
    EXPECT_EQ(second.core.Store().Store(0x1038, 0x1702).cpi, std::make_pair(0x0640u, 0x0320u));
    unlink(link.c_str());
}

TEST_F(EngineDaemonLinux, FiredBindingsReachTheHostsCallback) {
    StartDaemon();
    ASSERT_EQ(DeviceLib_Initialize(), 0u);
    ASSERT_EQ(DeviceLib_SetCallback(DLCB_KVECOMMAND, kvetest::FiredIds::OnCommand), 0u);
    // Twelve ids: ten in the first answer, the daemon signals again for the rest.
    std::vector<uint32_t> ids;
    for (uint32_t id = 100; id < 112; ++id) ids.push_back(id);
    daemon.Fire(ids);
    EXPECT_EQ(kvetest::FiredIds::WaitFor(12), std::vector<int32_t>(ids.begin(), ids.end()));
}

TEST_F(EngineDaemonLinux, WithoutDaemonEveryEngineCommandFailsTheCall) {
    bed.Plug(Mouse());
    ASSERT_EQ(DeviceLib_Initialize(), 0u);
    const Bytes binding = Concat({RawEvent(0, 1, 8, 1), U32Bytes(77)});
    const Bytes cpi = U32Bytes(0x03200190);
    EXPECT_EQ(Write(0, DLTID_RESTOREDRIVERDEFAULTS, {}), KVECMD_CALL_FAILED);
    EXPECT_EQ(Write(1, DLTID_ADDKVECOMMAND, binding), KVECMD_CALL_FAILED);
    EXPECT_EQ(Write(1, DLTID_CLEARMACROS, {}), KVECMD_CALL_FAILED);
    EXPECT_EQ(Write(1, DLTID_SETCPIVALUES, cpi), KVECMD_CALL_FAILED);
    // The device lookup still comes first.
    EXPECT_EQ(Write(9, DLTID_ADDKVECOMMAND, binding), KVECMD_NOT_FOUND);
}
