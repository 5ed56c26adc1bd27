// Engine commands on the Windows backend where the engine driver is not installed (as under wine):
// every driver request fails without effect, and every command answers as the driver's absence
// makes it.
#include <gtest/gtest.h>
#include <kvedevice/DeviceLib.h>

#include <vector>

#include "devicelib/engine/DriverClient.h"
#include "devicelib/engine/KVECmdLib.h"

namespace kvetest {
namespace {

TEST(EngineOnWin32Test, WithoutTheDriverEveryRequestFails) {
    DriverClient client;
    const uint32_t points[10] = {};
    DriverTriggeredCommands fired;
    uint32_t returned = 7;
    EXPECT_FALSE(client.MacroClientStart());
    EXPECT_FALSE(client.MacroClientStop());
    EXPECT_FALSE(client.CommandClientStart());
    EXPECT_FALSE(client.CommandClientStop());
    EXPECT_FALSE(client.RestoreDefaults());
    EXPECT_FALSE(client.AddMacro(0x1038, 0x1369, InputEvent{}, std::vector<InputEvent>(3)));
    EXPECT_FALSE(client.ClearMacros(0x1038, 0x1369));
    EXPECT_FALSE(client.AddCommandBinding(0x1038, 0x1369, InputEvent{}, 1));
    EXPECT_FALSE(client.ClearCommandBindings(0x1038, 0x1369));
    EXPECT_FALSE(client.SetAcceleration(0x1038, 0x1369, true, 1, points));
    EXPECT_FALSE(client.SetDeceleration(0x1038, 0x1369, true, 1, points));
    EXPECT_FALSE(client.SetSmoothing(0x1038, 0x1369, 1, 800));
    EXPECT_FALSE(client.SetCpiValues(0x1038, 0x1369, 0x03200190));
    EXPECT_FALSE(client.SetActiveCpi(0x1038, 0x1369, 1));
    EXPECT_FALSE(client.RegisterBindingEvent(0x1234));
    EXPECT_FALSE(client.GetTriggeredCommands(fired, returned));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(fired.count, 0u);
}

TEST(EngineOnWin32Test, CommandsAnswerAsTheDriverIsAbsent) {
    ASSERT_EQ(DeviceLib_Initialize(), 0u);
    // The listener has its event, but the driver cannot be given it.
    EXPECT_EQ(KVECmdLib::Instance()->NotifyBindingListenerReady(), KVECMD_CALL_FAILED);
    uint8_t restore[8] = {DLTID_RESTOREDRIVERDEFAULTS, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(DeviceLib_Write(0x7777, DLLIB_KVE, restore, sizeof restore), KVECMD_CALL_FAILED);
    // No device has the handle: refused before the driver is tried.
    uint8_t clear[8] = {DLTID_CLEARMACROS, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(DeviceLib_Write(0x7777, DLLIB_KVE, clear, sizeof clear), KVECMD_NOT_FOUND);
    uint8_t cpi[12] = {DLTID_SETCPIVALUES, 0, 0, 0, 4, 0, 0, 0, 0x00, 0x02, 0, 0};
    EXPECT_EQ(DeviceLib_Write(0x7777, DLLIB_KVE, cpi, sizeof cpi), KVECMD_NOT_FOUND);
}

}  // namespace
}  // namespace kvetest
