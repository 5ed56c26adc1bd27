// The daemon's input side on plain events: triggers named as raw input names them, macros played
// as evdev events, and what a held device passes on or consumes.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "daemon/kvengined/InputRouting.h"

namespace {

using namespace kve::engined;
namespace ev = kve::platform::evdev;

// Kernel numbers, written here as the kernel's input codes define them.
constexpr uint16_t KEY_ESC = 1, KEY_A = 30, KEY_B = 48, KEY_LEFTCTRL = 29, KEY_RIGHTCTRL = 97,
                   KEY_UP = 103, KEY_LEFTMETA = 125, KEY_SYSRQ = 99, KEY_KPEQUAL = 117,
                   BTN_LEFT = 0x110, BTN_RIGHT = 0x111, BTN_EXTRA = 0x114, BTN_FORWARD = 0x115,
                   REL_X = 0, REL_WHEEL = 8, REL_WHEEL_HI_RES = 11;
constexpr uint16_t EV_SYN = 0, EV_KEY = 1, EV_REL = 2;

using Emitted = std::tuple<uint16_t, uint16_t, int32_t>;

struct Recorder : EventSink {
    std::vector<Emitted> events;
    void Emit(uint16_t type, uint16_t code, int32_t value) override {
        events.emplace_back(type, code, value);
    }
};

// Each row feeds one event to TriggerInputOf; the expected input's fields mirror the keyboard case
// {2, 7, usage, pressed}. Buttons come out as a bit per button: BTN_LEFT (0x110) gives 1 and
// BTN_EXTRA (0x114, four past it) gives 16. BTN_FORWARD falls outside and is not named.
TEST(InputRoutingTest, EventsNameTriggersAsRawInputDoes) {
    struct Row {
        ev::Event event;
        bool named;
        TriggerInput input;
    };
    const Row rows[] = {
        {{EV_KEY, KEY_A, 1}, true, {2, 7, 0x04, 1}},
        {{EV_KEY, KEY_A, 0}, true, {2, 7, 0x04, 0}},
        {{EV_KEY, KEY_A, 2}, false, {}},  // auto-repeat
        {{EV_KEY, KEY_ESC, 1}, true, {2, 7, 0x29, 1}},
        {{EV_KEY, KEY_RIGHTCTRL, 1}, true, {2, 7, 0xE4, 1}},  // E0 1D: right control
        {{EV_KEY, KEY_LEFTMETA, 1}, true, {2, 7, 0xE3, 1}},
        // E0 48 reads as keypad 8, as raw input has it; 0x59 has no usage in the scan-code map.
        {{EV_KEY, KEY_UP, 1}, true, {2, 7, 0x60, 1}},
        {{EV_KEY, KEY_KPEQUAL, 1}, false, {}},
        {{EV_KEY, BTN_LEFT, 1}, true, {0, 1, 1, 1}},
        {{EV_KEY, BTN_EXTRA, 0}, true, {0, 1, 16, 0}},
        {{EV_KEY, BTN_FORWARD, 1}, false, {}},
        {{EV_REL, REL_WHEEL, 2}, true, {1, 1, 0, 1}},
        {{EV_REL, REL_WHEEL, -1}, true, {1, 1, 0, 0}},
        {{EV_REL, REL_WHEEL_HI_RES, 120}, false, {}},
        {{EV_REL, REL_X, 5}, false, {}},
        {{EV_SYN, 0, 0}, false, {}},
    };
    // When TriggerInputOf returns false, the contents of input are left unchecked; only named rows
    // compare the whole struct.
    for (const Row& row : rows) {
        TriggerInput input;
        EXPECT_EQ(TriggerInputOf(row.event, input), row.named)
            << row.event.type << "/" << row.event.code;
        if (row.named) {
            EXPECT_EQ(input, row.input) << row.event.code;
        }
    }
}

// Button flags take two bits per button, down then up. 0x0001 is the first button down, 0x0008
// (bit 3) the second up, and 0x0100 (bit 8) the fifth down. For keys, flag 0x0001 marks a release
// and 0x0002 the E0 prefix, so 0x1D with 0x0002 is right control.
TEST(InputRoutingTest, MacroStepsPlayAsEvdevEvents) {
    struct Row {
        std::string name;
        DriverStep step;
        std::vector<Emitted> events;  // without the closing SYN_REPORT
    };
    // The wheel's 0xFF88 is read as a signed 16-bit delta of -120, which gives one notch back and
    // a high-resolution value of -120. Scan code 0, codes above 0xFF and kind 4 steps all emit
    // nothing.
    const Row rows[] = {
        {"first button pressed", {0, 0x0001, 0, 0}, {{EV_KEY, BTN_LEFT, 1}}},
        {"second button released", {0, 0x0008, 0, 0}, {{EV_KEY, BTN_RIGHT, 0}}},
        {"fifth button pressed", {0, 0x0100, 0, 0}, {{EV_KEY, BTN_EXTRA, 1}}},
        {"buttons 32 to 128 carry no flags", {0, 0, 0, 0}, {}},
        {"wheel forward",
         {1, 0x0400, 120, 0},
         {{EV_REL, REL_WHEEL, 1}, {EV_REL, REL_WHEEL_HI_RES, 120}}},
        {"wheel back",
         {1, 0x0400, 0xFF88, 0},
         {{EV_REL, REL_WHEEL, -1}, {EV_REL, REL_WHEEL_HI_RES, -120}}},
        {"key A down", {2, 0x1E, 0, 0}, {{EV_KEY, KEY_A, 1}}},
        {"key A up", {2, 0x1E, 0x0001, 0}, {{EV_KEY, KEY_A, 0}}},
        {"E0 1D: right control", {2, 0x1D, 0x0002, 0}, {{EV_KEY, KEY_RIGHTCTRL, 1}}},
        {"1D: left control", {2, 0x1D, 0, 0}, {{EV_KEY, KEY_LEFTCTRL, 1}}},
        {"E0 37: print screen up", {2, 0x37, 0x0003, 0}, {{EV_KEY, KEY_SYSRQ, 0}}},
        {"scan code 0", {2, 0, 0, 0}, {}},
        {"scan code past a byte", {2, 0x11E, 0, 0}, {}},
        {"value step", {4, 0xBEEF, 0xDEAD, 0xDEADBEEF}, {}},
    };
    // A closing SYN_REPORT is expected only when the step emitted something, so rows that play
    // nothing must record no events at all.
    for (const Row& row : rows) {
        Recorder out;
        PlayMacro({row.step}, out);
        std::vector<Emitted> expected = row.events;
        if (!expected.empty()) expected.emplace_back(EV_SYN, 0, 0);
        EXPECT_EQ(out.events, expected) << row.name;
    }
    // The button flags 0x0005 set the down bits of the first two buttons, so both BTN_LEFT and
    // BTN_RIGHT are collected. The wheel step adds no key code to the set.
    std::set<uint16_t> codes;
    CodesOfSteps({{2, 0x1E, 0, 0}, {0, 0x0005, 0, 0}, {1, 0x0400, 120, 0}}, codes);
    EXPECT_EQ(codes, (std::set<uint16_t>{KEY_A, BTN_LEFT, BTN_RIGHT}));
}

// Builds settings for device 1038:1612 whose one macro triggers on usage 0x04 (key A) with the
// given pressed value. It plays scan code 0x30 (KEY_B, 48) down and then up.
DriverSettings MacroOnKeyA(uint32_t value) {
    DriverSettings settings;
    settings.macros.push_back(
        {{0x1038, 0x1612, 2, 7, 0x04, value}, {{2, 0x30, 0, 0}, {2, 0x30, 1, 0}}});
    return settings;
}

// Only A's press is the trigger, yet its auto-repeat and release are swallowed too. The SYN frames
// around them still pass through, empty. The macro's own events and SYNs are emitted before the
// press's frame. Escape passes untouched, and macros add nothing to fired.
TEST(InputRoutingTest, MacroTriggerIsSwallowedWholeAndPlaysItsSteps) {
    const DriverSettings settings = MacroOnKeyA(1);
    InputRouter router;
    Recorder out;
    std::vector<uint32_t> fired;
    for (const ev::Event& e : std::vector<ev::Event>{{EV_KEY, KEY_A, 1},
                                                     {EV_SYN, 0, 0},
                                                     {EV_KEY, KEY_A, 2},
                                                     {EV_KEY, KEY_A, 0},
                                                     {EV_SYN, 0, 0},
                                                     {EV_KEY, KEY_ESC, 1},
                                                     {EV_KEY, KEY_ESC, 0}})
        router.Feed(e, settings, out, fired);
    const std::vector<Emitted> expected = {
        {EV_KEY, KEY_B, 1},   {EV_SYN, 0, 0},
        {EV_KEY, KEY_B, 0},   {EV_SYN, 0, 0},        // the macro
        {EV_SYN, 0, 0},                              // the press's frame
        {EV_SYN, 0, 0},                              // the release's
        {EV_KEY, KEY_ESC, 1}, {EV_KEY, KEY_ESC, 0},  // not a trigger
    };
    EXPECT_EQ(out.events, expected);
    EXPECT_TRUE(fired.empty());
}

// Both bindings on the right button's release fire in the order they were added (7, then 9), and
// the button's press is swallowed along with the release. Only the forward wheel direction is
// bound, so both its wheel codes are consumed while the backward ones and REL_X pass.
TEST(InputRoutingTest, BindingsFireOnTheirTransitionAndWheelIsConsumedPerDirection) {
    DriverSettings settings;
    settings.bindings.push_back({{0x1038, 0x1612, 0, 1, 2, 0}, 7});  // right button released
    settings.bindings.push_back({{0x1038, 0x1612, 1, 1, 0, 1}, 8});  // wheel forward
    settings.bindings.push_back({{0x1038, 0x1612, 0, 1, 2, 0}, 9});  // the same trigger again
    InputRouter router;
    Recorder out;
    std::vector<uint32_t> fired;
    for (const ev::Event& e : std::vector<ev::Event>{{EV_KEY, BTN_RIGHT, 1},
                                                     {EV_KEY, BTN_RIGHT, 0},
                                                     {EV_REL, REL_WHEEL_HI_RES, 120},
                                                     {EV_REL, REL_WHEEL, 1},
                                                     {EV_REL, REL_WHEEL_HI_RES, -120},
                                                     {EV_REL, REL_WHEEL, -1},
                                                     {EV_REL, REL_X, 3}})
        router.Feed(e, settings, out, fired);
    EXPECT_EQ(fired, (std::vector<uint32_t>{7, 9, 8}));
    const std::vector<Emitted> expected = {
        {EV_REL, REL_WHEEL_HI_RES, -120}, {EV_REL, REL_WHEEL, -1}, {EV_REL, REL_X, 3}};
    EXPECT_EQ(out.events, expected);
}

// The press happened under empty settings, so it reached the system. The router therefore lets the
// matching repeat and release through, while still playing the macro that triggers on the release.
TEST(InputRoutingTest, KeyPressedBeforeItBecameATriggerIsReleasedToTheSystem) {
    InputRouter router;
    Recorder out;
    std::vector<uint32_t> fired;
    router.Feed({EV_KEY, KEY_A, 1}, DriverSettings{}, out, fired);
    // A macro on key A released arrives while A is held: the release still reaches the system,
    // and the macro plays too.
    const DriverSettings settings = MacroOnKeyA(0);
    router.Feed({EV_KEY, KEY_A, 2}, settings, out, fired);
    router.Feed({EV_KEY, KEY_A, 0}, settings, out, fired);
    const std::vector<Emitted> expected = {
        {EV_KEY, KEY_A, 1}, {EV_KEY, KEY_A, 2}, {EV_KEY, KEY_A, 0}, {EV_KEY, KEY_B, 1},
        {EV_SYN, 0, 0},     {EV_KEY, KEY_B, 0}, {EV_SYN, 0, 0}};
    EXPECT_EQ(out.events, expected);
}

// A null pointer and a cpi-only setting do not hold the device. A single binding, even a
// default-constructed one, does, and so does a macro with no bindings.
TEST(InputRoutingTest, DeviceIsHeldOnlyWithAMacroOrBinding) {
    DriverSettings settings;
    EXPECT_FALSE(Holds(nullptr));
    settings.cpi = std::make_pair(800u, 400u);
    EXPECT_FALSE(Holds(&settings));
    settings.bindings.push_back({});
    EXPECT_TRUE(Holds(&settings));
    const DriverSettings macroOnly = MacroOnKeyA(1);
    EXPECT_TRUE(Holds(&macroOnly));
}

}  // namespace
