#pragma once
// Shared support of the engine tests: the bench's engine controller, image files in a temporary
// directory, firmware chunks and the host's firmware callback.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/devices/EngineController.h"
#include "support/BenchFixture.h"
#include "support/Chunks.h"

namespace kvetest {

using kve::sim::EngineController;
using FirmwareEvents = std::vector<std::pair<uint32_t, uint32_t>>;  // (status, value)

class EngineTest : public BenchTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a controller and waits until the library lists it (when the library runs).
    std::shared_ptr<EngineController> PlugController(const EngineController::Config& config);
    // Initialises the library and registers the recording firmware callback.
    void StartLibrary();

    // Writes an image file into the test's directory; returns its path.
    std::string WriteImage(const std::string& name, const std::vector<uint8_t>& bytes);
    std::string MissingImage() const;
    // A FIFO in the test's directory, nobody at its other end (a reader that opens it waiting would
    // wait for ever); empty where the system has none (Windows).
    std::string FifoImage(const std::string& name) const;
    static std::vector<uint8_t> Pattern(size_t size);

    static uint32_t Flash(uint32_t handle, std::vector<uint8_t> stream);
    // The operation's result, run on a thread of its own. One still running after 30 seconds waits
    // for what never comes and cannot be ended: the test program stops there, failed.
    static uint32_t FinishesAtOnce(const std::string& what, const std::function<uint32_t()>& operation);
    static FirmwareEvents Events();
    // The events after the first `count` ones.
    static FirmwareEvents EventsAfter(size_t count);

    // A controller command as a HID chunk stream: report id 0, command, 0, sub-command.
    static std::vector<uint8_t> ControllerCommand(uint8_t command, uint8_t subCommand);

    std::filesystem::path directory;
};

// The progress values an update of `imageSize` bytes in `blockSize` blocks reports.
std::vector<uint32_t> ExpectedProgress(unsigned imageSize, unsigned blockSize);

// Started, one progress event per value, succeeded.
FirmwareEvents SucceededEvents(const std::vector<uint32_t>& progress);

// The reports of one command code among the controller's exchanges.
std::vector<EngineController::Exchange> ExchangesOf(const EngineController& controller,
                                                    uint8_t command);

}  // namespace kvetest
