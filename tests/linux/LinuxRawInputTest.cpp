// Raw input on Linux from emulated devices: key and button transitions from the evdev nodes of the
// maker's keyboards and mice (recorded event streams), nothing from another maker's, and
// command-interface reports from hidraw.
#include <gtest/gtest.h>
#include <kvedevice/DeviceLib.h>
#include <linux/input.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "devicelib/hid/HIDLib.h"
#include "platform/linux/InputReaders.h"
#include "platform/linux/UdevMessageLoop.h"
#include "support/Descriptors.h"
#include "support/HidrawTestbed.h"
#include "support/ListeningLoop.h"

using kvetest::Bytes;
using kvetest::EmulatedInputIdentity;
using kvetest::HidrawTestbed;

namespace {

using Transition = std::vector<unsigned>;  // kind, code, state

std::mutex g_lock;
std::condition_variable g_changed;
std::vector<Transition> g_input;
std::vector<std::pair<uint32_t, Bytes>> g_reports;  // handle, report

void OnInput(DeviceInfo*, void* data) {
    DeviceEvent event;
    std::memcpy(&event, data, sizeof event);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_input.push_back({event.kind, event.code, event.state});
    }
    g_changed.notify_all();
}

void OnCmdInterface(DeviceInfo* device, void* data) {
    const auto* report = static_cast<const CommandInterfaceEvent*>(data);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_reports.emplace_back(device->handle, Bytes(report->data, report->data + report->length));
    }
    g_changed.notify_all();
}

// What came once `count` transitions have, or after the wait (a short one when nothing is expected:
// a busy machine can delay the events that should come, but never brings ones that should not).
std::vector<Transition> Heard(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> hold(g_lock);
    g_changed.wait_for(hold, wait, [&] { return g_input.size() >= count; });
    return std::exchange(g_input, {});
}

EmulatedInputIdentity Keyboard(uint16_t vendorId) {
    EmulatedInputIdentity id;
    id.vendorId = vendorId;
    id.name = "Emulated Keyboard";
    for (uint16_t key = 1; key <= 127; ++key) id.keys.push_back(key);
    return id;
}

EmulatedInputIdentity Mouse() {
    EmulatedInputIdentity id;
    id.productId = 0x1700;
    id.name = "Emulated Mouse";
    id.keys = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA};
    id.relative = true;
    return id;
}

// A held A key as the kernel reports it: press, two auto-repeats, release; then Right Control.
constexpr const char* kHeldKey =
    "E: 0.000000 0004 0004 458756\n"
    "E: 0.000000 0001 001e 1\n"
    "E: 0.000000 0000 0000 0\n"
    "E: 0.500000 0001 001e 2\n"
    "E: 0.500000 0000 0000 1\n"
    "E: 0.533000 0001 001e 2\n"
    "E: 0.533000 0000 0000 1\n"
    "E: 0.610000 0004 0004 458756\n"
    "E: 0.610000 0001 001e 0\n"
    "E: 0.610000 0000 0000 0\n"
    "E: 0.700000 0001 0061 1\n"
    "E: 0.700000 0000 0000 0\n"
    "E: 0.750000 0001 0061 0\n"
    "E: 0.750000 0000 0000 0\n";

class LinuxRawInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DeviceLib_Initialize(), 0u);
        ASSERT_TRUE(kvetest::WaitForListeningLoop());
    }
    HidrawTestbed bed;
};

}  // namespace

TEST_F(LinuxRawInput, MakersKeyboardGivesOnePressAndOneReleaseAnotherMakersNothing) {
    auto makers = bed.PlugInput(Keyboard(0x1038));
    auto others = bed.PlugInput(Keyboard(0x1234));
    ASSERT_EQ(DeviceLib_SetCallback(DLCB_INPUT, OnInput), 0u);
    others->Replay(kHeldKey);
    EXPECT_TRUE(Heard(1, std::chrono::milliseconds(500)).empty());
    makers->Replay(kHeldKey);
    EXPECT_EQ(Heard(4), (std::vector<Transition>{{2, 0x04, 1}, {2, 0x04, 0}, {2, 0xE4, 1}, {2, 0xE4, 0}}));

    // Cleared: the node is no longer read.
    ASSERT_EQ(DeviceLib_SetCallback(DLCB_INPUT, nullptr), 0u);
    makers->Replay(kHeldKey);
    EXPECT_TRUE(Heard(1, std::chrono::milliseconds(500)).empty());
}

TEST_F(LinuxRawInput, MouseButtonsAndAKeyboardPluggedLater) {
    ASSERT_EQ(DeviceLib_SetCallback(DLCB_INPUT, OnInput), 0u);
    auto mouse = bed.PlugInput(Mouse());
    auto keyboard = bed.PlugInput(Keyboard(0x1038));
    // Give the message thread the arrivals before the events come.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    mouse->Replay(
        "E: 0.000000 0001 0110 1\nE: 0.000000 0002 0000 3\nE: 0.000000 0000 0000 0\n"   // left down, moved
        "E: 0.010000 0002 0001 -2\nE: 0.010000 0000 0000 0\n"                           // movement only
        "E: 0.020000 0001 0110 0\nE: 0.020000 0000 0000 0\n"                            // left up
        "E: 0.030000 0001 0110 1\nE: 0.030000 0001 0111 1\nE: 0.030000 0000 0000 0\n"   // two at once
        "E: 0.040000 0001 0114 1\nE: 0.040000 0000 0000 0\n");                          // button 5
    EXPECT_EQ(Heard(3), (std::vector<Transition>{{0, 1, 1}, {0, 1, 0}, {0, 5, 1}}));
    keyboard->Replay("E: 0.000000 0001 0067 1\nE: 0.000000 0000 0000 0\n");  // Up
    EXPECT_EQ(Heard(1), (std::vector<Transition>{{2, 0x60, 1}}));
}

