// The engine driver client: the buffers as the bench's driver decodes them, its own refusals, and
// one open and close of the driver around every request.
#include <gtest/gtest.h>

#include "devicelib/engine/DriverClient.h"
#include "support/EngineDriverFixture.h"

namespace kvetest {
namespace {

using Step = VirtualEngineDriver::Step;
using Trigger = VirtualEngineDriver::Trigger;

// Sets only these four fields; each case in the table below varies them.
InputEvent Event(uint32_t kind, uint32_t usagePage, uint16_t code, uint32_t value) {
    InputEvent event;
    event.kind = kind;
    event.usagePage = usagePage;
    event.code = code;
    event.value = value;
    return event;
}

class DriverClientTest : public EngineDriverTest {
protected:
    DriverClient client;
};

TEST_F(DriverClientTest, MacroEventsAsTheDriverReplaysThem) {
    // value is (high << 16) | low: for the wheel case, high 120 is 0x78, giving 0x00780400.
    struct Case {
        InputEvent event;
        Step step;  // type, low, high, value (bytes 4 to 7)
    };
    const Case cases[] = {
        {Event(0, 1, 1, 1), {0, 0x0001, 0, 0x00000001}},
        {Event(0, 1, 1, 0), {0, 0x0002, 0, 0x00000002}},
        {Event(0, 1, 2, 1), {0, 0x0004, 0, 0x00000004}},
        {Event(0, 1, 4, 0), {0, 0x0020, 0, 0x00000020}},
        {Event(0, 1, 8, 1), {0, 0x0040, 0, 0x00000040}},
        {Event(0, 1, 16, 0), {0, 0x0200, 0, 0x00000200}},
        {Event(0, 1, 32, 1), {0, 0, 0, 0}},  // buttons past the fifth carry no flags
        {Event(0, 1, 128, 0), {0, 0, 0, 0}},
        {Event(1, 1, 0, 1), {1, 0x0400, 120, 0x00780400}},
        {Event(1, 1, 0, 0), {1, 0x0400, 0xFF88, 0xFF880400}},
        {Event(2, 7, 0x04, 1), {2, 0x1E, 0, 0x0000001E}},        // A pressed
        {Event(2, 7, 0x04, 0), {2, 0x1E, 1, 0x0001001E}},        // A released
        {Event(2, 7, 0x58, 1), {2, 0x1C, 2, 0x0002001C}},        // keypad Enter: extended
        {Event(2, 7, 0x58, 0), {2, 0x1C, 3, 0x0003001C}},
        {Event(2, 7, 0x4F, 1), {2, 0, 0, 0}},                    // no scan code for the usage
        {Event(3, 1, 0, 77), {0, 0, 0, 0}},                      // all zero
        {Event(4, 1, 0, 0xDEADBEEF), {4, 0xBEEF, 0xDEAD, 0xDEADBEEF}},
    };
    std::vector<InputEvent> events;
    for (const Case& c : cases) events.push_back(c.event);
    // The trigger is a separate event; it is stored as the macro's trigger, not as a step.
    ASSERT_TRUE(client.AddMacro(0x1038, 0x1369, Event(2, 12, 0xE9, 1), events));

    const auto macros = driver->Store(0x1038, 0x1369).macros;
    ASSERT_EQ(macros.size(), 1u);
    EXPECT_EQ(macros[0].trigger, (Trigger{0x1038, 0x1369, 2, 12, 0xE9, 1}));
    // One step per event, in the order given.
    ASSERT_EQ(macros[0].steps.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(macros[0].steps[i], cases[i].step);
    }
}

TEST_F(DriverClientTest, TriggersOfPlainValueKindsAreSentAsKindZero) {
    ASSERT_TRUE(client.AddCommandBinding(0x1038, 0x1369, Event(4, 1, 0, 9), 42));
    ASSERT_TRUE(client.AddMacro(0x1038, 0x1369, Event(3, 7, 0, 5), {}));
    const auto settings = driver->Store(0x1038, 0x1369);
    ASSERT_EQ(settings.bindings.size(), 1u);
    // A kind 4 trigger is stored with type 0, keeping usage page, code and value.
    EXPECT_EQ(settings.bindings[0].trigger, (Trigger{0x1038, 0x1369, 0, 1, 0, 9}));
    EXPECT_EQ(settings.bindings[0].commandId, 42u);
    // A macro without events: count 0, every slot zero (the driver refuses anything else).
    ASSERT_EQ(settings.macros.size(), 1u);
    EXPECT_EQ(settings.macros[0].trigger, (Trigger{0x1038, 0x1369, 0, 7, 0, 5}));
    EXPECT_TRUE(settings.macros[0].steps.empty());
}

TEST_F(DriverClientTest, RefusedArgumentsNeverOpenTheDriver) {
    // The CPI word is two 16-bit halves, and each must be nonzero.
    EXPECT_FALSE(client.SetCpiValues(0x1038, 0x1369, 0x03200000));  // low half 0
    EXPECT_FALSE(client.SetCpiValues(0x1038, 0x1369, 0x00000190));  // high half 0
    EXPECT_FALSE(client.SetActiveCpi(0x1038, 0x1369, 0));
    // Only 1 and 2 are accepted as the active CPI.
    EXPECT_FALSE(client.SetActiveCpi(0x1038, 0x1369, 3));
    // 129 events is one over the 128 a macro may hold.
    EXPECT_FALSE(client.AddMacro(0x1038, 0x1369, InputEvent{}, std::vector<InputEvent>(129)));
    // No open at all shows every refusal above is decided before the driver is touched.
    EXPECT_EQ(driver->Opens(), 0u);

    EXPECT_TRUE(client.SetCpiValues(0x1038, 0x1369, (800u << 16) | 400u));
    EXPECT_TRUE(client.SetActiveCpi(0x1038, 0x1369, 1));
    EXPECT_TRUE(client.SetActiveCpi(0x1038, 0x1369, 2));
    EXPECT_TRUE(client.AddMacro(0x1038, 0x1369, InputEvent{}, std::vector<InputEvent>(128)));
    const auto settings = driver->Store(0x1038, 0x1369);
    // The high half (800) is stored first and the low half (400) second.
    EXPECT_EQ(settings.cpi, std::make_pair(800u, 400u));
    EXPECT_EQ(settings.activeCpi, 2u);
    EXPECT_EQ(settings.macros.at(0).steps.size(), 128u);
}

TEST_F(DriverClientTest, EveryExchangeOpensAndClosesTheDriver) {
    const uint32_t points[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_TRUE(client.MacroClientStart());
    ASSERT_TRUE(client.CommandClientStart());
    ASSERT_TRUE(client.SetAcceleration(0x1038, 0x1369, true, 7, points));
    ASSERT_TRUE(client.SetDeceleration(0x1038, 0x1369, false, 0, points));
    ASSERT_TRUE(client.SetSmoothing(0x1038, 0x1369, 0, 1600));
    ASSERT_TRUE(client.ClearMacros(0x1038, 0x1369));
    ASSERT_TRUE(client.RegisterBindingEvent(0x1234));
    // Seven calls, seven opens, and none left open afterwards.
    EXPECT_EQ(driver->Opens(), 7u);
    EXPECT_EQ(driver->OpenDevices(), 0u);
    EXPECT_TRUE(driver->MacroClientRunning());
    EXPECT_TRUE(driver->CommandClientRunning());
    EXPECT_EQ(driver->RegisteredEvents(), std::vector<uint32_t>{0x1234});

    const auto settings = driver->Store(0x1038, 0x1369);
    ASSERT_TRUE(settings.acceleration && settings.deceleration && settings.smoothing);
    EXPECT_TRUE(settings.acceleration->enabled);
    EXPECT_EQ(settings.acceleration->factor, 7u);
    EXPECT_EQ(settings.acceleration->points[9], 10u);
    EXPECT_FALSE(settings.deceleration->enabled);
    EXPECT_FALSE(settings.smoothing->enabled);  // enabled follows the first value
    EXPECT_EQ(settings.smoothing->second, 1600u);
    // Device word: (vendor id << 16) | product id.
    EXPECT_EQ(driver->RequestsOf(VirtualEngineDriver::kClearMacros).at(0).input,
              (Bytes{0x69, 0x13, 0x38, 0x10}));
}

TEST_F(DriverClientTest, FailuresAreFalse) {
    // Absent, open refused, request failed: false, and nothing is stored.
    VirtualEngineDriver::Uninstall();
    EXPECT_FALSE(client.RestoreDefaults());
    EXPECT_FALSE(client.ClearCommandBindings(0x1038, 0x1369));
    driver->Install();
    driver->faults.refuseOpen = true;
    EXPECT_FALSE(client.SetSmoothing(0x1038, 0x1369, 1, 2));
    // A refused open means no request reached the driver.
    EXPECT_TRUE(driver->Requests().empty());
    driver->faults.refuseOpen = false;
    driver->FailCode(VirtualEngineDriver::kSetSmoothing);
    EXPECT_FALSE(client.SetSmoothing(0x1038, 0x1369, 1, 2));
    EXPECT_FALSE(driver->Store(0x1038, 0x1369).smoothing);
    EXPECT_EQ(driver->OpenDevices(), 0u);
    // Failing one code leaves requests with other codes working.
    EXPECT_TRUE(client.ClearMacros(0x1038, 0x1369));  // other codes still work
}

TEST_F(DriverClientTest, TriggeredCommandsNeverClaimMoreThanTheBuffer) {
    ASSERT_TRUE(client.RegisterBindingEvent(0x1234));
    driver->Fire({5, 6});
    // The driver claims 400 bytes returned; returned must still be clamped to the size of the
    // buffer.
    driver->faults.bytesReturned = 400;
    DriverTriggeredCommands fired;
    uint32_t returned = 0;
    ASSERT_TRUE(client.GetTriggeredCommands(fired, returned));
    EXPECT_EQ(returned, sizeof fired);
    // The count and ids still come through intact despite the inflated byte count.
    EXPECT_EQ(fired.count, 2u);
    EXPECT_EQ(fired.ids[1], 6u);
}

}  // namespace
}  // namespace kvetest
