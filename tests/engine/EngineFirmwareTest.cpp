// Engine firmware updates over HID with the current protocol, through the engine chunk handler and
// the firmware frame, against the bench's engine controller.
#include <gtest/gtest.h>
#include <kvetools/LastFailure.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "devicelib/engine/KVECmdLib.h"
#include "platform/sim/Scenario.h"
#include "support/EngineFixture.h"
#include "support/Eventually.h"

namespace kvetest {
namespace {

using Fault = EngineController::Fault;
using Mode = EngineController::Mode;

constexpr uint16_t kAppPid = 0x1414;
constexpr uint16_t kUpdatePid = 0x1415;

const char* kFlashSignature =
    "*DEVICELIB* - unsigned int KVECmdLibBase::FlashFirmware(unsigned int, DeviceChunk*, "
    "void (*)(unsigned int))\n\t";

// A controller that re-enumerates under its own update product id.
EngineController::Config ReEnumerating(unsigned instance) {
    EngineController::Config config;
    config.appProductId = kAppPid;
    config.updateProductId = kUpdatePid;
    config.reEnumerateForUpdate = true;
    config.instance = instance;
    return config;
}

// A controller already in update mode under the update product id.
EngineController::Config InUpdateMode(unsigned instance, uint16_t blockSize, uint16_t imageSize) {
    EngineController::Config config = ReEnumerating(instance);
    config.startInUpdateMode = true;
    config.blockSize = blockSize;
    config.imageSize = imageSize;
    return config;
}

Report CommandReport(std::initializer_list<uint8_t> head) {
    Report report(33, 0);
    std::copy(head.begin(), head.end(), report.begin());
    return report;
}

std::vector<uint8_t> CommandBytes(const EngineController& controller) {
    std::vector<uint8_t> codes;
    for (const auto& exchange : controller.Exchanges()) codes.push_back(exchange.report[1]);
    return codes;
}

class EngineFirmwareTest : public EngineTest {
protected:
    // Updates the controller listed in update mode with the image at `path`.
    static uint32_t FlashInUpdateMode(const std::string& path) {
        return Flash(Handle(kUpdatePid), FirmwareChunk(DLTID_KVFWFILENAME, kAppPid, kUpdatePid, path));
    }
};

TEST_F(EngineFirmwareTest, UpdateDeliversTheImageBlockByBlockAtItsAddresses) {
    struct Case {
        uint16_t blockSize;
        uint16_t imageSize;
        uint16_t startAddress;
    };
    const Case cases[] = {
        {128, 1000, 0x8000},  // last block short
        {64, 64, 0x0100},     // exactly one block
        {64, 65, 0x0100},     // a second block of one byte
        {512, 8 * 512, 0xF800},  // addresses wrap at 16 bits
    };
    bench.UseVirtualTime(true);
    StartLibrary();
    unsigned instance = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.blockSize << ", image " << c.imageSize);
        EngineController::Config config = ReEnumerating(instance++);
        config.readyAfterPolls = 2;
        config.blockSize = c.blockSize;
        config.imageSize = c.imageSize;
        config.startAddress = c.startAddress;
        auto controller = PlugController(config);
        const uint32_t handle = Handle(kAppPid);
        ASSERT_NE(handle, 0u);
        const std::vector<uint8_t> image = Pattern(c.imageSize);
        const std::string path = WriteImage("image.bin", image);
        const size_t eventsBefore = Events().size();
        const uint32_t start = bench.Now();

        ASSERT_EQ(Flash(handle, FirmwareChunk(DLTID_KVFWFILENAME, kAppPid, kUpdatePid, path)), 0u);

        // Only the readiness polls are waited for: two refusals, 200 ms each.
        EXPECT_EQ(bench.Now() - start, 400u);
        const size_t blocks = (c.imageSize + c.blockSize - 1) / c.blockSize;
        std::vector<uint8_t> expectedCodes = {0x02, 0x22, 0x22, 0x22, 0x21, 0x23};
        for (size_t i = 0; i < blocks; ++i) {
            expectedCodes.push_back(0x24);
            expectedCodes.push_back(0x25);
        }
        expectedCodes.push_back(0x01);
        EXPECT_EQ(CommandBytes(*controller), expectedCodes);
        EXPECT_EQ(controller->Exchanges().front().report, CommandReport({0x00, 0x02, 0x00, 0x10}));

