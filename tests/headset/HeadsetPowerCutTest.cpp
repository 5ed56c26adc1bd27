// Power cuts during a headset flash, for every plan type: the power goes after one of a spread of
// command indices of the flash (its first and last included), comes back with the memory kept, and
// then a second flash must complete with a memory that boots. Plans that lay a two-partition image
// (types 3, 6, 9) must leave a memory that boots after every cut; the others' outcome is recorded as
// test properties (bootsAfterCut of cuts).
#include <gtest/gtest.h>

#include <set>

#include "devicelib/headset/RQ4Lib.h"
#include "platform/sim/Scenario.h"
#include "support/HeadsetFixture.h"

namespace kvetest {
namespace {

using PowerCut = Cx20805Headset::PowerCut;

constexpr unsigned kCuts = 24;

class HeadsetPowerCutTest : public HeadsetTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        HeadsetTest::SetUp();
        bench.UseVirtualTime(true);
    }
};

// The spread: first, last and evenly between.
std::set<unsigned> Spread(unsigned commands) {
    std::set<unsigned> indices{1, commands};
    for (unsigned i = 1; i < kCuts; ++i) indices.insert(1 + (commands - 1) * i / kCuts);
    return indices;
}

TEST_P(HeadsetPowerCutTest, ASecondFlashAlwaysRecovers) {
    const SfsPlanCase plan = AllPlanCases().at(static_cast<size_t>(GetParam()));
    std::string path;
    auto chip = StartWithPlan(plan, path);
    RQ4Lib& library = *RQ4Lib::Instance();

    // A flash without a cut, from a fresh device object: the commands a whole flash sends.
    chip->PowerOff();
    Settle();
    chip->PowerOn();
    Settle();
    const unsigned start = chip->CommandCount();
    ASSERT_EQ(library.FlashFirmware(path.c_str(), nullptr), RQ4_STATUS_OK) << plan.name;
    const unsigned commands = chip->CommandCount() - start;
    ASSERT_TRUE(chip->Boot().boots) << plan.name;

    // A two-partition image keeps a valid, complete partition behind a valid header at every moment.
    const bool alwaysBoots = plan.image.partitions == 2;
    unsigned boots = 0;
    const std::set<unsigned> cuts = Spread(commands);
    for (unsigned cut : cuts) {
        chip->PowerOff();
        chip->LoadMemory(plan.memory);
        chip->PowerOn();
        Settle();
        chip->ArmPowerCut(PowerCut::AfterCommand(cut));
        // The last command gives the transfer buffer back: the work is done, whatever its answer.
        const RQ4_STATUS expected = cut < commands ? RQ4_STATUS_FLASH_FAILED : RQ4_STATUS_OK;
        EXPECT_EQ(library.FlashFirmware(path.c_str(), nullptr), expected) << plan.name << " cut " << cut;
        EXPECT_FALSE(chip->Powered());
        chip->PowerOn();
        Settle();
        const auto boot = chip->Boot();
        if (boot.boots) ++boots;
        if (alwaysBoots) {
            EXPECT_TRUE(boot.boots) << plan.name << " cut " << cut << ": " << boot.reason;
        }

        EXPECT_EQ(library.FlashFirmware(path.c_str(), nullptr), RQ4_STATUS_OK) << plan.name << " cut " << cut;
        EXPECT_TRUE(chip->Boot().boots) << plan.name << " cut " << cut;
        EXPECT_EQ(library.VerifyFirmware(path.c_str(), nullptr), RQ4_STATUS_OK) << plan.name << " cut " << cut;
    }
    RecordProperty("plan", plan.name);
    RecordProperty("commands", static_cast<int>(commands));
    RecordProperty("cuts", static_cast<int>(cuts.size()));
    RecordProperty("bootsAfterCut", static_cast<int>(boots));
}

INSTANTIATE_TEST_SUITE_P(EveryPlan, HeadsetPowerCutTest, ::testing::Range(0, 10));

// A flash that runs from partition 1 rewrites partition 0, erasing block 0 before it lays the new
// header down: a cut right after that erase leaves block 0 blank with block 1's header running.
// The next flash, cut anywhere, must leave a memory that boots, and a flash then completes.
TEST_F(HeadsetPowerCutTest, AFlashAfterACutThatLeftBlockZeroBlankKeepsTheRunningHeader) {
    bench.UseVirtualTime(true);
    auto chip = PlugHeadset(kve::sim::DefaultHeadsetConfig());
    StartLibrary();
    const std::string image = WriteImage("current.bin", kve::sim::MakeSfsImage(kve::sim::HeadsetFirmwareSpec(true)).bytes);
    RQ4Lib& library = *RQ4Lib::Instance();
    // The default memory runs from partition 0: this flash switches it to partition 1.
    ASSERT_EQ(library.FlashFirmware(image.c_str(), nullptr), RQ4_STATUS_OK);
    std::vector<uint8_t> memory = chip->Memory();
    std::fill(memory.begin(), memory.begin() + 4096, 0xFF);
    chip->LoadMemory(memory);
    ASSERT_TRUE(chip->Boot().boots);

    const unsigned start = chip->CommandCount();
    ASSERT_EQ(library.FlashFirmware(image.c_str(), nullptr), RQ4_STATUS_OK);
    const unsigned commands = chip->CommandCount() - start;
    ASSERT_TRUE(chip->Boot().boots);
    for (unsigned cut : Spread(commands)) {
        chip->PowerOff();
        chip->LoadMemory(memory);
        chip->PowerOn();
        Settle();
        chip->ArmPowerCut(PowerCut::AfterCommand(cut));
        library.FlashFirmware(image.c_str(), nullptr);
        chip->DisarmPowerCut();
        chip->PowerOn();
        Settle();
        const auto boot = chip->Boot();
        EXPECT_TRUE(boot.boots) << "cut " << cut << " of " << commands << ": " << boot.reason;
    }
    EXPECT_EQ(library.FlashFirmware(image.c_str(), nullptr), RQ4_STATUS_OK);
    EXPECT_EQ(library.VerifyFirmware(image.c_str(), nullptr), RQ4_STATUS_OK);
    EXPECT_TRUE(chip->Boot().boots);
}

}  // namespace
}  // namespace kvetest
