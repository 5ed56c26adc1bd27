// The whole update through the library's engine firmware update, against the bench's engine-class
// controller: found, switched, versions shown, image written block by block with progress,
// completion, and after the power cycle the new versions; and the failures the user sees.
#include <gtest/gtest.h>

#include "UpdaterBench.h"
#include "core/UpdaterTexts.h"
#include "platform/sim/devices/EngineController.h"

namespace kvetest {
namespace {

using namespace kve::updater;
using kve::sim::EngineController;
namespace t = kve::updater::texts;

std::string Error(const std::string& message) { return "An error occurred:\n\n" + message; }

class UpdaterEndToEndTest : public UpdaterBenchTest {
protected:
    void SetUp() override {
        UpdaterBenchTest::SetUp();
        controller = EngineController::Create(kve::sim::DefaultControllerConfig());
        bench.Plug(controller);
    }

    ScratchDirectory scratch;
    std::shared_ptr<EngineController> controller;
};

TEST_F(UpdaterEndToEndTest, OldControllerIsUpdatedAndCurrentAfterThePowerCycle) {
    const std::vector<uint8_t> image = WriteControllerImage();
    Start();
    EXPECT_EQ(State().status,
              "Tavrin controller connected.\n\nController System Version: 44.0.0\n"
              "Bluetooth Radio System Version: 0.100.133504B");
    ASSERT_EQ(State().buttonText, "Start Update");
    ASSERT_TRUE(State().buttonEnabled);

    ModelHistory history(model);
    EXPECT_EQ(Press(), ButtonOutcome::UpdateStarted);
    Settle();

    // The controller was re-enumerated by the end of the update; the dialog paid no attention.
    EXPECT_EQ(history.Statuses(), (std::vector<std::string>{t::kInstalling, t::kComplete}));
    const std::vector<int> progress = history.Progress();
    ASSERT_GE(progress.size(), 3u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));
    EXPECT_EQ(progress[progress.size() - 2], 100);
    EXPECT_EQ(State().progress, 0);
    EXPECT_EQ(State().buttonText, "Close");
    EXPECT_EQ(updater->LastFirmwareStatus(), DEVICELIB_FWSTATUS_SUCCEEDED);
    const auto config = kve::sim::DefaultControllerConfig();
    EXPECT_EQ(controller->Memory(config.startAddress, config.imageSize), image);

    // Turned off and on, it shows the new firmware's versions.
    controller->PowerCycle();
    Settle();
    const DialogState state = State();
    EXPECT_EQ(state.status,
              "Tavrin controller connected.\n\nController System Version: 45.0.0\n"
              "Bluetooth Radio System Version: 0.100.133504B");
    EXPECT_EQ(state.activity, "No update necessary.");
    EXPECT_EQ(state.buttonText, "Close");
    EXPECT_TRUE(state.buttonEnabled);
}

struct FailureCase {
    const char* name;
    bool withImage;
    uint8_t faultCommand;  // 0: none
    const char* eventMessage;
    const char* finalMessage;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UpdaterFailureTest : public UpdaterEndToEndTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdaterFailureTest, FailuresShowTheEngineStatusThenTheWritesResult) {
    const FailureCase& c = GetParam();
    if (c.withImage) WriteControllerImage();
    if (c.faultCommand != 0) controller->InjectFault(c.faultCommand, 3, EngineController::Fault::Fail);
    Start();
    ModelHistory history(model);
    Press();
    Settle();
    EXPECT_EQ(history.Statuses(),
              (std::vector<std::string>{t::kInstalling, Error(c.eventMessage), Error(c.finalMessage)}));
    EXPECT_EQ(State().progress, 0);
    EXPECT_EQ(State().buttonText, "Close");
    EXPECT_EQ(updater->LastFirmwareStatus(), DEVICELIB_FWSTATUS_SUCCEEDED);
    // The controller is told to leave update mode either way.
    EXPECT_EQ(controller->Count(0x01), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterFailureTest,
    ::testing::Values(
        FailureCase{"MissingImage", false, 0, "Couldn't update the controller.  Error code: 0x09E9FA11",
                    "The update failed.  Restart the update to try again.  Error Code : badf11e"},
        FailureCase{"BlockRefused", true, 0x25,
                    "Couldn't update the controller.  Error code: 0xF1A5FA11",
                    "The update failed.  Restart the update to try again.  Error Code : f1a5fa11"}),
    CaseName());

}  // namespace
}  // namespace kvetest