        // Every block at start + i * block size, 16-bit; the reports as the device received them.
        const auto addresses = ExchangesOf(*controller, 0x24);
        const auto dataBlocks = ExchangesOf(*controller, 0x25);
        const auto kept = controller->Blocks();
        ASSERT_EQ(kept.size(), blocks);
        for (size_t i = 0; i < blocks; ++i) {
            const uint16_t address = static_cast<uint16_t>(c.startAddress + i * c.blockSize);
            EXPECT_EQ(addresses[i].report,
                      CommandReport({0x00, 0x24, 0x00, static_cast<uint8_t>(address & 0xFF),
                                     static_cast<uint8_t>(address >> 8)}));
            const size_t offset = i * c.blockSize;
            const size_t length = std::min<size_t>(c.blockSize, c.imageSize - offset);
            Report expected(515, 0);
            expected[1] = 0x25;
            std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), length,
                        expected.begin() + 3);
            EXPECT_TRUE(dataBlocks[i].feature);
            EXPECT_EQ(dataBlocks[i].report, expected);
            EXPECT_EQ(kept[i].address, address);
        }
        EXPECT_EQ(controller->Memory(c.startAddress, c.imageSize), image);

        EXPECT_EQ(EventsAfter(eventsBefore),
                  SucceededEvents(ExpectedProgress(c.imageSize, c.blockSize)));

        // After leaving update mode the controller is back under its own product id with the
        // new firmware.
        EXPECT_EQ(controller->CurrentMode(), Mode::Normal);
        EXPECT_EQ(controller->SystemVersion(), 0x45);
        const uint32_t back = Handle(kAppPid);
        EXPECT_NE(back, 0u);
        EXPECT_NE(back, handle);
        controller->UnplugNow();
        Settle();
    }
}

TEST_F(EngineFirmwareTest, DiagnosticsOfAnUpdate) {
    PlugController(InUpdateMode(1, 64, 100));
    StartLibrary();
    const std::string path = WriteImage("fw.bin", Pattern(100));
    std::vector<uint8_t> stream = FirmwareChunk(DLTID_KVFWFILENAME, kAppPid, kUpdatePid, path);
    std::string output;
    {
        CapturedOutput out;
        ASSERT_EQ(Flash(Handle(kUpdatePid), stream), 0u);
        output = out.Take();
    }
    std::string hex;
    for (size_t i = 8; i < stream.size(); ++i) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X ", stream[i]);
        hex += text;
    }
    const std::string expected[] = {
        "*DEVICELIB* - unsigned int DeviceLib::HandleKVECmd(unsigned int, DeviceChunk*)\n\t"
        "Handling KVE Chunk of size 0x0108 and type 0x000C (DLTID_KVFWFILENAME):\n" +
            hex + "\n",
        "Flashing FW " + path + "\n",
        std::string(kFlashSignature) + "Writing 2 64byte blocks\n",
        std::string(kFlashSignature) + "64 / 100 done\n",
        std::string(kFlashSignature) + "100 / 100 done\n",
    };
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = output.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\nin:\n" << output;
        at = found + line.size();
    }
}

TEST_F(EngineFirmwareTest, DeviceAlreadyInUpdateModeIsFlashedWithoutSwitching) {
    auto controller = PlugController(InUpdateMode(1, 32, 96));
    StartLibrary();
    const std::string path = WriteImage("fw.bin", Pattern(96));
    ASSERT_EQ(FlashInUpdateMode(path), 0u);
    EXPECT_EQ(CommandBytes(*controller),
              (std::vector<uint8_t>{0x21, 0x23, 0x24, 0x25, 0x24, 0x25, 0x24, 0x25, 0x01}));
    EXPECT_EQ(Events(), SucceededEvents({33, 66, 100}));
}

