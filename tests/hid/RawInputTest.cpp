// Raw keyboard, mouse and command-interface input on the bench, through the C interface: key
// translation and auto-repeat, mouse button transitions, command-interface reports with their
// interface, the raw input registrations and what the system is left holding.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicelib/Diagnostics.h"
#include "devicelib/hid/HIDLib.h"
#include "platform/sim/devices/VirtualKeyboard.h"
#include "platform/sim/devices/VirtualMouse.h"
#include "support/BenchFixture.h"

namespace kvetest {
namespace {

using kve::platform::RawInputDevice;
using kve::sim::VirtualKeyboard;
using kve::sim::VirtualMouse;
using Key = VirtualKeyboard::Key;

// Stores what one callback saw, copied out, together with the thread that called it, so a test can
// check delivery came from another thread.
struct Received {
    DeviceEvent event{};
    DeviceInfo device{};
    std::vector<uint8_t> report;
    std::thread::id thread;
};

// Callbacks run on the HID layer's thread while tests read on their own, so one lock guards both
// recordings.
std::mutex g_lock;
std::vector<Received> g_input;
std::vector<Received> g_cmdInterface;

// Copies the event bytes into a DeviceEvent and notes the calling thread.
void OnInput(DeviceInfo*, void* event) {
    Received r;
    std::memcpy(&r.event, event, sizeof r.event);
    r.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> hold(g_lock);
    g_input.push_back(r);
}

// Copies the device record and the report's length bytes, so the recording keeps no pointer the
// caller passed in.
void OnCmdInterface(DeviceInfo* device, void* event) {
    Received r;
    r.device = *device;
    const auto* report = static_cast<const CommandInterfaceEvent*>(event);
    r.report.assign(report->data, report->data + report->length);
    std::lock_guard<std::mutex> hold(g_lock);
    g_cmdInterface.push_back(r);
}

// Moves the recording out under the lock and leaves it empty.
std::vector<Received> Take(std::vector<Received>& from) {
    std::lock_guard<std::mutex> hold(g_lock);
    return std::exchange(from, {});
}

// (kind, code, state) of each event.
std::vector<std::vector<unsigned>> Transitions(const std::vector<Received>& events) {
    std::vector<std::vector<unsigned>> out;
    for (const Received& r : events) out.push_back({r.event.kind, r.event.code, r.event.state});
    return out;
}

using kve::platform::kRawInputNoLegacy;
using kve::platform::kRawInputSink;
// Holds the six registrations an input callback leads to, in order, with target 0 (no window yet);
// only the first carries kRawInputNoLegacy.
const std::vector<RawInputDevice> kInputEntries = {
    {0x01, 0x06, kRawInputSink | kRawInputNoLegacy, 0}, {0x01, 0x01, kRawInputSink, 0},
    {0x01, 0x02, kRawInputSink, 0}, {0x0C, 0x01, kRawInputSink, 0},
    {0x01, 0x04, kRawInputSink, 0}, {0x01, 0x05, kRawInputSink, 0},
};
constexpr RawInputDevice kCmdInterfaceEntry{0xFFC0, 0x01, kRawInputSink, 0};

// Takes the entries by value and returns them with every target set to the given window.
std::vector<RawInputDevice> WithTarget(std::vector<RawInputDevice> entries, uintptr_t window) {
    for (RawInputDevice& e : entries) e.target = window;
    return entries;
}

class RawInputTest : public BenchTest {
protected:
    // Drains anything a previous test left in the shared recordings.
    void SetUp() override {
        BenchTest::SetUp();
        Take(g_input);
        Take(g_cmdInterface);
    }
    // Initialization through the C interface must return 0, and the message thread must be running
    // before input can arrive.
    void Start() {
        ASSERT_EQ(DeviceLib_Initialize(), 0u);
        ASSERT_TRUE(WaitForMessageThread());
    }
    // The hidden window, as the registrations name it (once there are some).
    static uintptr_t Window() {
        // Returns the first nonzero target, or 0 while every entry still waits for a window.
        for (const RawInputDevice& e : HIDLib::Instance()->RawInputRegistrations())
            if (e.target != 0) return e.target;
        return 0;
    }
    // Settles first so events already queued on the message thread are delivered before the
    // recording is taken.
    std::vector<Received> Input() {
        Settle();
        return Take(g_input);
    }
    VirtualKeyboard keyboard;
    VirtualMouse mouse;
};

// With virtual time at 5000, holding the key puts 21 inputs through, but only one press and one
// release reach the callback, so repeats of a held key are dropped.
TEST_F(RawInputTest, HeldKeyGivesOnePressAndOneRelease) {
    Start();
    bench.UseVirtualTime(true);
    bench.Advance(5000);
    ASSERT_EQ(DeviceLib_SetCallback(DLCB_INPUT, OnInput), 0u);
    EXPECT_EQ(keyboard.Hold({0x1E}, 20), 21u);
    EXPECT_EQ(keyboard.Release({0x1E}), 1u);
    const std::vector<Received> events = Input();
    // Each event is kind 2, code 0x04 and state 1 (pressed) then 0 (released).
    EXPECT_EQ(Transitions(events), (std::vector<std::vector<unsigned>>{{2, 0x04, 1}, {2, 0x04, 0}}));
    for (const Received& r : events) {
        EXPECT_EQ(r.event.reserved, 1);
        // The clock stands still under virtual time, so each event's time must equal the current
        // reading.
        EXPECT_EQ(r.event.time, bench.Now());
        EXPECT_NE(r.thread, std::this_thread::get_id());  // the message thread
    }
    // Pressed again after the release: reported again.
    keyboard.Tap({0x1E});
    EXPECT_EQ(Input().size(), 2u);
}

// Each key is tapped alone and must give a press and release of its usage, or nothing when usage
// is 0.
TEST_F(RawInputTest, KeysTranslateToUsages) {
    Start();
    DeviceLib_SetCallback(DLCB_INPUT, OnInput);
    struct Case {
        Key key;
        unsigned usage;  // 0: no event
    };
    const Case cases[] = {
        {{0x1D}, 0xE0},        {{0x1D, true}, 0xE4},  // Left and Right Control
        {{0x38}, 0xE2},        {{0x38, true}, 0xE6},  // Left and Right Alt
        {{0x2A, true}, 0xE5},  {{0x36}, 0xE5},        // prefixed Shift, Right Shift
        {{0x5B, true}, 0xE3},  {{0x5C, true}, 0xE7},  // Left and Right GUI
        {{0x5C}, 0xE3},        {{0x5B}, 0},           // unprefixed GUI codes
        {{0x48, true}, 0x60},  {{0x48}, 0x60},        // Up Arrow and keypad 8
        {{0x1C, true}, 0x28},  {{0x35, true}, 0x38},  // keypad Enter, keypad /
        {{0x37, true}, 0x55},  {{0x5D, true}, 0x65},  // Print Screen, Application
        {{0x5E}, 0x66},        {{0x01}, 0x29},        // Power, Escape
        {{0x53}, 0x63},        {{0x57}, 0x44},        // keypad ., F11
        {{0x58}, 0x45},        {{0x45}, 0x53},        // F12, Num Lock
        {{0x46}, 0},           {{0x56}, 0},           // Scroll Lock, Non-US backslash
        {{0x59}, 0},           {{0x7E}, 0},           // keypad =, unassigned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << unsigned{c.key.makeCode} << " E0 "
                                          << c.key.extended);
        keyboard.Tap(c.key);
        const auto expected = c.usage == 0 ? std::vector<std::vector<unsigned>>{}
                                           : std::vector<std::vector<unsigned>>{
                                                 {2, c.usage, 1}, {2, c.usage, 0}};
        EXPECT_EQ(Transitions(Input()), expected);
    }
}

// Each of buttons 1 to 5 gives a kind 0 press and release carrying the button's number.
TEST_F(RawInputTest, MouseButtonTransitions) {
    Start();
    DeviceLib_SetCallback(DLCB_INPUT, OnInput);
    for (unsigned button = 1; button <= 5; ++button) {
        SCOPED_TRACE(button);
        EXPECT_EQ(mouse.Press(button), 1u);
        EXPECT_EQ(mouse.Release(button), 1u);
        EXPECT_EQ(Transitions(Input()),
                  (std::vector<std::vector<unsigned>>{{0, button, 1}, {0, button, 0}}));
    }
    // Two transitions in one input (0x0005), movement, the wheel: nothing.
    mouse.Send(0x03);
    mouse.Send(0x00);
    mouse.Move(5, -3);
    mouse.Send(0, 0, 0, 120);
    EXPECT_TRUE(Input().empty());
    // Buttons are not filtered for repeats.
    mouse.Press(1);
    // The press and the release are the only events counted; the movement sent while button 1 is
    // still down adds none.
    mouse.Send(0x01, 1, 1);
    mouse.Release(1);
    EXPECT_EQ(Input().size(), 2u);
}

TEST_F(RawInputTest, CommandInterfaceReportsArriveWithTheirInterface) {
    Start();
    // These three are plugged in this order; the first has handle 1, and the twin shares its
    // vendor and product.
    const auto first = Plug(MakeIdentity(0x1038, 0x1414, 1));
    const auto twin = Plug(MakeIdentity(0x1038, 0x1414, 2));
    const auto other = Plug(MakeIdentity(0x1038, 0x1500, 3));
    Settle();
    ASSERT_EQ(DeviceLib_SetCallback(DLCB_CMDINTERFACE, OnCmdInterface), 0u);
    const Report report = {0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    // The delivery calls return how many inputs the system passed to a registered window, so 1
    // means it reached the layer.
    EXPECT_EQ(bench.DeliverHidInput(first->Identity(), report), 1u);
    EXPECT_EQ(bench.DeliverHidInput(other->Identity(), {0x02, 0xAA}), 1u);
    // Two identical devices: the first in the list is named.
    EXPECT_EQ(bench.DeliverHidInput(twin->Identity(), {0x03}), 1u);
    // Another collection is not registered; a record whose reports are shorter than announced is
    // dropped.
    EXPECT_EQ(bench.DeliverHidInput(MakeIdentity(0x1038, 0x1414, 4, 1, 0xFF00), report), 0u);
    // This announces 2 reports of 9 bytes, 18 in all, but points at the 9-byte report. The system
    // still delivers it (1), yet the layer drops it, which is why only three reports are recorded.
    const kve::platform::RawInput truncated{.vendorId = 0x1038, .productId = 0x1414,
                                            .usagePage = 0xFFC0, .usage = 1, .reportSize = 9,
                                            .reportCount = 2, .reports = report};
    EXPECT_EQ(bench.DeliverRawInput(truncated), 1u);
    Settle();
    const std::vector<Received> got = Take(g_cmdInterface);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].report, report);
    EXPECT_EQ(got[0].device.handle, 1u);
    EXPECT_EQ(got[1].report, Report({0x02, 0xAA}));
    EXPECT_EQ(got[1].device.productId, 0x1500u);
    EXPECT_EQ(got[2].device.handle, 1u);
    // The keyboard is not registered for the command interface alone.
    EXPECT_EQ(keyboard.Tap({0x1E}), 0u);
}

