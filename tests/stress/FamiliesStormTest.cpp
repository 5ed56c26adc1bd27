// Every family at once on the bench, in real time: headset flashes, some cut by a power loss or an
// unplug mid-flash, while interfaces come and go, engine commands are bound and fired, three threads
// read the mouse's profiles, raw input floods the message thread and a sequence writes endlessly.
// Every flash completes or fails with a status; one that nothing cut completes; the memory boots
// after every flash. KVE_STORM_SECONDS sets the run's length (scripts/run-stress.sh runs it long),
// KVE_STORM_LOG a file for the library's diagnostics.
#include <gtest/gtest.h>

#include <kvedevice/Sequencer.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "devicelib/headset/RQ4Lib.h"
#include "platform/sim/Scenario.h"
#include "support/EngineDriverFixture.h"
#include "support/HeadsetFixture.h"
#include "support/MouseFixture.h"

namespace kvetest {
namespace {

using PowerCut = Cx20805Headset::PowerCut;
using Clock = std::chrono::steady_clock;

unsigned StormSeconds() {
    const char* text = std::getenv("KVE_STORM_SECONDS");
    const unsigned long seconds = text != nullptr ? std::strtoul(text, nullptr, 10) : 0;
    return seconds > 0 ? static_cast<unsigned>(seconds) : 20;
}

std::atomic<unsigned> g_fired{0};
std::atomic<unsigned> g_input{0};
void OnFired(DeviceInfo*, void*) { ++g_fired; }
void OnInput(DeviceInfo*, void*) { ++g_input; }
void OnPass(uint32_t) {}

uint32_t HandleOf(uint16_t productId) {
    DeviceInfo* list = nullptr;
    DeviceLib_GetDevices(&list);
    uint32_t handle = 0;
    for (DeviceInfo* d = list; d != nullptr && handle == 0; d = d->next)
        if (d->productId == productId) handle = d->handle;
    DeviceLib_FreeDevices(list);
    return handle;
}

uint32_t Send(uint32_t (*call)(uint32_t, uint32_t, uint8_t*, uint32_t), uint32_t handle, uint32_t libType,
              std::vector<uint8_t> stream) {
    return call(handle, libType, stream.data(), static_cast<uint32_t>(stream.size()));
}

// The load: each part runs on its own threads until the run ends.
class Load {
public:
    Load(uint32_t mouse, uint32_t controller, std::vector<uint8_t> query, uint32_t sequenced) {
        EXPECT_EQ(DeviceLib_SetCallback(DLCB_KVECOMMAND, OnFired), 0u);
        EXPECT_EQ(DeviceLib_SetCallback(DLCB_INPUT, OnInput), 0u);
        Sequencer_Initialize(OnPass);
        const std::vector<uint8_t> templ = OneChunk(DLTID_HIDIO, {0x5E, 0, 0, 0});
        sequence = Sequencer_NewSequence("storm", sequenced, DLLIB_HID, 255, templ.data(),
                                         static_cast<uint32_t>(templ.size()), nullptr, 0, nullptr, 0);

        // Interfaces that come and go, the maker's and another maker's.
        Run([](std::mt19937& rng) {
            const auto identity = rng() % 2 ? MakeIdentity(0x1038, 0x1500, 7) : MakeIdentity(0x046A, 0x0011, 8);
            Bench::Instance().Plug(std::make_shared<VirtualHid>(identity));
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
            Bench::Instance().Unplug(identity.path);
        });
        // Engine commands: bindings added and cleared on the mouse, fired by the driver; the
        // controller's version query.
        Run([mouse, controller, query](std::mt19937& rng) {
            const Bytes trigger = RawEvent(2, 7, static_cast<uint16_t>(0x04 + rng() % 26), 1);
            Send(DeviceLib_Write, mouse, DLLIB_KVE, OneChunk(DLTID_ADDKVECOMMAND, Concat({trigger, U32Bytes(rng() % 50)})));
            kve::sim::DefaultEngineDriver()->Fire({static_cast<uint32_t>(rng() % 50), 1, 2});
            if (rng() % 8 == 0) Send(DeviceLib_Write, mouse, DLLIB_KVE, OneChunk(DLTID_CLEARKVECOMMANDS, {}));
            Send(DeviceLib_Read, controller, DLLIB_HID, query);
        });
        // The mouse's profile number and profiles, on three threads.
        for (int i = 0; i < 3; ++i) {
            Run([mouse](std::mt19937& rng) {
                Send(DeviceLib_Read, mouse, DLLIB_Z5, OneChunk(DLTID_Z5PROFILEID, {0xEE}));
                std::vector<uint8_t> profile(1 + sizeof(PROFILE_T) + 2, 0);
                profile[1] = static_cast<uint8_t>(rng() % 5);
                Send(DeviceLib_Read, mouse, DLLIB_Z5, OneChunk(DLTID_Z5PROFILET, profile));
            });
        }
        // A raw input flood: keys pressed and released as fast as the bench takes them.
        Run([](std::mt19937& rng) {
            kve::platform::RawInput key;
            key.kind = kve::platform::RawInput::Kind::Keyboard;
            key.makeCode = static_cast<uint16_t>(0x10 + rng() % 20);
            for (int i = 0; i < 64; ++i) {
                key.keyFlags = static_cast<uint16_t>(i % 2);
                Bench::Instance().DeliverRawInput(key);
            }
            std::this_thread::yield();
        });
    }