// The updater's road on the default scenario: both product ids equal, update mode entered on the
// same interface with a HID chunk, the firmware chunk, then the new version after the controller
// came back.
TEST_F(EngineFirmwareTest, DefaultScenarioControllerIsUpdatedToTheCurrentVersion) {
    auto plugged = kve::sim::PlugDefaultScenario();
    auto controller = std::static_pointer_cast<EngineController>(plugged.front());
    StartLibrary();
    const uint32_t handle = Handle(0x1414);
    ASSERT_NE(handle, 0u);

    std::vector<uint8_t> command = ControllerCommand(0x02, 0x10);
    ASSERT_EQ(DeviceLib_Write(handle, DLLIB_HID, command.data(), 44), 0u);
    std::vector<uint8_t> query = ControllerCommand(0x10, 0x00);
    ASSERT_EQ(DeviceLib_Read(handle, DLLIB_HID, query.data(), 44), 0u);
    EXPECT_EQ(query[8 + 2], 0x44);

    const std::string path = WriteImage("fw.bin", Pattern(kve::sim::DefaultControllerConfig().imageSize));
    ASSERT_EQ(Flash(handle, FirmwareChunk(DLTID_KVFWFILENAME, 0x1414, 0x1414, path)), 0u);
    EXPECT_EQ(controller->Count(0x02), 1u);
    EXPECT_EQ(Events().back(), (std::pair<uint32_t, uint32_t>{DEVICELIB_FWSTATUS_SUCCEEDED, 0}));

    const uint32_t back = Handle(0x1414);
    ASSERT_NE(back, 0u);
    EXPECT_NE(back, handle);
    query = ControllerCommand(0x10, 0x00);
    ASSERT_EQ(DeviceLib_Read(back, DLLIB_HID, query.data(), 44), 0u);
    EXPECT_EQ(query[8 + 2], 0x45);
}

TEST_F(EngineFirmwareTest, MissingImageFileStillEndsUpdateMode) {
    auto controller = PlugController(InUpdateMode(1, 64, 64));
    StartLibrary();
    std::string output;
    uint32_t result;
    {
        CapturedOutput out;
        result = Flash(Handle(kUpdatePid),
                       FirmwareChunk(DLTID_KVFWFILENAME, kAppPid, kUpdatePid, MissingImage()));
        output = out.Take();
    }
    EXPECT_EQ(result, DL_STATUS_BAD_FILE);
    EXPECT_EQ(Events(), (FirmwareEvents{{DEVICELIB_FWSTATUS_STARTED, 0},
                                        {DEVICELIB_FWSTATUS_FAILED, KVECMD_NOT_FOUND}}));
    EXPECT_EQ(CommandBytes(*controller), (std::vector<uint8_t>{0x01}));
    EXPECT_NE(output.find(std::string(kFlashSignature) + "Error opening fw file\n"),
              std::string::npos)
        << output;
    // Back in normal operation with the firmware it had.
    EXPECT_EQ(controller->CurrentMode(), Mode::Normal);
    EXPECT_EQ(controller->SystemVersion(), 0x44);
}

