// RQ4Lib on the bench: progress in percent, the device object across removals and late arrivals,
// and a removal during a flash, which the message thread handles without waiting for the flash.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "devicelib/headset/CxCommand.h"
#include "devicelib/headset/RQ4Lib.h"
#include "support/HeadsetFixture.h"

namespace kvetest {
namespace {

using kve::sim::TransferKind;
using kve::sim::TransferOutcome;

std::mutex g_lock;
std::vector<unsigned> g_percents;

void RecordPercent(unsigned percent) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_percents.push_back(percent);
}

std::vector<unsigned> Percents() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_percents;
}

class RQ4LibTest : public HeadsetTest {
protected:
    void SetUp() override {
        HeadsetTest::SetUp();
        bench.UseVirtualTime(true);
        g_percents.clear();
    }
    static RQ4Lib& Library() { return *RQ4Lib::Instance(); }
    // Commands 8 and 12 without arguments: a device object was made.
    static unsigned Probes(const Cx20805Headset& chip) { return chip.Count(CX_CMD_PROBE); }
    static RQ4_STATUS Identify() {
        std::vector<uint8_t> bytes = PassThrough(CX_CMD_MEMORY_ID + CX_DIRECTION_READ, 2, {0, 0});
        return Library().SendCommand(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
};

TEST_F(RQ4LibTest, ProgressIsThePercentOfThePlansBlockOperations) {
    // A two-partition image into a two-partition memory, written only: its partition range and the
    // header block, eight block operations here.
    SfsImageSpec spec;
    spec.fItems = 1;
    const SfsPlanCase plan = PlanCase(9, 0, spec);
    std::string path;
    auto chip = StartWithPlan(plan, path);
    ASSERT_EQ(plan.image.kBlock - plan.image.mBlock + 2, 8);
    EXPECT_EQ(Library().FlashFirmware(path.c_str(), RecordPercent), RQ4_STATUS_OK);
    EXPECT_EQ(Percents(), (std::vector<unsigned>{12, 25, 37, 50, 62, 75, 87, 100}));
    EXPECT_TRUE(chip->Boot().boots);
    EXPECT_EQ(chip->Boot().partition, 1);
    // An empty file is refused before anything else.
    EXPECT_EQ(Library().FlashFirmware(WriteImage("empty.bin", {}).c_str(), RecordPercent), RQ4_STATUS_BAD_FILE);
    EXPECT_EQ(Library().VerifyFirmware(path.c_str(), nullptr), RQ4_STATUS_OK);
}

TEST_F(RQ4LibTest, TheDeviceObjectLivesUntilTheHeadsetLeaves) {
    StartLibrary();
    // No headset yet: nothing to talk to; one that arrives later is found at the next call.
    EXPECT_EQ(Identify(), RQ4_STATUS_NO_DEVICE);
    auto chip = PlugHeadset();
    EXPECT_EQ(Identify(), RQ4_STATUS_OK);
    EXPECT_EQ(Probes(*chip), 1u);

    // Another device leaving changes nothing.
    auto controller = PlugController(EngineController::Config{});
    controller->UnplugNow();
    Settle();
    EXPECT_EQ(Identify(), RQ4_STATUS_OK);
    EXPECT_EQ(Probes(*chip), 1u);

    // The headset leaving drops the object; the headset back gets a new one.
    chip->PowerOff();
    Settle();
    EXPECT_EQ(Identify(), RQ4_STATUS_NO_DEVICE);
    chip->PowerOn();
    Settle();
    EXPECT_EQ(Identify(), RQ4_STATUS_OK);
    EXPECT_EQ(Probes(*chip), 2u);
}

TEST_F(RQ4LibTest, ARemovalDuringAFlashDoesNotWaitForItAndFailsIt) {
    SfsImageSpec spec;
    const SfsPlanCase plan = PlanCase(9, 0, spec);
    std::string path;
    auto chip = StartWithPlan(plan, path);
    // The flash stops in its 200th reply fetch until the test lets it go.
    chip->Script(TransferKind::GetInputReport, TransferOutcome::Of(TransferOutcome::Kind::Device), 199);
    chip->Script(TransferKind::GetInputReport, TransferOutcome::Of(TransferOutcome::Kind::Held));
    auto flash = std::async(std::launch::async, [&] { return Library().FlashFirmware(path.c_str(), nullptr); });
    ASSERT_TRUE(Eventually([&] { return chip->HeldWaiting() == 1; }));

    // The message thread handles the removal while the flash still holds the library.
    chip->PowerOff();
    Settle();
    EXPECT_EQ(flash.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    chip->ReleaseHeld();
    EXPECT_EQ(flash.get(), RQ4_STATUS_FLASH_FAILED);

    // Back on power, the memory still boots the old firmware and a second flash completes.
    chip->PowerOn();
    Settle();
    EXPECT_TRUE(chip->Boot().boots);
    EXPECT_EQ(Library().FlashFirmware(path.c_str(), nullptr), RQ4_STATUS_OK);
    EXPECT_EQ(chip->Boot().partition, 1);
}

}  // namespace
}  // namespace kvetest