// Setting the input callback twice appends its six entries twice. The layer's list is therefore
// twelve plus the command entry, while the system holds the seven distinct ones. Clearing the
// input callback withdraws all twelve, and clearing the second callback empties both lists.
TEST_F(RawInputTest, RegistrationsFollowTheCallbacksAndClearedOnesAreWithdrawn) {
    Start();
    HIDLib* hid = HIDLib::Instance();
    DeviceLib_SetCallback(DLCB_INPUT, OnInput);
    DeviceLib_SetCallback(DLCB_INPUT, OnInput);
    DeviceLib_SetCallback(DLCB_CMDINTERFACE, OnCmdInterface);
    const uintptr_t window = Window();
    std::vector<RawInputDevice> twelve = WithTarget(kInputEntries, window);
    twelve.insert(twelve.end(), twelve.begin(), twelve.end());
    std::vector<RawInputDevice> thirteen = twelve;
    thirteen.push_back(WithTarget({kCmdInterfaceEntry}, window)[0]);
    EXPECT_EQ(hid->RawInputRegistrations(), thirteen);
    std::vector<RawInputDevice> system = WithTarget(kInputEntries, window);
    system.push_back(WithTarget({kCmdInterfaceEntry}, window)[0]);
    EXPECT_EQ(bench.RawInputRegistrations(), system);

    DeviceLib_SetCallback(DLCB_INPUT, nullptr);
    EXPECT_EQ(hid->RawInputRegistrations(), WithTarget({kCmdInterfaceEntry}, window));
    EXPECT_EQ(bench.RawInputRegistrations(), WithTarget({kCmdInterfaceEntry}, window));
    EXPECT_EQ(keyboard.Tap({0x1E}), 0u);
    EXPECT_EQ(mouse.Press(1), 0u);

    DeviceLib_SetCallback(DLCB_CMDINTERFACE, nullptr);
    EXPECT_TRUE(hid->RawInputRegistrations().empty());
    EXPECT_TRUE(bench.RawInputRegistrations().empty());
}