TEST_F(EngineFirmwareTest, FailedBlockExchangeStopsTheBlocksAndLeavesUpdateMode) {
    struct Case {
        const char* what;
        uint8_t command;
        Fault fault;
        unsigned dataBlocksSeen;
        bool leaveSeen;     // the controller is still there to see 0x01
        const char* cause;  // after "writing block 2 of 10: "
    };
    const Case cases[] = {
        {"address of block 3 refused", 0x24, Fault::Fail, 2, true, "the block address was not written"},
        {"block 3 refused", 0x25, Fault::Fail, 3, true, "the data block was not written"},
        {"block 3 not answered", 0x25, Fault::Silent, 3, true, "the data block was not answered"},
        {"controller unplugged at block 3", 0x25, Fault::Unplug, 3, false, "the data block was not written"},
    };
    bench.UseVirtualTime(true);  // an unanswered read waits for its polls
    StartLibrary();
    unsigned instance = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto controller = PlugController(InUpdateMode(instance++, 64, 640));
        controller->InjectFault(c.command, 3, c.fault);
        const std::string path = WriteImage("fw.bin", Pattern(640));
        const size_t eventsBefore = Events().size();

        EXPECT_EQ(FlashInUpdateMode(path), DL_STATUS_FLASH_FAILED);

        EXPECT_EQ(EventsAfter(eventsBefore),
                  (FirmwareEvents{{DEVICELIB_FWSTATUS_STARTED, 0},
                                  {DEVICELIB_FWSTATUS_PROGRESS, 10},
                                  {DEVICELIB_FWSTATUS_PROGRESS, 20},
                                  {DEVICELIB_FWSTATUS_FAILED, KVECMD_FLASH_FAILED}}));
        EXPECT_EQ(controller->Count(0x24), 3u);
        EXPECT_EQ(controller->Count(0x25), c.dataBlocksSeen);
        EXPECT_EQ(controller->Count(0x01), c.leaveSeen ? 1u : 0u);
        EXPECT_EQ(std::string(kve::LastFailureCause()), std::string("writing block 2 of 10: ") + c.cause);
        controller->UnplugNow();
        Settle();
    }
}

// An image path that names no regular file is a file that cannot be opened, and the answer comes at
// once: a FIFO that nobody writes held the firmware frame, and every later firmware operation of
// every host thread behind it, for ever.
TEST_F(EngineFirmwareTest, ImagesThatAreNotRegularFilesAreRefusedAtOnce) {
    std::vector<std::pair<std::string, std::string>> cases = {{"directory", directory.string()}};
    if (const std::string fifo = FifoImage("fifo.bin"); !fifo.empty()) {
        cases.emplace_back("FIFO", fifo);
        cases.emplace_back("endless device", "/dev/zero");
    }
    StartLibrary();
    unsigned instance = 1;
    for (const auto& entry : cases) {
        const std::string& what = entry.first;
        const std::string& path = entry.second;
        SCOPED_TRACE(what);
        auto controller = PlugController(InUpdateMode(instance++, 64, 64));
        const size_t eventsBefore = Events().size();
        CapturedOutput output;
        EXPECT_EQ(FinishesAtOnce(what, [&] { return FlashInUpdateMode(path); }), DL_STATUS_BAD_FILE);
        EXPECT_EQ(EventsAfter(eventsBefore), (FirmwareEvents{{DEVICELIB_FWSTATUS_STARTED, 0},
                                                             {DEVICELIB_FWSTATUS_FAILED, KVECMD_NOT_FOUND}}));
        EXPECT_EQ(CommandBytes(*controller), (std::vector<uint8_t>{0x01}));
        const std::string lines = output.Take();
        EXPECT_NE(lines.find(std::string(kFlashSignature) + "Error opening fw file\n"), std::string::npos);
        EXPECT_NE(lines.find(std::string(kFlashSignature) + "Failure cause: reading the image file: "),
                  std::string::npos)
            << lines;
        controller->UnplugNow();
        Settle();
    }

    // Another host thread's update goes on as usual.
    const EngineController::Config config = InUpdateMode(instance++, 64, 640);
    auto controller = PlugController(config);
    const std::vector<uint8_t> image = Pattern(640);
    const std::string path = WriteImage("fw.bin", image);
    std::thread([&] { EXPECT_EQ(FlashInUpdateMode(path), DL_STATUS_OK); }).join();
    EXPECT_EQ(controller->Memory(config.startAddress, image.size()), image);
}

