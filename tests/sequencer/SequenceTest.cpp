// Sequence: the template rewritten from the data block at every step, passes and repeats, the
// completion callback, the bounds of the instruction pairs, and copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicelib/sequencer/Sequence.h"
#include "support/SequenceFixture.h"

namespace kvetest {
namespace {

using Bytes = std::vector<uint8_t>;

class SequenceTest : public SequenceBenchTest {
protected:
    void SetUp() override {
        SequenceBenchTest::SetUp();
        bench.UseVirtualTime(true);
        device = PlugDevice(1);
        handle = Handles().at(0);
    }
    // A sequence of a 12-byte template (one HID output chunk with payload A0 A1 A2 A3) to the device.
    Sequence Make(unsigned repeat, const Bytes& instructions, const Bytes& data,
                  unsigned libType = DLLIB_HID) {
        const Bytes templ = OneChunk(DLTID_HIDIO, {0xA0, 0xA1, 0xA2, 0xA3});
        return Sequence("seq", handle, libType, repeat, templ.data(), uint32_t(templ.size()),
                        instructions.data(), uint32_t(instructions.size()), data.data(),
                        uint32_t(data.size()));
    }
    std::shared_ptr<VirtualHid> device;
    uint32_t handle = 0;
};

TEST_F(SequenceTest, EachStepSendsTheNextSliceAndThePassEndsBeforeItsLastWrite) {
    Sequence sequence = Make(1, {2, 8, 0, 9, 1}, {10, 11, 20, 21, 30, 31});
    Completions::Watch(device);
    sequence.SetCallback(Completions::Record);
    sequence.Start();
    for (int i = 0; i < 4; ++i) sequence.Step();  // the fourth finds it stopped

    // Payload bytes 0-1 come from the data; 2-3 keep the template's values.
    EXPECT_EQ(device->OutputReports(), (std::vector<Report>{{10, 11, 0xA2, 0xA3},
                                                            {20, 21, 0xA2, 0xA3},
                                                            {30, 31, 0xA2, 0xA3}}));
    const auto completions = Completions::Take();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].id, sequence.Id());
    EXPECT_EQ(completions[0].writesSeen, 2u);  // before the pass's last write
    EXPECT_FALSE(sequence.IsRunning());
}

TEST_F(SequenceTest, RepeatCountsItsLowByteAnd255IsForever) {
    struct Case {
        unsigned repeat;
        size_t passes;  // of 2 steps each, within 40 steps
        bool stillRunning;
    } cases[] = {{0, 1, false}, {1, 1, false}, {256, 1, false}, {3, 3, false}, {0x103, 3, false},
                 {255, 20, true}};
    for (const Case& c : cases) {
        device->ClearRecords();
        Sequence sequence = Make(c.repeat, {2, 8, 0}, {1, 2, 3, 4});
        sequence.SetCallback(Completions::Record);
        sequence.Start();
        for (int i = 0; i < 40; ++i) sequence.Step();
        EXPECT_EQ(device->OutputReports().size(), 2 * c.passes) << c.repeat;
        EXPECT_EQ(Completions::Take().size(), c.passes) << c.repeat;
        EXPECT_EQ(sequence.IsRunning(), c.stillRunning) << c.repeat;
    }
}

TEST_F(SequenceTest, PairsOutsideTheTemplateOrTheDataBlockAreReportedAndNothingIsRead) {
    const std::string header =
        "*DEVICELIB* - unsigned char* Sequence::RewriteTemplate(unsigned int)\n\t";
    struct Case {
        Bytes instructions;
        Bytes data;
        unsigned step;
        const char* line;
    } cases[] = {
        {{2, 12, 0}, {1, 2}, 0, "template offset out of range: 12 > 12 at instruction offset 1\n"},
        {{2, 8, 0, 9, 6}, {1, 2, 3, 4, 5, 6}, 0,
         "data offset out of range: 6 > 6 at instruction offset 4\n"},
        {{2, 8, 0}, {1, 2, 3, 4, 5, 6}, 3, "data offset base out of range: 6 > 6\n"},
        // Base and offset each inside the block, their sum past its end.
        {{2, 8, 1}, {1, 2, 3, 4, 5}, 2, "data offset out of range: 5 > 5 at instruction offset 2\n"},
        // A step so large that base = step * stride would wrap in 32 bits.
        {{2, 8, 0}, {1, 2}, 0x80000000u, "data offset base out of range: 4294967296 > 2\n"},
    };
    for (const Case& c : cases) {
        Sequence sequence = Make(1, c.instructions, c.data);
        CapturedOutput out;
        EXPECT_EQ(sequence.RewriteTemplate(c.step), nullptr) << c.line;
        EXPECT_EQ(out.Take(), header + c.line);
    }

    // A step whose rewrite fails sends nothing, yet the step still counts towards the pass.
    Sequence sequence = Make(1, {2, 12, 0}, {1, 2, 3, 4});
    sequence.SetCallback(Completions::Record);
    sequence.Start();
    sequence.Step();
    sequence.Step();
    EXPECT_TRUE(device->OutputReports().empty());
    EXPECT_EQ(Completions::Take().size(), 1u);
    EXPECT_FALSE(sequence.IsRunning());
}

