#pragma once
// Test support for the updater: the bench's game controller holding chosen versions, a clock that
// records the updater's pauses, and the library calls recorded on their way to the library (with a
// stand-in for the engine's firmware write where a test needs one).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/ControllerUpdater.h"
#include "core/DialogModel.h"
#include "core/ExportedDeviceLibrary.h"
#include "core/UpdaterClock.h"
#include "platform/sim/Scenario.h"
#include "support/BenchFixture.h"

namespace kvetest {

using kve::sim::EngineController;

// Plugs the bench's game controller (the default scenario's, on the same interface) holding the
// firmware with these versions: `versionWord` as the host reads the system version answer (the
// system version in the high byte), `radioText` the radio version text. `adjust` changes more of
// its configuration before it is plugged.
std::shared_ptr<EngineController> PlugController(
    uint16_t versionWord, std::string radioText,
    const std::function<void(EngineController::Config&)>& adjust = nullptr);

// What a dialog's window shows of the model: the two text lines, the action button and the bar.
// The Qt and the native dialog's tests read it off their windows and compare it with the model's.
struct ShownState {
    std::string status;
    std::string activity;
    std::string buttonText;
    bool buttonEnabled = false;
    int progress = 0;
    bool operator==(const ShownState&) const = default;
};
ShownState ShownOf(const kve::updater::DialogState& state);
// One line: "status" / "activity" / "button" enabled|disabled progress.
std::ostream& operator<<(std::ostream& out, const ShownState& shown);

class RecordingClock : public kve::updater::UpdaterClock {
public:
    void Sleep(uint32_t ms) override;
    std::vector<uint32_t> Pauses() const;

private:
    mutable std::mutex lock;
    std::vector<uint32_t> pauses;
};

class RecordingLibrary : public kve::updater::ExportedDeviceLibrary {
public:
    struct Call {
        bool read;
        uint32_t handle;
        uint32_t libType;
        std::vector<uint8_t> bytes;  // the buffer as the updater handed it over
    };
    // Stands in for the engine's firmware write: gets the handle and the buffer, reports through
    // Emit and returns the write's status.
    using EngineWrite = std::function<uint32_t(uint32_t handle, uint8_t* buffer, uint32_t length)>;

    uint32_t SetCallback(uint32_t kind, DeviceLibCallback callback) override;
    uint32_t Read(uint32_t handle, uint32_t libType, uint8_t* buffer, uint32_t length) override;
    uint32_t Write(uint32_t handle, uint32_t libType, uint8_t* buffer, uint32_t length) override;

    void SetEngineWrite(EngineWrite write) { engine = std::move(write); }
    // Calls the registered firmware callback as the library would.
    void Emit(DEVICELIB_FWSTATUS status, uint32_t value);
    std::vector<Call> Calls() const;
    std::vector<Call> CallsOfType(uint32_t libType) const;

private:
    mutable std::mutex lock;
    std::vector<Call> calls;
    EngineWrite engine;
    std::atomic<DeviceLibCallback> firmwareCallback{nullptr};
};

// Names parameterised tests after their cases' `name` fields.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

// The report bytes of a controller command as the device must receive it (33 bytes).
Report ControllerCommand(uint8_t command, uint8_t subCommand);

// A scratch working directory for the test's lifetime: the library opens the image file relative
// to the current directory.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();

private:
    std::filesystem::path path, previous;
};

// Writes the image the bench's default controller accepts (exactly the size it announces) into
// the current directory; returns its bytes.
std::vector<uint8_t> WriteControllerImage();

// Records every state the dialog model goes through.
class ModelHistory {
public:
    explicit ModelHistory(kve::updater::DialogModel& model);
    ~ModelHistory();
    std::vector<kve::updater::DialogState> States() const;
    std::vector<std::string> Statuses() const;    // each status text once, in order
    std::vector<std::string> Activities() const;  // each activity text once, in order
    std::vector<int> Progress() const;            // each progress position once, in order

private:
    kve::updater::DialogModel& model;
    mutable std::mutex lock;
    std::vector<kve::updater::DialogState> states;
};

// A bench with virtual time and an updater with recording clock and
// library calls.
class UpdaterBenchTest : public BenchTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the updater and runs its dialog initialisation (and the start-up message for the
    // builds that post it).
    void Start(const kve::updater::Edition& edition = kve::updater::Edition::TavrinSystemUpdate());
    kve::updater::DialogState State() const { return model.State(); }
    // Presses the action button, running the update on this thread.
    kve::updater::ButtonOutcome Press();

    kve::updater::DialogModel model;
    RecordingClock clock;
    RecordingLibrary library;
    std::optional<kve::updater::ControllerUpdater> updater;
};

}  // namespace kvetest