TEST_F(RawInputTest, CallbackSetBeforeTheWindowExistsIsRegisteredWithIt) {
    // The HID layer before its message thread: the entries wait for the window.
    HIDLib* hid = HIDLib::Instance();
    hid->SetInputCallback(OnInput);
    // Before the message thread exists, the entries are kept with target 0.
    EXPECT_EQ(hid->RawInputRegistrations(), kInputEntries);
    Start();
    // The registration happens on the message thread, so the test polls until the system holds all
    // six.
    ASSERT_TRUE(Eventually([&] { return bench.RawInputRegistrations().size() == 6; }));
    const uintptr_t window = Window();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(hid->RawInputRegistrations(), WithTarget(kInputEntries, window));
    EXPECT_EQ(bench.RawInputRegistrations(), WithTarget(kInputEntries, window));
    keyboard.Tap({0x1E});
    EXPECT_EQ(Input().size(), 2u);
    hid->SetInputCallback(nullptr);
    EXPECT_TRUE(hid->RawInputRegistrations().empty());
    EXPECT_TRUE(bench.RawInputRegistrations().empty());
}

// With registration refused, the layer keeps its targeted entries and the callback, the system
// holds nothing, and a tap reaches no one. The next callback change registers all seven entries at
// once.
TEST_F(RawInputTest, RefusedRegistrationKeepsTheEntriesAndTheCallback) {
    Start();
    bench.faults.registerRawInput = true;
    DeviceLib_SetCallback(DLCB_INPUT, OnInput);
    EXPECT_EQ(HIDLib::Instance()->RawInputRegistrations(), WithTarget(kInputEntries, Window()));
    EXPECT_TRUE(bench.RawInputRegistrations().empty());
    EXPECT_EQ(keyboard.Tap({0x1E}), 0u);
    // The next change registers the whole vector.
    bench.faults.registerRawInput = false;
    DeviceLib_SetCallback(DLCB_CMDINTERFACE, OnCmdInterface);
    EXPECT_EQ(bench.RawInputRegistrations().size(), 7u);
    keyboard.Tap({0x1E});
    EXPECT_EQ(Input().size(), 2u);
}