// The image is read once, when the update starts: a file replaced on disk before the first block
// changes nothing of what is written.
TEST_F(EngineFirmwareTest, AnImageReplacedOnDiskDuringTheUpdateIsNotWhatIsWritten) {
    const EngineController::Config config = InUpdateMode(1, 64, 640);
    auto controller = PlugController(config);
    StartLibrary();
    const std::vector<uint8_t> image = Pattern(640);
    const std::string path = WriteImage("fw.bin", image);
    // The update information request waits until the file has been replaced.
    controller->Script(kve::sim::TransferKind::InterruptWrite,
                       kve::sim::TransferOutcome::Of(kve::sim::TransferOutcome::Kind::Held));
    uint32_t status = 0;
    std::thread updating([&] { status = FlashInUpdateMode(path); });
    ASSERT_TRUE(Eventually([&] { return controller->HeldWaiting() == 1; }));
    std::vector<uint8_t> other(image.size());
    std::transform(image.begin(), image.end(), other.begin(), [](uint8_t b) { return static_cast<uint8_t>(~b); });
    WriteImage("fw.bin", other);
    controller->ReleaseHeld();
    updating.join();

    EXPECT_EQ(status, DL_STATUS_OK);
    EXPECT_EQ(controller->Memory(config.startAddress, image.size()), image);
}

// A record the update cannot read is refused before any device is looked for, and says so.
TEST_F(EngineFirmwareTest, AnUnreadableUpdateRecordNamesItsCause) {
    std::vector<uint8_t> shortRecord(8, 0);
    DeviceChunk chunk{};
    chunk.type = DLTID_KVFWFILENAME;
    chunk.length = static_cast<uint32_t>(shortRecord.size());
    chunk.data = shortRecord.data();
    CapturedOutput output;
    EXPECT_EQ(KVECmdLib::Instance()->FlashFirmware(0, &chunk, nullptr), KVECMD_BAD_DATA);
    const std::string cause = "reading the update record: the chunk holds no whole record with a file name";
    EXPECT_EQ(std::string(kve::LastFailureCause()), cause);
    EXPECT_EQ(output.Take(), std::string(kFlashSignature) + "Failure cause: " + cause + "\n");
}

// An image is at most 65,535 bytes: a larger file is not read into memory, and the update ends as for
// any file that is not the image the device asks for.
TEST_F(EngineFirmwareTest, AFileLargerThanAnyImageIsNotRead) {
    auto controller = PlugController(InUpdateMode(1, 64, 0xFFFF));
    StartLibrary();
    const std::string path = WriteImage("fw.bin", Pattern(0x10000));
    EXPECT_EQ(FlashInUpdateMode(path), DL_STATUS_FLASH_FAILED);
    EXPECT_EQ(Events(), (FirmwareEvents{{DEVICELIB_FWSTATUS_STARTED, 0}, {DEVICELIB_FWSTATUS_FAILED, KVECMD_BAD_DATA}}));
    EXPECT_EQ(CommandBytes(*controller), (std::vector<uint8_t>{0x21}));
    EXPECT_EQ(std::string(kve::LastFailureCause()),
              "following the update information: the image file is larger than the 65535 bytes of any image");
}

