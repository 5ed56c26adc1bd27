// The engine daemon's input side on emulated devices: evdev keyboards of the maker and of another
// maker, /dev/uinput emulated through umockdev's ioctl handler (the devices made and the events
// written to them are captured), and the library in the same process as the host. The daemon (its
// server and input side) runs on a thread of the test on a socket named by KVENGINE_SOCKET; the
// last tests run the program itself (KVENGINED_PROGRAM) as a process of its own, to stop it with
// a signal. (A daemon killed outright leaves the release to the kernel, which drops a uinput
// device's pressed keys and a node's grab with the descriptor; the emulated nodes cannot see a
// descriptor close, so that case is not played here.)
#include <gtest/gtest.h>
#include <linux/input.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <kvedevice/DeviceLib.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "daemon/kvengined/InputDevices.h"
#include "daemon/kvengined/ServerThread.h"
#include "platform/linux/EngineSocket.h"
#include "support/Chunks.h"
#include "support/Descriptors.h"
#include "support/FiredIds.h"
#include "support/HidrawTestbed.h"
#include "support/ListeningLoop.h"
#include "tests/support/EngineChunks.h"
#include "tests/support/Eventually.h"

using kvetest::Bytes;
using kvetest::Chunk;
using kvetest::EmulatedUinput;
using kvetest::Eventually;
namespace descriptors = kvetest::descriptors;
using namespace kve::engined;

namespace {

constexpr uint16_t kKeyboardProduct = 0x1610;

kvetest::EmulatedInputIdentity Keyboard(uint16_t vendor) {
    kvetest::EmulatedInputIdentity id;
    id.vendorId = vendor;
    id.productId = kKeyboardProduct;
    id.keys = {KEY_ESC, KEY_A, KEY_B};
    return id;
}

// The keyboard's hidraw node, so that the library lists the device and takes its engine commands.
kvetest::EmulatedIdentity KeyboardInterface() {
    kvetest::EmulatedIdentity id;
    id.productId = kKeyboardProduct;
    id.product = "Emulated Keyboard";
    id.descriptor = descriptors::BootKeyboard();
    return id;
}

// Key A pressed and released, then Escape; as evemu records them.
constexpr const char* kAThenEscape =
    "E: 0.000001 0001 001e 1\nE: 0.000001 0000 0000 0\n"
    "E: 0.100000 0001 001e 0\nE: 0.100000 0000 0000 0\n"
    "E: 0.200000 0001 0001 1\nE: 0.200000 0001 0001 0\nE: 0.200000 0000 0000 0\n";

// A host's raw event for a key (usage page 7), pressed or released.
Bytes RawKey(uint16_t usage, uint32_t pressed) { return kvetest::RawEvent(2, 7, usage, pressed); }

uint32_t Write(uint32_t type, const Bytes& payload) {
    Bytes stream = Chunk(type, payload);
    return DeviceLib_Write(1, DLLIB_KVE, stream.data(), static_cast<uint32_t>(stream.size()));
}

// A macro on key A pressed; its events as (usage, pressed) pairs.
uint32_t AddMacroOnA(const std::vector<std::pair<uint16_t, uint32_t>>& events) {
    std::vector<Bytes> steps;
    for (const auto& [usage, pressed] : events) steps.push_back(RawKey(usage, pressed));
    return Write(DLTID_ADDMACRO,
                 kvetest::MacroPayload(RawKey(0x04, 1), static_cast<uint32_t>(steps.size()), steps));
}

using Events = std::vector<EmulatedUinput::Event>;

class EngineDaemonInput : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KVENGINE_SOCKET", daemon.Path().c_str(), 1);
        uinput = bed.PlugUinput();
        makers = bed.PlugInput(Keyboard(0x1038));
        others = bed.PlugInput(Keyboard(0x046D));
        bed.Plug(KeyboardInterface());
        input = std::make_unique<InputDevices>(daemon.server, daemon.core);
        daemon.server.OnStoreChanged([this] { input->Refresh(); });
        ASSERT_TRUE(input->Start());
        std::string error;
        ASSERT_TRUE(daemon.Start(error)) << error;
        ASSERT_EQ(DeviceLib_Initialize(), 0u);
    }
    void TearDown() override {
        kvetest::WaitForListeningLoop();
        daemon.Stop();
    }
    // The events written to the newest uinput device once they are `count` or more.
    Events OutputOnceThere(size_t count) {
        Events events;
        Eventually([&] {
            const auto devices = uinput->Devices();
            events = devices.empty() ? Events{} : devices.back().events;
            return events.size() >= count;
        });
        return events;
    }

    kvetest::HidrawTestbed bed;
    std::shared_ptr<EmulatedUinput> uinput;
    std::shared_ptr<kvetest::EmulatedEvdev> makers, others;
    ServerThread daemon;
    std::unique_ptr<InputDevices> input;  // ends before the server
};

}  // namespace