TEST_F(SequenceTest, WithoutAWholeStepOfDataEveryStepIsAPass) {
    struct Case {
        const char* what;
        Bytes instructions;
        Bytes data;
        uint8_t firstByte;  // payload byte 0 of every write
    } cases[] = {
        {"no instructions", {}, {5, 6}, 0xA0},
        {"a stride and no data", {2}, {}, 0xA0},
        {"stride 0", {0, 8, 1}, {5, 6}, 6},
        {"less data than a stride", {4, 8, 1}, {5, 6}, 6},
    };
    for (const Case& c : cases) {
        device->ClearRecords();
        Sequence sequence = Make(2, c.instructions, c.data);
        sequence.SetCallback(Completions::Record);
        sequence.Start();
        for (int i = 0; i < 3; ++i) sequence.Step();
        EXPECT_EQ(FirstBytes(*device), Bytes(2, c.firstByte)) << c.what;
        EXPECT_EQ(Completions::Take().size(), 2u) << c.what;
        EXPECT_FALSE(sequence.IsRunning()) << c.what;
    }
}

TEST_F(SequenceTest, StopResumeStartAndStopForDevice) {
    Sequence sequence = Make(1, {1, 8, 0}, {1, 2, 3, 4});
    sequence.Start();
    sequence.Step();
    sequence.Step();
    sequence.Stop();
    sequence.Step();  // stopped: nothing
    sequence.Resume();
    sequence.Step();  // the next step, 3
    sequence.Start();
    sequence.Step();  // from the beginning, 1
    EXPECT_EQ(FirstBytes(*device), (Bytes{1, 2, 3, 1}));

    sequence.StopForDevice(handle + 1);
    EXPECT_TRUE(sequence.IsRunning());
    sequence.StopForDevice(handle);
    EXPECT_FALSE(sequence.IsRunning());
}

TEST_F(SequenceTest, CopiesHaveTheirOwnBlocksAndAssignmentKeepsTheId) {
    Sequence target = Make(1, {}, {});
    const unsigned targetId = target.Id();
    {
        Sequence original = Make(1, {1, 8, 0}, {7, 8});
        original.SetCallback(Completions::Record);
        original.Start();
        Sequence copy(original);
        EXPECT_NE(copy.Id(), original.Id());
        EXPECT_NE(copy.Id(), targetId);
        EXPECT_NE(copy.RewriteTemplate(0), original.RewriteTemplate(0));
        target = original;
    }
    // The source is gone: the target's blocks are its own.
    EXPECT_EQ(target.Id(), targetId);
    EXPECT_TRUE(target.IsNamed("seq"));
    EXPECT_FALSE(target.IsRunning());
    target.Start();
    target.Step();
    target.Step();
    EXPECT_EQ(FirstBytes(*device), (Bytes{7, 8}));
    EXPECT_TRUE(Completions::Take().empty());  // the callback is not copied
}

TEST_F(SequenceTest, FirmwareChunksAreNeverSentFromASequence) {
    struct Case {
        unsigned libType;
        uint32_t type;
        bool firmware;
    } cases[] = {
        {DLLIB_KVE, DLTID_KVFWFILENAME, true},
        {DLLIB_KVE, DLTID_KVFWFILENAMELEGACY, true},
        {DLLIB_KVE, DLTID_KVFWFILENAME | DEVICELIB_READ_FLAG, true},
        {DLLIB_RQ4, DLTID_CNXTFWFILENAME, true},
        {DLLIB_RQ4, DLTID_KVFWFILENAME, false},
        {DLLIB_HID, DLTID_KVFWFILENAME, false},
        {DLLIB_KVE, DLTID_ADDMACRO, false},
    };
    for (const Case& c : cases) {
        // The firmware chunk comes second, after a chunk with an odd payload length.
        Bytes templ = OneChunk(DLTID_HIDIO, {1, 2, 3});
        const Bytes second = OneChunk(c.type, {'f', 'w'});
        templ.insert(templ.end(), second.begin(), second.end());
        const Sequence sequence("fw", handle, c.libType, 1, templ.data(), uint32_t(templ.size()),
                                nullptr, 0, nullptr, 0);
        EXPECT_EQ(sequence.CarriesFirmwareChunk(), c.firmware) << c.libType << " " << c.type;
    }

    // A rewrite that turns a chunk into a firmware chunk: that step is not sent.
    Sequence sequence = Make(1, {1, 0, 0}, {DLTID_KVFWFILENAME}, DLLIB_KVE);
    sequence.Start();
    CapturedOutput out;
    sequence.Step();
    EXPECT_NE(out.Take().find("*DEVICELIB* - void Sequence::Step()\n\t"
                              "firmware chunk in template: step not sent\n"),
              std::string::npos);
}

}  // namespace
}  // namespace kvetest