// A key still down when the callback is cleared and set again is reported as a fresh press the
// next time its make arrives, not dropped as a repeat.
TEST_F(RawInputTest, KeyHeldAcrossAChangeOfListenerIsReportedWhenNextPressed) {
    Start();
    DeviceLib_SetCallback(DLCB_INPUT, OnInput);
    keyboard.Press({0x1E});
    Input();
    DeviceLib_SetCallback(DLCB_INPUT, nullptr);
    DeviceLib_SetCallback(DLCB_INPUT, OnInput);
    keyboard.Press({0x1E});
    EXPECT_EQ(Transitions(Input()), (std::vector<std::vector<unsigned>>{{2, 0x04, 1}}));
}

// Right Control (0x1D with the extended flag) logs its raw line and then usage 228 (0xE4), PS/2 29
// (0x1D) and flags 2. The mouse's X of -2 is printed as 32-bit hex FFFFFFFE, and Y 3 as 0003.
TEST_F(RawInputTest, DiagnosticLines) {
    Start();
    DeviceLib_SetCallback(DLCB_INPUT, OnInput);
    const std::string header = kve::Diagnostics::Header(
        "static LRESULT HIDLib::WinProcCallback(HWND, UINT, WPARAM, LPARAM)");
    CapturedOutput output;
    keyboard.Press({0x1D, true});
    Settle();
    mouse.Send(0x01, -2, 3);
    Settle();
    EXPECT_EQ(output.Take(),
              header + "Kbd: make=001D Flags:0002 Reserved:0000 ExtraInformation:00000000, "
                       "msg=0100 VK=0000 \n" +
                  "HID: 228 - Up/Down: 1 PS2: 29 Flags: 2 \n" + header +
                  "\nMouse: usFlags=0000 \t\n ulButtons=0001 \t\n usButtonFlags=0001 \t\n "
                  "usButtonData=0000 \t\n ulRawButtons=0001 \t\n lLastX=FFFFFFFE \t\n "
                  "lLastY=0003 \t\n" +
                  " Mouse: buttonCode: 1  - Up/Down Flag: 1 \n");
}

}  // namespace
}  // namespace kvetest
