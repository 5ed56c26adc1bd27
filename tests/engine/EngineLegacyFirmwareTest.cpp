// Engine firmware updates with the older protocol: the host keeps the delays the device announces
// instead of reading answers, and waits for the device to come back in normal operation.
#include <gtest/gtest.h>

#include "support/EngineFixture.h"

namespace kvetest {
namespace {

using Fault = EngineController::Fault;

constexpr uint16_t kAppPid = 0x1414;
constexpr uint16_t kUpdatePid = 0x1415;
constexpr uint16_t kAbsentPid = 0x1999;  // nothing ever enumerates under it

// An older-protocol controller that re-enumerates under its update product id; it refuses a block
// address or data block that comes before its delays have passed.
EngineController::Config Legacy(unsigned instance, uint16_t preparationDelay, uint16_t blockDelay) {
    EngineController::Config config;
    config.appProductId = kAppPid;
    config.updateProductId = kUpdatePid;
    config.reEnumerateForUpdate = true;
    config.instance = instance;
    config.legacy = true;
    config.blockSize = 32;
    config.imageSize = 320;
    config.preparationDelayMs = preparationDelay;
    config.blockDelayMs = blockDelay;
    return config;
}

class EngineLegacyFirmwareTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        bench.UseVirtualTime(true);
        StartLibrary();
        image = Pattern(320);
        path = WriteImage("fw.bin", image);
    }

    uint32_t FlashLegacy(uint32_t handle, uint16_t appProductId) {
        return Flash(handle, FirmwareChunk(DLTID_KVFWFILENAMELEGACY, appProductId, kUpdatePid, path));
    }

    std::vector<uint8_t> image;
    std::string path;
};

TEST_F(EngineLegacyFirmwareTest, UpdateKeepsTheAnnouncedDelaysAndReadsNoAnswers) {
    struct Case {
        uint16_t preparationDelay;
        uint16_t blockDelay;
    };
    unsigned instance = 1;
    for (const Case& c : {Case{250, 40}, Case{0, 0}}) {
        SCOPED_TRACE(testing::Message() << "delays " << c.preparationDelay << "/" << c.blockDelay);
        auto controller = PlugController(Legacy(instance++, c.preparationDelay, c.blockDelay));
        const uint32_t handle = Handle(kAppPid);
        const size_t eventsBefore = Events().size();
        const uint32_t start = bench.Now();

        ASSERT_EQ(FlashLegacy(handle, kAppPid), 0u);

        // The delays and nothing else: an answer read for would have cost a read's wait and polls,
        // and the device came back at once.
        EXPECT_EQ(bench.Now() - start, c.preparationDelay + 10u * c.blockDelay);
        EXPECT_EQ(controller->Memory(0x8000, 320), image);
        EXPECT_EQ(controller->Count(0x01), 1u);
        // Block addresses come after the delays, as the device measured them.
        uint32_t readyAt = 0;
        for (const auto& exchange : controller->Exchanges()) {
            const uint8_t command = exchange.report[1];
            if (command == 0x23) readyAt = exchange.at + c.preparationDelay;
            if (command == 0x25) readyAt = exchange.at + c.blockDelay;
            if (command == 0x24) {
                EXPECT_GE(exchange.at, readyAt);
            }
        }
        EXPECT_EQ(EventsAfter(eventsBefore), SucceededEvents(ExpectedProgress(320, 32)));
        EXPECT_NE(Handle(kAppPid), 0u);
        controller->UnplugNow();
        Settle();
    }
}

TEST_F(EngineLegacyFirmwareTest, WaitsForTheDeviceUnderItsApplicationProductId) {
    // The device comes back, but not under the product id the host waits for: the host waits the
    // whole 300,000 ms, and the result still depends on the writes only.
    auto controller = PlugController(Legacy(1, 100, 10));
    const uint32_t start = bench.Now();
    EXPECT_EQ(FlashLegacy(Handle(kAppPid), kAbsentPid), 0u);
    EXPECT_EQ(bench.Now() - start, 100u + 10u * 10u + 300000u);
    EXPECT_EQ(controller->Memory(0x8000, 320), image);
}

TEST_F(EngineLegacyFirmwareTest, FailedBlockStillEndsUpdateModeAndWaits) {
    auto controller = PlugController(Legacy(1, 100, 10));
    controller->InjectFault(0x25, 3, Fault::Fail);
    const uint32_t start = bench.Now();
    EXPECT_EQ(FlashLegacy(Handle(kAppPid), kAbsentPid), DL_STATUS_FLASH_FAILED);
    // Two blocks with their delays, then the wait for the device.
    EXPECT_EQ(bench.Now() - start, 100u + 2u * 10u + 300000u);
    EXPECT_EQ(controller->Count(0x24), 3u);
    EXPECT_EQ(controller->Count(0x01), 1u);
    EXPECT_EQ(Events().back(),
              (std::pair<uint32_t, uint32_t>{DEVICELIB_FWSTATUS_FAILED, KVECMD_FLASH_FAILED}));
}

}  // namespace
}  // namespace kvetest
