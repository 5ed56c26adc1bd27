// Headset chunks through the C interface on the bench: firmware flashed and verified in the
// firmware frame, raw commands passed through, and the handles, files and payloads that are refused.
#include <gtest/gtest.h>

#include <cstring>

#include "devicelib/headset/CxCommand.h"
#include "devicelib/headset/RQ4Lib.h"
#include "devicelib/headset/SfsImage.h"
#include "support/HeadsetFixture.h"

namespace kvetest {
namespace {

using Fault = Cx20805Headset::Fault;
using Bytes = std::vector<uint8_t>;

class HeadsetChunkTest : public HeadsetTest {
protected:
    void SetUp() override {
        HeadsetTest::SetUp();
        bench.UseVirtualTime(true);
    }

    // A blank headset, listed by the running library.
    std::shared_ptr<Cx20805Headset> StartWithHeadset(const Cx20805Headset::Config& config = {}) {
        auto chip = PlugHeadset(config);
        StartLibrary();
        return chip;
    }

    // A whole one-partition image: laid 1:1 into a blank memory.
    static SfsImage WholeImage() {
        SfsImageSpec spec;
        spec.format = SfsImageSpec::Format::OnePartition;
        spec.whole = true;
        spec.seed = 5;
        return MakeSfsImage(spec);
    }

    // Progress of a plan of `blocks` block operations.
    static std::vector<uint32_t> Progress(unsigned blocks) { return ExpectedProgress(blocks * 4096, 4096); }