    ~Load() {
        stop = true;
        for (std::thread& thread : threads) thread.join();
        Sequencer_DeleteSequence(sequence);
        DeviceLib_SetCallback(DLCB_INPUT, nullptr);
        DeviceLib_SetCallback(DLCB_KVECOMMAND, nullptr);
    }

private:
    template <typename Step>
    void Run(Step step) {
        const unsigned seed = static_cast<unsigned>(threads.size()) + 1;
        threads.emplace_back([this, step, seed] {
            std::mt19937 rng(seed);
            while (!stop) step(rng);
        });
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    uint32_t sequence = 0;
};

// The library's diagnostics go to the null device while the load runs (at this load they would be
// gigabytes), or to the file KVE_STORM_LOG names: the message thread is then slowed by a dump per
// raw input record, as in a host that keeps a log.
class DiscardedOutput {
public:
    DiscardedOutput() : saved(dup(1)) {
        std::fflush(stdout);
        const char* log = std::getenv("KVE_STORM_LOG");
        const int null = log != nullptr ? open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                                        : open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 1);
        close(null);
    }
    ~DiscardedOutput() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }

private:
    int saved;
};

class FamiliesStormTest : public HeadsetTest {};

TEST_F(FamiliesStormTest, HeadsetFlashesHoldUnderEveryFamilysLoad) {
    std::vector<std::shared_ptr<VirtualHid>> plugged = kve::sim::PlugDefaultScenario();
    auto chip = std::dynamic_pointer_cast<Cx20805Headset>(plugged.at(1));
    ASSERT_NE(chip, nullptr);
    auto sequenced = Plug(MakeIdentity(0x1038, 0x1501, 9, 1, 0xFFC0, 4, 4, 4));
    StartLibrary();
    const uint32_t mouse = HandleOf(0x1369);
    const uint32_t controller = HandleOf(0x1414);
    const uint32_t sequencedHandle = HandleOf(0x1501);
    ASSERT_NE(mouse, 0u);
    ASSERT_NE(controller, 0u);
    ASSERT_NE(sequencedHandle, 0u);
    const std::string images[2] = {
        WriteImage("old.bin", kve::sim::MakeSfsImage(kve::sim::HeadsetFirmwareSpec(false)).bytes),
        WriteImage("current.bin", kve::sim::MakeSfsImage(kve::sim::HeadsetFirmwareSpec(true)).bytes),
    };

    // The commands of one whole flash, measured before the load starts.
    unsigned commands = chip->CommandCount();
    ASSERT_EQ(FlashChunk(HeadsetHandle(), images[1]), 0u);
    commands = chip->CommandCount() - commands;
    ASSERT_GT(commands, 10u);

    unsigned flashes = 0, completed = 0, cut = 0, unplugged = 0;
    std::vector<std::string> faults;
    {
        DiscardedOutput quiet;
        Load load(mouse, controller, ControllerCommand(0x10, 0x00), sequencedHandle);
        std::mt19937 rng(20);
        const auto end = Clock::now() + std::chrono::seconds(StormSeconds());
        while (Clock::now() < end && faults.size() < 20) {
            const std::string& image = images[flashes % 2];
            const unsigned kind = rng() % 4;  // 0: power cut, 1: unplug, else nothing cuts it
            std::thread unplugger;
            if (kind == 0) {
                chip->ArmPowerCut(PowerCut::AfterCommand(1 + rng() % commands));
            } else if (kind == 1) {
                const auto after = std::chrono::microseconds(rng() % 20000);
                unplugger = std::thread([&chip, after] {
                    std::this_thread::sleep_for(after);
                    chip->PowerOff();
                });
            }
            const uint32_t status = FlashChunk(HeadsetHandle(), image);
            if (unplugger.joinable()) unplugger.join();
            ++flashes;
            const bool interrupted = !chip->Powered();
            chip->DisarmPowerCut();
            if (interrupted) {
                ++(kind == 0 ? cut : unplugged);
                chip->PowerOn();
            } else {
                if (status == 0)
                    ++completed;
                else
                    faults.push_back("flash " + std::to_string(flashes) + " failed with nothing cutting it: status " +
                                     std::to_string(status));
            }
            if (!Bench::Instance().WaitForDelivery()) faults.push_back("device changes not delivered in time");
            const auto boot = chip->Boot();
            if (!boot.boots) {
                faults.push_back("memory does not boot after flash " + std::to_string(flashes) + " (kind " +
                                 std::to_string(kind) + ", status " + std::to_string(status) + "): " + boot.reason);
                break;
            }
        }
    }
    for (const std::string& fault : faults) ADD_FAILURE() << fault;
    RecordProperty("flashes", static_cast<int>(flashes));
    RecordProperty("completed", static_cast<int>(completed));
    RecordProperty("cuts", static_cast<int>(cut));
    RecordProperty("unplugs", static_cast<int>(unplugged));
    std::printf("storm: %u flashes, %u completed, %u cut, %u unplugged; %u commands fired, %u inputs\n",
                flashes, completed, cut, unplugged, g_fired.load(), g_input.load());
    EXPECT_GT(completed, 0u);
    // Once the load has stopped, a flash completes and verifies.
    Settle();
    EXPECT_EQ(FlashChunk(HeadsetHandle(), images[1]), 0u);
    EXPECT_EQ(VerifyChunk(HeadsetHandle(), images[1]), 0u);
}

}  // namespace
}  // namespace kvetest
