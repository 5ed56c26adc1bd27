// Headset chunks through the C interface on the bench: firmware flashed and verified in the
// firmware frame, raw commands passed through, and the handles, files and payloads that are refused.
#include <gtest/gtest.h>
#include <kvetools/LastFailure.h>

#include <cstring>
#include <functional>
#include <thread>

#include "devicelib/headset/CxAudioHidDev20805.h"
#include "devicelib/headset/CxCommand.h"
#include "devicelib/headset/RQ4Lib.h"
#include "devicelib/headset/SfsImage.h"
#include "support/Eventually.h"
#include "support/HeadsetFixture.h"

namespace kvetest {
namespace {

using Fault = Cx20805Headset::Fault;
using kve::sim::TransferKind;
using kve::sim::TransferOutcome;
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

// Anything but a regular file is refused before the headset hears of it, and at once: a FIFO that
// nobody writes would hold the firmware frame, and every later firmware operation of every host
// thread behind it, for ever; a device never ends. No image is larger than the largest memory.
TEST_F(HeadsetChunkTest, ImagesThatAreNotRegularFilesOrTooLargeAreRefusedAtOnce) {
    auto chip = StartWithHeadset();
    const uint32_t handle = HeadsetHandle();
    std::vector<std::pair<std::string, std::string>> cases = {
        {"directory", directory.string()},
        {"larger than any memory",
         WriteImage("large.bin", std::vector<uint8_t>(CxAudioHidDev20805::LargestMemorySize() + 4096, 0xFF))},
    };
    if (const std::string fifo = FifoImage("fifo.bin"); !fifo.empty()) {
        cases.emplace_back("FIFO", fifo);
        cases.emplace_back("endless device", "/dev/zero");
    }
    for (const auto& entry : cases) {
        const std::string& what = entry.first;
        const std::string& path = entry.second;
        const size_t before = Events().size();
        CapturedOutput output;
        for (const bool verify : {false, true}) {
            EXPECT_EQ(FinishesAtOnce(what, [&, verify] { return verify ? VerifyChunk(handle, path) : FlashChunk(handle, path); }),
                      DL_STATUS_BAD_FILE)
                << what;
        }
        const FirmwareEvents failed = FailedEvents({}, RQ4_STATUS_BAD_FILE);
        FirmwareEvents twice = failed;
        twice.insert(twice.end(), failed.begin(), failed.end());
        EXPECT_EQ(EventsAfter(before), twice) << what;
        EXPECT_NE(output.Take().find("Failure cause: reading the image file: "), std::string::npos) << what;
        EXPECT_EQ(chip->CommandCount(), 0u) << what;
    }

    // Another host thread's firmware operation goes on as usual.
    const SfsImage image = WholeImage();
    const std::string path = WriteImage("headset.bin", image.bytes);
    std::thread([&] { EXPECT_EQ(FlashChunk(handle, path), DL_STATUS_OK); }).join();
    EXPECT_EQ(chip->Memory(0, static_cast<uint32_t>(image.bytes.size())), image.bytes);
}

// The image is read once, when the operation starts: a file replaced on disk before the first block
// is written changes neither the plan nor what is written.
TEST_F(HeadsetChunkTest, AnImageReplacedOnDiskDuringTheFlashIsNotWhatIsWritten) {
    auto chip = StartWithHeadset();
    const SfsImage first = WholeImage();
    SfsImageSpec spec;
    spec.format = SfsImageSpec::Format::TwoPartitions;
    spec.whole = true;
    spec.seed = 9;
    const SfsImage second = MakeSfsImage(spec);
    ASSERT_NE(first.bytes, second.bytes);
    const std::string path = WriteImage("headset.bin", first.bytes);
    // The first reply the library fetches waits until the file has been replaced.
    chip->Script(TransferKind::GetInputReport, TransferOutcome::Of(TransferOutcome::Kind::Held));
    uint32_t status = 0;
    std::thread flashing([&] { status = FlashChunk(HeadsetHandle(), path); });
    ASSERT_TRUE(Eventually([&] { return chip->HeldWaiting() == 1; }));
    WriteImage("headset.bin", second.bytes);
    chip->ReleaseHeld();
    flashing.join();

    EXPECT_EQ(status, DL_STATUS_OK);
    EXPECT_EQ(chip->Memory(0, static_cast<uint32_t>(first.bytes.size())), first.bytes);
    EXPECT_TRUE(chip->Boot().boots) << chip->Boot().reason;
}

// A failed operation names the step it failed at and why, in a line of its own after the lines a
// host knows, and keeps it for a tool on the host's thread; the status stays what it was.
TEST_F(HeadsetChunkTest, AFailureNamesItsCause) {
    struct Case {
        const char* what;
        std::function<void(Cx20805Headset&)> arrange;
        std::vector<uint8_t> image;  // empty: the missing image
        bool verify;
        uint32_t result;
        const char* cause;
    };
    std::vector<uint8_t> odd = WholeImage().bytes;
    odd.push_back(0);
    const Case cases[] = {
        {"missing image", {}, {}, false, DL_STATUS_BAD_FILE, "reading the image file: "},
        {"not whole blocks", {}, odd, false, DL_STATUS_FLASH_FAILED,
         "scanning the image: a size does not fit (error 27)"},
        {"write protection not lifted",
         [](Cx20805Headset& c) {
             c.SetMemory(0, WholeImage().bytes);  // a memory with headers: its summary writes nothing
             c.InjectFault(CX_CMD_WRITE_PROTECT, 1, Fault::Error(-1));
         },
         WholeImage().bytes,
         false, DL_STATUS_FLASH_FAILED, "lifting write protection: the chip refused or did not answer (error 42)"},
        {"one block differs",
         [](Cx20805Headset& c) {
             const SfsImage image = WholeImage();
             c.SetMemory(0, image.bytes);
             c.SetMemory(3 * 4096, {static_cast<uint8_t>(image.bytes[3 * 4096] ^ 1)});
         },
         WholeImage().bytes, true, DL_STATUS_FLASH_FAILED, "verifying the memory: 1 blocks differ from the image"},
    };
    auto chip = StartWithHeadset();
    const uint32_t handle = HeadsetHandle();
    for (const Case& c : cases) {
        if (c.arrange) c.arrange(*chip);
        const std::string path = c.image.empty() ? MissingImage() : WriteImage("image.bin", c.image);
        CapturedOutput output;
        EXPECT_EQ(c.verify ? VerifyChunk(handle, path) : FlashChunk(handle, path), c.result) << c.what;
        const std::string lines = output.Take();
        EXPECT_NE(std::string(kve::LastFailureCause()).find(c.cause), std::string::npos)
            << c.what << ": " << kve::LastFailureCause();
        EXPECT_NE(lines.find(std::string("Failure cause: ") + kve::LastFailureCause() + "\n"), std::string::npos)
            << c.what << lines;
    }
    // A success leaves no cause behind.
    EXPECT_EQ(FlashChunk(handle, WriteImage("image.bin", WholeImage().bytes)), DL_STATUS_OK);
    EXPECT_STREQ(kve::LastFailureCause(), "");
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