// Update information that cannot be followed ends the update before any block: the device is
// left in update mode and the host hears of a failure.
TEST_F(EngineFirmwareTest, UnusableUpdateInformationEndsTheUpdateBeforeAnyBlock) {
    struct Case {
        const char* what;
        uint16_t blockSize;
        uint16_t announcedImageSize;
        bool fault;
        Fault kind;
        const char* cause;  // one status, several causes: the diagnostics and a tool tell which
    };
    constexpr uint16_t kFileSize = 1024;
    const Case cases[] = {
        {"block larger than a data block report", 600, kFileSize, false, Fault::Fail,
         "following the update information: the block size 600 is above the 512 bytes a data block report holds"},
        {"block size 0", 0, kFileSize, false, Fault::Fail, "following the update information: the block size is 0"},
        {"image size differs from the file", 64, kFileSize - 1, false, Fault::Fail,
         "following the update information: the image size 1023 is not the file's 1024 bytes"},
        {"update information not answered", 64, kFileSize, true, Fault::Silent,
         "asking for the update information: no answer was read"},
        {"update information request refused", 64, kFileSize, true, Fault::Fail,
         "asking for the update information: the request was not written"},
    };
    bench.UseVirtualTime(true);
    StartLibrary();
    const std::string path = WriteImage("fw.bin", Pattern(kFileSize));
    unsigned instance = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto controller = PlugController(InUpdateMode(instance++, c.blockSize, c.announcedImageSize));
        if (c.fault) controller->InjectFault(0x21, 1, c.kind);
        const size_t eventsBefore = Events().size();
        CapturedOutput output;

        EXPECT_EQ(FlashInUpdateMode(path), DL_STATUS_FLASH_FAILED);
        EXPECT_EQ(std::string(kve::LastFailureCause()), c.cause);
        EXPECT_NE(output.Take().find(std::string(kFlashSignature) + "Failure cause: " + c.cause + "\n"),
                  std::string::npos);

        EXPECT_EQ(EventsAfter(eventsBefore),
                  (FirmwareEvents{{DEVICELIB_FWSTATUS_STARTED, 0},
                                  {DEVICELIB_FWSTATUS_FAILED, KVECMD_BAD_DATA}}));
        EXPECT_EQ(CommandBytes(*controller), (std::vector<uint8_t>{0x21}));
        EXPECT_EQ(controller->CurrentMode(), Mode::Update);
        controller->UnplugNow();
        Settle();
    }
}

// Every wait is a count of sleeps up to 300,000 ms; the time spent inside report transfers is not
// counted (an unanswered read costs its 500 ms wait and five 250 ms polls).
TEST_F(EngineFirmwareTest, WaitsEndAtTheirTimeLimits) {
    struct Case {
        const char* what;
        EngineController::Config config;
        uint8_t faultCommand;
        Fault fault;
        uint32_t status;
        uint32_t elapsed;
        unsigned readinessPolls;
    };
    EngineController::Config stays = ReEnumerating(1);
    stays.reEnumerateForUpdate = false;  // never listed under the update product id
    EngineController::Config neverReady = ReEnumerating(2);
    neverReady.readyAfterPolls = 1000000;
    const Case cases[] = {
        {"switch to update mode refused", ReEnumerating(3), 0x02, Fault::Fail,
         KVECMD_PREPARE_FAILED, 0, 0},
        {"never listed in update mode", stays, 0, Fault::Fail, KVECMD_PREPARE_FAILED, 300000, 0},
        {"never ready", neverReady, 0, Fault::Fail, KVECMD_PREPARE_FAILED, 300000, 1501},
        {"programming never taken up", InUpdateMode(4, 64, 64), 0x23, Fault::Silent,
         KVECMD_FLASH_FAILED, 300000 + 3001 * 1750, 0},
    };
    bench.UseVirtualTime(true);
    StartLibrary();
    const std::string path = WriteImage("fw.bin", Pattern(64));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto controller = PlugController(c.config);
        if (c.faultCommand != 0) controller->InjectFault(c.faultCommand, 1, c.fault);
        const uint32_t handle = Handle(c.config.startInUpdateMode ? kUpdatePid : kAppPid);
        const size_t eventsBefore = Events().size();
        const uint32_t start = bench.Now();

        EXPECT_EQ(Flash(handle, FirmwareChunk(DLTID_KVFWFILENAME, kAppPid, kUpdatePid, path)),
                  DL_STATUS_FLASH_FAILED);

        EXPECT_EQ(bench.Now() - start, c.elapsed);
        EXPECT_EQ(Events().back(),
                  (std::pair<uint32_t, uint32_t>{DEVICELIB_FWSTATUS_FAILED, c.status}));
        EXPECT_EQ(Events().size() - eventsBefore, 2u);
        EXPECT_EQ(controller->Count(0x22), c.readinessPolls);
        // A time-out leaves the device where it is: no block, no 0x01.
        EXPECT_EQ(controller->Count(0x24), 0u);
        EXPECT_EQ(controller->Count(0x01), 0u);
        controller->UnplugNow();
        Settle();
    }
}

}  // namespace
}  // namespace kvetest