TEST_F(EngineDaemonInput, MacroOnAKeyPlaysOnUinputAndSwallowsItsTrigger) {
    EXPECT_FALSE(makers->Grabbed()) << "a device without settings is left to the system";
    ASSERT_EQ(AddMacroOnA({{0x05, 1}, {0x05, 0}}), 0u);  // types B
    ASSERT_TRUE(Eventually([&] { return makers->Grabbed(); }));

    makers->Replay(kAThenEscape);
    const Events expected = {
        {EV_KEY, KEY_B, 1},      {EV_SYN, SYN_REPORT, 0},
        {EV_KEY, KEY_B, 0},      {EV_SYN, SYN_REPORT, 0},
        {EV_SYN, SYN_REPORT, 0}, {EV_SYN, SYN_REPORT, 0},  // the frames of A's press and release
        {EV_KEY, KEY_ESC, 1},    {EV_KEY, KEY_ESC, 0},
        {EV_SYN, SYN_REPORT, 0},
    };
    EXPECT_EQ(OutputOnceThere(expected.size()), expected);

    // The uinput device mirrors the keyboard, and has what its macros play.
    const EmulatedUinput::Device device = uinput->Devices().back();
    EXPECT_TRUE(device.created);
    EXPECT_EQ(device.vendorId, 0x1038);
    EXPECT_EQ(device.productId, kKeyboardProduct);
    for (uint16_t key : {KEY_ESC, KEY_A, KEY_B})
        EXPECT_NE(std::find(device.keys.begin(), device.keys.end(), key), device.keys.end()) << key;
    // The other maker's keyboard is never opened.
    EXPECT_EQ(others->Requests(), 0u);
    EXPECT_FALSE(others->Grabbed());
}

TEST_F(EngineDaemonInput, BindingReachesTheHostsCallbackAndClearingLetsTheDeviceGo) {
    ASSERT_EQ(DeviceLib_SetCallback(DLCB_KVECOMMAND, kvetest::FiredIds::OnCommand), 0u);
    // Escape pressed.
    ASSERT_EQ(Write(DLTID_ADDKVECOMMAND, kvetest::Concat({RawKey(0x29, 1), kvetest::U32Bytes(4242)})),
              0u);
    ASSERT_TRUE(Eventually([&] { return makers->Grabbed(); }));

    makers->Replay(kAThenEscape);
    EXPECT_EQ(kvetest::FiredIds::WaitFor(1), std::vector<int32_t>{4242});
    // A passes, Escape is the binding's.
    const Events expected = {{EV_KEY, KEY_A, 1},
                             {EV_SYN, SYN_REPORT, 0},
                             {EV_KEY, KEY_A, 0},
                             {EV_SYN, SYN_REPORT, 0},
                             {EV_SYN, SYN_REPORT, 0}};
    EXPECT_EQ(OutputOnceThere(expected.size()), expected);

    ASSERT_EQ(Write(DLTID_CLEARKVECOMMANDS, {}), 0u);
    EXPECT_TRUE(Eventually([&] { return !makers->Grabbed(); }));
    EXPECT_TRUE(uinput->Devices().back().destroyed);
}

TEST_F(EngineDaemonInput, KeysAMacroLeftPressedAreReleasedWhenTheDaemonEnds) {
    ASSERT_EQ(AddMacroOnA({{0x05, 1}}), 0u);  // presses B and never releases it
    ASSERT_TRUE(Eventually([&] { return makers->Grabbed(); }));
    makers->Replay("E: 0.000001 0001 001e 1\nE: 0.000001 0000 0000 0\n");
    ASSERT_EQ(OutputOnceThere(2).front(), (EmulatedUinput::Event{EV_KEY, KEY_B, 1}));

    daemon.Stop();
    input.reset();
    const EmulatedUinput::Device device = uinput->Devices().back();
    ASSERT_GE(device.events.size(), 2u);
    EXPECT_EQ(device.events[device.events.size() - 2], (EmulatedUinput::Event{EV_KEY, KEY_B, 0}));
    EXPECT_EQ(device.events.back(), (EmulatedUinput::Event{EV_SYN, SYN_REPORT, 0}));
    EXPECT_TRUE(device.destroyed);
    EXPECT_FALSE(makers->Grabbed());
}