TEST_F(LinuxRawInput, CommandInterfaceReportsComeFromHidraw) {
    kvetest::EmulatedIdentity pad;
    pad.descriptor = kvetest::descriptors::VendorCommand();
    auto device = bed.Plug(pad);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(DeviceLib_SetCallback(DLCB_CMDINTERFACE, OnCmdInterface), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Bytes wire(32);
    for (size_t i = 0; i < wire.size(); ++i) wire[i] = static_cast<uint8_t>(0x40 + i);
    device->QueueInput(wire);
    std::unique_lock<std::mutex> hold(g_lock);
    ASSERT_TRUE(g_changed.wait_for(hold, std::chrono::seconds(2), [] { return !g_reports.empty(); }));
    EXPECT_EQ(g_reports[0].first, 1u);
    Bytes expected{0};  // no report ids: the 0 in front
    expected.insert(expected.end(), wire.begin(), wire.end());
    EXPECT_EQ(g_reports[0].second, expected);
}

namespace {
kvetest::EmulatedIdentity Hidraw(Bytes descriptor, uint16_t vendorId) {
    kvetest::EmulatedIdentity id;
    id.vendorId = vendorId;
    id.descriptor = std::move(descriptor);
    return id;
}

std::vector<std::u16string> PathsOf(const kvetest::EmulatedHidraw& node, unsigned collections) {
    std::vector<std::u16string> paths;
    for (unsigned i = 0; i < collections; ++i) {
        const std::string path = node.Devnode() + (i == 0 ? "" : "#" + std::to_string(i));
        paths.emplace_back(path.begin(), path.end());
    }
    return paths;
}
}  // namespace

// With the input callback set, raw input is read from the maker's hidraw nodes only: another
// maker's game pad and keyboard are never opened nor asked anything.
TEST(LinuxRawInputOtherMakers, NeverOpenedWhenTheInputCallbackIsSet) {
    namespace descriptors = kvetest::descriptors;
    HidrawTestbed bed;
    const std::vector<std::shared_ptr<kvetest::EmulatedHidraw>> others = {
        bed.Plug(Hidraw(descriptors::GamePad(), 0x1234)),
        bed.Plug(Hidraw(descriptors::KeyboardWithMediaKeys(), 0x1234)),
    };
    auto makers = bed.Plug(Hidraw(descriptors::GamePad(), 0x1038));
    ASSERT_EQ(DeviceLib_Initialize(), 0u);
    ASSERT_TRUE(kvetest::WaitForListeningLoop());
    const size_t makersOpens = makers->Opens();
    ASSERT_EQ(DeviceLib_SetCallback(DLCB_INPUT, OnInput), 0u);
    // Nodes are looked at in the order of their numbers: once the maker's (the last) is open, the
    // others have been passed over.
    ASSERT_TRUE(kvetest::Eventually([&] { return makers->Opens() > makersOpens; }));
    for (const auto& other : others) {
        EXPECT_EQ(other->Opens(), 0u) << other->Devnode();
        EXPECT_EQ(other->Requests(), 0u) << other->Devnode();
    }
    ASSERT_EQ(DeviceLib_SetCallback(DLCB_INPUT, nullptr), 0u);
}

// What the message loop waits on for the game pad and consumer control collections, from the nodes
// present when it starts to follow them and from nodes that arrive later: the maker's only.
TEST(LinuxRawInputOtherMakers, OnlyTheMakersCollectionsAreInThePollSet) {
    namespace descriptors = kvetest::descriptors;
    HidrawTestbed bed;
    std::vector<std::shared_ptr<kvetest::EmulatedHidraw>> others = {
        bed.Plug(Hidraw(descriptors::GamePad(), 0x1234)),
        bed.Plug(Hidraw(descriptors::KeyboardWithMediaKeys(), 0x1234)),
    };
    auto makersPad = bed.Plug(Hidraw(descriptors::GamePad(), 0x1038));
    kve::platform::hidraw::InputReaders readers;
    readers.Follow(false, {{0x01, 0x05}, {0x0C, 0x01}});
    std::vector<pollfd> fds;
    readers.AppendDescriptors(fds);
    EXPECT_EQ(fds.size(), 1u);
    EXPECT_GT(makersPad->Opens(), 0u);

    others.push_back(bed.Plug(Hidraw(descriptors::GamePad(), 0x1234)));
    others.push_back(bed.Plug(Hidraw(descriptors::KeyboardWithMediaKeys(), 0x1234)));
    auto makersKeyboard = bed.Plug(Hidraw(descriptors::KeyboardWithMediaKeys(), 0x1038));
    readers.OnHidrawPaths(PathsOf(*others[2], 1), true);
    readers.OnHidrawPaths(PathsOf(*others[3], 3), true);
    readers.OnHidrawPaths(PathsOf(*makersKeyboard, 3), true);
    fds.clear();
    readers.AppendDescriptors(fds);
    EXPECT_EQ(fds.size(), 2u);  // the maker's game pad and its keyboard's consumer control
    for (const auto& other : others) {
        EXPECT_EQ(other->Opens(), 0u) << other->Devnode();
        EXPECT_EQ(other->Requests(), 0u) << other->Devnode();
    }
}
