// The bench's engine controller as a host sees it through HID chunks: its version queries in both
// modes, the switch into and out of update mode on the same interface or by re-enumerating, and
// faults steered onto every exchange of a command or onto every exchange.
#include <gtest/gtest.h>

#include <cstring>

#include "support/EngineFixture.h"

namespace kvetest {
namespace {

using Mode = EngineController::Mode;

class EngineControllerTest : public EngineTest {
protected:
    // Reads one query's answer: the 33-byte payload of the HID chunk after the read.
    static std::vector<uint8_t> Query(uint32_t handle, uint8_t subCommand) {
        std::vector<uint8_t> stream = ControllerCommand(0x10, subCommand);
        EXPECT_EQ(DeviceLib_Read(handle, DLLIB_HID, stream.data(), 44), 0u);
        return std::vector<uint8_t>(stream.begin() + 8, stream.begin() + 8 + 33);
    }
    static uint32_t Send(uint32_t handle, uint8_t command, uint8_t subCommand) {
        std::vector<uint8_t> stream = ControllerCommand(command, subCommand);
        return DeviceLib_Write(handle, DLLIB_HID, stream.data(), 44);
    }
};

TEST_F(EngineControllerTest, AnswersVersionQueriesInNormalAndUpdateMode) {
    EngineController::Config config;
    config.systemVersion = 0x44;
    config.systemVersionLow = 0x07;
    config.radioText = "Radio 20140107";
    config.thirdQueryReply = {0x03, 0x09};
    auto controller = PlugController(config);
    StartLibrary();
    const uint32_t handle = Handle(0x1414);

    for (Mode mode : {Mode::Normal, Mode::Update}) {
        if (mode == Mode::Update) {
            ASSERT_EQ(Send(handle, 0x02, 0x10), 0u);
        }
        ASSERT_EQ(controller->CurrentMode(), mode);
        const std::vector<uint8_t> system = Query(handle, 0x00);
        EXPECT_EQ(system[1] + 256 * system[2], 0x4407);
        const std::vector<uint8_t> radio = Query(handle, 0x02);
        EXPECT_STREQ(reinterpret_cast<const char*>(radio.data() + 1), "Radio 20140107");
        const std::vector<uint8_t> third = Query(handle, 0x03);
        EXPECT_EQ(third[1], 0x03);
        EXPECT_EQ(third[2], 0x09);
    }
    // The switch kept the interface: same handle, same product id.
    EXPECT_EQ(Handle(0x1414), handle);
}

TEST_F(EngineControllerTest, ReEnumeratesUnderTheUpdateProductIdAndBackWithoutAnUpdate) {
    EngineController::Config config;
    config.updateProductId = 0x1415;
    config.reEnumerateForUpdate = true;
    auto controller = PlugController(config);
    StartLibrary();
    const uint32_t normal = Handle(0x1414);

    // The host finds the device under its new identity as soon as the write returns.
    ASSERT_EQ(Send(normal, 0x02, 0x10), 0u);
    EXPECT_EQ(Handle(0x1414), 0u);
    const uint32_t update = Handle(0x1415);
    ASSERT_NE(update, 0u);
    EXPECT_EQ(controller->Present()->Identity().productId, 0x1415);

    // Leaving update mode without programming: back in normal operation with the old firmware.
    ASSERT_EQ(Send(update, 0x01, 0x00), 0u);
    EXPECT_EQ(Handle(0x1415), 0u);
    const uint32_t back = Handle(0x1414);
    ASSERT_NE(back, 0u);
    EXPECT_NE(back, normal);
    EXPECT_EQ(controller->CurrentMode(), Mode::Normal);
    EXPECT_EQ(Query(back, 0x00)[2], 0x44);

    // Switched off while unplugged and on again: listed under a new handle in normal operation.
    controller->UnplugNow();
    Settle();
    EXPECT_EQ(Handle(0x1414), 0u);
    controller->PowerCycle();
    const uint32_t again = Handle(0x1414);
    ASSERT_NE(again, 0u);
    EXPECT_NE(again, back);
    EXPECT_EQ(Query(again, 0x00)[2], 0x44);
}

TEST_F(EngineControllerTest, FaultsOnEveryExchangeOfACommandOrOnEveryExchange) {
    using Fault = EngineController::Fault;
    bench.UseVirtualTime(true);  // an unanswered read waits for its polls
    auto controller = PlugController(EngineController::Config{});
    StartLibrary();
    const uint32_t handle = Handle(0x1414);
    const auto lastAccepted = [&] { return controller->Exchanges().back().accepted; };

    // Every query is taken and goes unanswered; other commands are served.
    controller->InjectFault(0x10, EngineController::kEveryOccurrence, Fault::Silent);
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> stream = ControllerCommand(0x10, 0x00);
        EXPECT_NE(DeviceLib_Read(handle, DLLIB_HID, stream.data(), 44), 0u);
        EXPECT_TRUE(lastAccepted());
    }
    ASSERT_EQ(Send(handle, 0x02, 0x10), 0u);
    EXPECT_EQ(controller->CurrentMode(), Mode::Update);

    // Every exchange fails, whatever its command; the rule injected first still decides the
    // queries.
    controller->InjectFaultOnEveryExchange(Fault::Fail);
    EXPECT_NE(Send(handle, 0x01, 0x00), 0u);
    EXPECT_FALSE(lastAccepted());
    EXPECT_EQ(controller->CurrentMode(), Mode::Update);  // the refused leave changed nothing
    EXPECT_NE(Send(handle, 0x22, 0x00), 0u);
    EXPECT_FALSE(lastAccepted());
    std::vector<uint8_t> stream = ControllerCommand(0x10, 0x00);
    EXPECT_NE(DeviceLib_Read(handle, DLLIB_HID, stream.data(), 44), 0u);
    EXPECT_TRUE(lastAccepted());
    EXPECT_EQ(controller->Count(0x10), 4u);
}

}  // namespace
}  // namespace kvetest