TEST_F(EngineDaemonInput, KeyboardPluggedLaterIsHeldWhenItsDeviceHasSettings) {
    ASSERT_EQ(AddMacroOnA({{0x05, 1}, {0x05, 0}}), 0u);
    ASSERT_TRUE(Eventually([&] { return makers->Grabbed(); }));
    auto second = bed.PlugInput(Keyboard(0x1038));  // the same model, plugged in now
    auto other = bed.PlugInput(Keyboard(0x046D));
    EXPECT_TRUE(Eventually([&] { return second->Grabbed(); }));
    EXPECT_EQ(other->Requests(), 0u);
}

namespace {

// The keys a device's events leave pressed.
std::vector<uint16_t> Pressed(const Events& events) {
    std::map<uint16_t, int32_t> keys;
    for (const EmulatedUinput::Event& event : events)
        if (event.type == EV_KEY) keys[event.code] = event.value;
    std::vector<uint16_t> pressed;
    for (const auto& [code, value] : keys)
        if (value != 0) pressed.push_back(code);
    return pressed;
}

// The signals that stop the daemon (a service manager's, the terminal's, a hang-up).
struct Ending {
    int signal;
    const char* name;
};

// kvengined as its own process on the testbed (it inherits the preload and the testbed's
// directory), killed at the end of the test whatever happened.
class EngineDaemonProcess : public ::testing::TestWithParam<Ending> {
protected:
    void SetUp() override {
        socketPath = std::string(std::getenv("UMOCKDEV_DIR")) + "/kvengine.sock";
        setenv("KVENGINE_SOCKET", socketPath.c_str(), 1);
        uinput = bed.PlugUinput();
        keyboard = bed.PlugInput(Keyboard(0x1038));
        bed.Plug(KeyboardInterface());
        const char* program = KVENGINED_PROGRAM;
        char* argv[] = {const_cast<char*>(program), const_cast<char*>("--socket"),
                        socketPath.data(), nullptr};
        ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
        ASSERT_TRUE(Eventually([&] {
            const int fd = kve::platform::ConnectEngineSocket();
            if (fd >= 0) close(fd);
            return fd >= 0;
        })) << "kvengined never listened on " << socketPath;
        ASSERT_EQ(DeviceLib_Initialize(), 0u);
    }
    void TearDown() override {
        kvetest::WaitForListeningLoop();
        if (pid > 0) End(SIGKILL);
    }
    int End(int signal) {
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }

    std::string socketPath;
    kvetest::HidrawTestbed bed;
    std::shared_ptr<EmulatedUinput> uinput;
    std::shared_ptr<kvetest::EmulatedEvdev> keyboard;
    pid_t pid = -1;
};

}  // namespace

TEST_P(EngineDaemonProcess, StoppedWithAKeyHeldItLeavesNothingPressedAndNothingGrabbed) {
    // B pressed, then a run of C taps, and B never released: the daemon ends with a key that its
    // macro holds.
    std::vector<std::pair<uint16_t, uint32_t>> macro{{0x05, 1}};
    for (int i = 0; i < 63; ++i) {
        macro.push_back({0x06, 1});
        macro.push_back({0x06, 0});
    }
    ASSERT_EQ(AddMacroOnA(macro), 0u);
    ASSERT_TRUE(Eventually([&] { return keyboard->Grabbed(); }));
    keyboard->Replay("E: 0.000001 0001 001e 1\nE: 0.000001 0000 0000 0\n");
    ASSERT_TRUE(Eventually([&] {
        const auto devices = uinput->Devices();
        return !devices.empty() && !devices.back().events.empty();
    }));

    const int status = End(GetParam().signal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Its own uinput device destroyed with nothing left pressed, the keyboard let go.
    const EmulatedUinput::Device device = uinput->Devices().back();
    EXPECT_TRUE(device.destroyed);
    EXPECT_EQ(device.events.front(), (EmulatedUinput::Event{EV_KEY, KEY_B, 1}));
    EXPECT_EQ(Pressed(device.events), std::vector<uint16_t>{});
    EXPECT_FALSE(keyboard->Grabbed());
}

INSTANTIATE_TEST_SUITE_P(Signals, EngineDaemonProcess,
                         ::testing::Values(Ending{SIGTERM, "Terminated"},
                                           Ending{SIGINT, "Interrupted"}, Ending{SIGHUP, "HungUp"}),
                         [](const ::testing::TestParamInfo<Ending>& param) {
                             return std::string(param.param.name);
                         });
