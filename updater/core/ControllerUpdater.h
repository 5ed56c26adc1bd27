#pragma once
// The controller update sequence: recognises the game controller when the library reports it,
// switches it into update mode, reads and shows its system and radio versions, decides whether an
// update is needed, hands the firmware image to the library and follows its progress and outcome.
// It talks to the library through its exported calls only and shows everything through the
// dialog model.
#include <kvedevice/DeviceLib.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "DeviceLibraryCalls.h"
#include "DialogModel.h"
#include "Edition.h"
#include "UpdaterClock.h"

namespace kve::updater {

inline constexpr uint32_t CONTROLLER_PRODUCT_ID = 0x1414;
inline constexpr uint32_t CONTROLLER_USAGE = 1;
inline constexpr uint32_t CONTROLLER_USAGE_PAGE = 0xFFC0;
inline constexpr uint32_t CURRENT_SYSTEM_VERSION = 0x45;
inline constexpr uint32_t CURRENT_RADIO_VERSION = 0x133504B;
// A bare file name: the library opens it relative to the current directory.
inline constexpr const char* FIRMWARE_FILE_NAME = "TavrinSTM8_v045_1554E4h.bin";

// One HID chunk carrying the controller's 33-byte report (report id 0 and 32 bytes), padded to 44.
inline constexpr uint32_t kHidBufferSize = 44;
using HidCommandBuffer = std::array<uint8_t, kHidBufferSize>;
// One firmware chunk whose payload names the image file.
inline constexpr uint32_t kFirmwareBufferSize = 272;
using FirmwareBuffer = std::array<uint8_t, kFirmwareBufferSize>;

// Controller commands: command byte and sub-command.
inline constexpr uint8_t kCmdUpdateMode = 0x02, kSubUpdateMode = 0x10;
inline constexpr uint8_t kCmdQuery = 0x10;
inline constexpr uint8_t kSubSystemVersion = 0x00, kSubRadioVersion = 0x02, kSubThirdQuery = 0x03;

// The updater's pauses, in milliseconds.
inline constexpr uint32_t kUpdateModeSettleMs = 3000;
inline constexpr uint32_t kUpdateModeErrorPauseMs = 2000;

// What a press of the action button led to.
enum class ButtonOutcome {
    UpdateStarted,  // the update runs (through the task runner)
    NoController,   // no controller listed: the view shows the message box
    CloseDialog,    // the button closes the dialog
    Ignored,        // an update is already running
};

class ControllerUpdater {
public:
    // Runs a task, on the calling thread or on another one; the updater does not care which.
    using TaskRunner = std::function<void(std::function<void()>)>;

    // One updater per process: the library's callbacks find it through a process-wide pointer,
    // set here and cleared by the destructor (which waits for callbacks that are running).
    ControllerUpdater(const Edition& edition, DialogModel& model, UpdaterClock& clock,
                      DeviceLibraryCalls& library);
    ~ControllerUpdater();
    ControllerUpdater(const ControllerUpdater&) = delete;
    ControllerUpdater& operator=(const ControllerUpdater&) = delete;

    const Edition& GetEdition() const { return edition; }

    // The dialog initialisation's share: the waiting state; the earlier build also starts the
    // library here and handles a controller that is present.
    void InitDialog();
    // The start-up message's handler: starts the library and registers the callbacks. A present
    // controller is reported, and its sequence run, before this returns.
    void Startup();
    // The action button. Starting an update hands RunUpdate to `run`; while an update runs a
    // further press is ignored.
    ButtonOutcome OnUpdateButton(const TaskRunner& run);
    // True from the press that starts an update until RunUpdate has returned; the dialog must not
    // close meanwhile.
    bool UpdateRunning() const { return updateRunning.load(); }

    // Library callbacks (plain functions, as the library wants them).
    static void OnConnection(DeviceInfo* device, void* event);
    static void OnFirmwareProgress(DeviceInfo* device, void* event);

    // The steps of the sequence.
    bool EnterUpdateMode(uint32_t handle);
    void ReadVersions(uint32_t handle);
    void ShowVersions(uint32_t versionWord, const std::string& radioText);
    bool FindController(uint32_t& handle);
    void RunUpdate(uint32_t handle);

    uint32_t LastFirmwareStatus() const { return lastFirmwareStatus.load(); }
    bool NeedControllerUpdate() const { return needControllerUpdate.load(); }

    // False when the image file exists and is not a regular file.
    static bool ImageIsRegularOrAbsent();
    // The decimal number after the first space of the radio text; 0 without a space.
    static uint32_t ParseRadioVersion(const std::string& text);
    static HidCommandBuffer MakeHidCommand(uint8_t command, uint8_t subCommand);
    static FirmwareBuffer MakeFirmwareBuffer();

private:
    void StartLibrary();
    void HandleConnection(const DeviceInfo* device, const void* event);
    void HandleFirmwareEvent(const void* event);

    const Edition& edition;
    DialogModel& model;
    UpdaterClock& clock;
    DeviceLibraryCalls& library;
    // The status of the last firmware event; connection events are served only while it is
    // DEVICELIB_FWSTATUS_SUCCEEDED (its value at start).
    std::atomic<uint32_t> lastFirmwareStatus{DEVICELIB_FWSTATUS_SUCCEEDED};
    std::atomic<bool> needControllerUpdate{false};
    std::atomic<bool> updateRunning{false};
};

}  // namespace kve::updater