    // Block operations of the plan an image gets on a blank memory: blocks 0 to K, and O.
    static unsigned BlankPlanBlocks(const SfsImage& image) { return image.kBlock + 2u; }
};

TEST_F(HeadsetChunkTest, FlashLaysTheImageIntoTheMemoryAndVerifyFindsItThere) {
    auto chip = StartWithHeadset();
    const SfsImage image = WholeImage();
    const std::string path = WriteImage("headset.bin", image.bytes);
    const uint32_t handle = HeadsetHandle();
    ASSERT_NE(handle, 0u);

    CapturedOutput output;
    EXPECT_EQ(FlashChunk(handle, path), DL_STATUS_OK);
    const std::string lines = output.Take();
    EXPECT_NE(lines.find("Handling RQ4 Chunk of size 0x"), std::string::npos);
    EXPECT_NE(lines.find("Flashing FW " + path + "\n"), std::string::npos);
    EXPECT_EQ(Events(), SucceededEvents(Progress(BlankPlanBlocks(image))));
    EXPECT_EQ(chip->Memory(0, static_cast<uint32_t>(image.bytes.size())), image.bytes);
    EXPECT_TRUE(chip->Boot().boots) << chip->Boot().reason;
    EXPECT_TRUE(chip->WriteProtected());  // lifted for the flash, restored after it

    // The same chunk read: a verify, which sends nothing that changes the memory.
    chip->ClearCommands();
    const size_t before = Events().size();
    EXPECT_EQ(VerifyChunk(handle, path), DL_STATUS_OK);
    EXPECT_EQ(EventsAfter(before), SucceededEvents(Progress(BlankPlanBlocks(image))));
    for (uint16_t id : {CX_CMD_BUFFER_DATA, CX_CMD_BUFFER_COPY, CX_CMD_ERASE_BLOCK, CX_CMD_WRITE_PROTECT})
        EXPECT_EQ(chip->Count(id), 0u) << id;

    // One differing byte: the verify fails and says how many blocks differ.
    chip->SetMemory(3 * 4096 + 100, {static_cast<uint8_t>(image.bytes[3 * 4096 + 100] ^ 0x01)});
    const size_t failedAt = Events().size();
    CapturedOutput verifyOutput;
    EXPECT_EQ(VerifyChunk(handle, path), DL_STATUS_FLASH_FAILED);
    EXPECT_NE(verifyOutput.Take().find("EepromPatch() Verify Failed: 1 blocks differ\n"), std::string::npos);
    EXPECT_EQ(EventsAfter(failedAt), FailedEvents(Progress(BlankPlanBlocks(image)), RQ4_STATUS_FLASH_FAILED));
}

TEST_F(HeadsetChunkTest, AVerifyOfABlankMemoryWritesNothing) {
    auto chip = StartWithHeadset();
    const std::string path = WriteImage("headset.bin", WholeImage().bytes);
    EXPECT_EQ(VerifyChunk(HeadsetHandle(), path), DL_STATUS_FLASH_FAILED);
    EXPECT_EQ(chip->Memory(0, 2 * 4096), std::vector<uint8_t>(2 * 4096, 0xFF));
    EXPECT_EQ(chip->Count(CX_CMD_BUFFER_COPY), 0u);
}

TEST_F(HeadsetChunkTest, FirmwareChunksForOtherHandlesStartNothing) {
    auto chip = StartWithHeadset();
    auto controller = PlugController(EngineController::Config{});
    const std::string path = WriteImage("headset.bin", WholeImage().bytes);
    const uint32_t controllerHandle = Handle(0x1414);
    ASSERT_NE(controllerHandle, 0u);
    const Bytes templ = OneChunk(DLTID_HIDIO, {1, 0, 0, 0});
    const uint32_t sequence = Sequencer_NewSequence("s", controllerHandle, DLLIB_HID, 255, templ.data(),
                                                    static_cast<uint32_t>(templ.size()), nullptr, 0, nullptr, 0);
    chip->ClearCommands();
    for (uint32_t handle : {controllerHandle, 0x7777u}) {
        EXPECT_EQ(FlashChunk(handle, path), DL_STATUS_NO_DEVICE) << handle;
        EXPECT_EQ(VerifyChunk(handle, path), DL_STATUS_NO_DEVICE) << handle;
    }
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(chip->CommandCount(), 0u);
    EXPECT_EQ(Sequencer_StopSequence(sequence), SEQ_OK);  // it was still running
}

TEST_F(HeadsetChunkTest, ImageFilesThatCannotBeUsed) {
    auto chip = StartWithHeadset();
    const uint32_t handle = HeadsetHandle();
    struct Case {
        const char* what;
        std::string path;
        uint32_t result;
        uint32_t eventStatus;
        const char* line;
        bool touchesHeadset;
    };
    std::vector<uint8_t> odd = WholeImage().bytes;
    odd.push_back(0);
    const Case cases[] = {
        {"empty", WriteImage("empty.bin", {}), DL_STATUS_BAD_FILE, RQ4_STATUS_BAD_FILE, nullptr, false},
        {"missing", MissingImage(), DL_STATUS_BAD_FILE, RQ4_STATUS_BAD_FILE, nullptr, false},
        {"not whole blocks", WriteImage("odd.bin", odd), DL_STATUS_FLASH_FAILED, RQ4_STATUS_FLASH_FAILED,
         "EepromPatch() Failed: 27\n", true},
    };
    for (const Case& c : cases) {
        const size_t before = Events().size();
        CapturedOutput output;
        EXPECT_EQ(FlashChunk(handle, c.path), c.result) << c.what;
        const std::string lines = output.Take();
        EXPECT_EQ(EventsAfter(before), FailedEvents({}, c.eventStatus)) << c.what;
        if (c.line != nullptr) {
            EXPECT_NE(lines.find(c.line), std::string::npos) << c.what << lines;
        }
        EXPECT_EQ(chip->CommandCount() != 0, c.touchesHeadset) << c.what;
    }
}

TEST_F(HeadsetChunkTest, ThePathEndsAtTheFirstNul) {
    auto chip = StartWithHeadset();
    const std::string path = WriteImage("headset.bin", WholeImage().bytes);
    std::vector<uint8_t> payload(path.begin(), path.end());
    for (char c : {'\0', 'x', 'y', '\0'}) payload.push_back(static_cast<uint8_t>(c));
    Bytes stream = OneChunk(DLTID_CNXTFWFILENAME, payload);
    EXPECT_EQ(DeviceLib_Write(HeadsetHandle(), DLLIB_RQ4, stream.data(), static_cast<uint32_t>(stream.size())),
              DL_STATUS_OK);
    EXPECT_TRUE(chip->Boot().boots);
}

TEST_F(HeadsetChunkTest, PassThroughReturnsTheChipsAnswer) {
    auto chip = StartWithHeadset();
    const uint32_t handle = HeadsetHandle();
    const auto send = [&](std::vector<uint8_t> payload, uint32_t target) {
        Bytes stream = OneChunk(DLTID_CNXTCMD, payload);
        const uint32_t status = DeviceLib_Read(target, DLLIB_RQ4, stream.data(), static_cast<uint32_t>(stream.size()));
        return std::make_pair(status, std::vector<uint8_t>(stream.begin() + 8, stream.begin() + 8 + payload.size()));
    };
    // The memory's identification: the reply flag and the identification in payload word 0.
    auto [status, answer] = send(PassThrough(CX_CMD_MEMORY_ID + CX_DIRECTION_READ, 2, {0, 0}), handle);
    EXPECT_EQ(status, DL_STATUS_OK);
    EXPECT_EQ(WordOf(answer, 0), 0x80000000u | ((CX_CMD_MEMORY_ID + CX_DIRECTION_READ) << 16) | 1u);
    EXPECT_EQ(WordOf(answer, 2), 0x1620C2u);

    // A device error is an answer too.
    std::tie(status, answer) = send(PassThrough(CX_CMD_PROBE, 0, {}), handle);
    EXPECT_EQ(status, DL_STATUS_OK);
    EXPECT_EQ(static_cast<int16_t>(WordOf(answer, 0) & 0xFFFF), -1058);

    // An exchange the chip never answers is a failure.
    chip->InjectFault(CX_CMD_MEMORY_ID + CX_DIRECTION_READ, 1, Fault::Missing());
    std::tie(status, answer) = send(PassThrough(CX_CMD_MEMORY_ID + CX_DIRECTION_READ, 2, {0, 0}), handle);
    EXPECT_EQ(status, RQ4_STATUS_FLASH_FAILED);

    // A payload without room for the answer is refused before anything is sent; so is an unknown handle.
    const unsigned commands = chip->CommandCount();
    std::vector<uint8_t> shortPayload = PassThrough(CX_CMD_PROBE, 0, {});
    shortPayload.pop_back();
    EXPECT_EQ(send(shortPayload, handle).first, DL_STATUS_BAD_CHUNK);
    EXPECT_EQ(send(PassThrough(CX_CMD_PROBE, 0, {}), 0x7777).first, DL_STATUS_NO_DEVICE);
    EXPECT_EQ(chip->CommandCount(), commands);
    EXPECT_TRUE(Events().empty());
}

TEST_F(HeadsetChunkTest, OtherIdentifiersOnlyWriteTheirLines) {
    auto chip = StartWithHeadset();
    Bytes stream = OneChunk(4, {1, 2, 3});
    CapturedOutput output;
    EXPECT_EQ(DeviceLib_Write(HeadsetHandle(), DLLIB_RQ4, stream.data(), static_cast<uint32_t>(stream.size())), 0u);
    EXPECT_NE(output.Take().find("Handling RQ4 Chunk of size 0x0003 and type 0x0004:\n"), std::string::npos);
    EXPECT_EQ(chip->CommandCount(), 0u);
}

}  // namespace
}  // namespace kvetest
