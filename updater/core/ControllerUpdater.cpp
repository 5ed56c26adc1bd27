#include "ControllerUpdater.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "FormatText.h"
#include "UpdaterTexts.h"

namespace kve::updater {

namespace {

// The updater the library's callbacks reach. Callbacks hold the lock shared while they run; the
// updater's destructor takes it exclusively, so it never goes away under a running callback.
std::shared_mutex g_currentLock;
ControllerUpdater* g_current = nullptr;

// Offsets in the HID command buffer.
constexpr size_t kPayload = 8;
constexpr uint32_t kReportLength = 33;
constexpr size_t kCommandByte = kPayload + 1;
constexpr size_t kSubCommandByte = kPayload + 3;

void StoreU32(uint8_t* target, uint32_t value) {
    for (int i = 0; i < 4; ++i) target[i] = static_cast<uint8_t>(value >> (8 * i));
}

void SetCommand(HidCommandBuffer& buffer, uint8_t command, uint8_t subCommand) {
    std::fill(buffer.begin() + kPayload, buffer.begin() + kPayload + kReportLength, uint8_t{0});
    buffer[kCommandByte] = command;
    buffer[kSubCommandByte] = subCommand;
}

uint32_t VersionWord(const HidCommandBuffer& buffer) {
    return buffer[kPayload + 1] + 256u * buffer[kPayload + 2];
}

// The 8-bit text from payload byte 1 up to its NUL, never past the report.
std::string RadioText(const HidCommandBuffer& buffer) {
    const auto begin = buffer.begin() + kPayload + 1;
    const auto end = buffer.begin() + kPayload + kReportLength;
    return std::string(begin, std::find(begin, end, uint8_t{0}));
}

bool IsController(const DeviceInfo& device) {
    return device.productId == CONTROLLER_PRODUCT_ID && device.usage == CONTROLLER_USAGE &&
           device.usagePage == CONTROLLER_USAGE_PAGE;
}

}  // namespace

ControllerUpdater::ControllerUpdater(const Edition& edition_, DialogModel& model_,
                                     UpdaterClock& clock_, DeviceLibraryCalls& library_)
    : edition(edition_), model(model_), clock(clock_), library(library_) {
    std::unique_lock<std::shared_mutex> hold(g_currentLock);
    g_current = this;
}

ControllerUpdater::~ControllerUpdater() {
    std::unique_lock<std::shared_mutex> hold(g_currentLock);
    if (g_current == this) g_current = nullptr;
}

HidCommandBuffer ControllerUpdater::MakeHidCommand(uint8_t command, uint8_t subCommand) {
    HidCommandBuffer buffer{};
    StoreU32(buffer.data(), DLTID_HIDIO);
    StoreU32(buffer.data() + 4, kReportLength);
    SetCommand(buffer, command, subCommand);
    return buffer;
}

FirmwareBuffer ControllerUpdater::MakeFirmwareBuffer() {
    FirmwareBuffer buffer{};
    StoreU32(buffer.data(), DLTID_KVFWFILENAME);
    StoreU32(buffer.data() + 4, kFirmwareBufferSize - kPayload);
    StoreU32(buffer.data() + 8, CONTROLLER_PRODUCT_ID);   // appProductId
    StoreU32(buffer.data() + 12, CONTROLLER_PRODUCT_ID);  // updateProductId
    const size_t length = std::min(std::strlen(FIRMWARE_FILE_NAME), size_t{255});
    std::memcpy(buffer.data() + 16, FIRMWARE_FILE_NAME, length);  // NUL-padded
    return buffer;
}

uint32_t ControllerUpdater::ParseRadioVersion(const std::string& text) {
    const size_t space = text.find(' ');
    if (space == std::string::npos) return 0;
    size_t i = space;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        // A longer number than a version can be saturates instead of wrapping.
        value = std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max());
    }
    return static_cast<uint32_t>(value);
}

void ControllerUpdater::StartLibrary() {
    library.Initialize();
    // The firmware callback first: registering the connection callback runs the sequence for a
    // controller that is present, and once its versions show, the action button may start an
    // update (from another thread when the start-up runs off the dialog's thread); the update's
    // progress must find the firmware callback in place.
    library.SetCallback(DLCB_FIRMWARE, &ControllerUpdater::OnFirmwareProgress);
    library.SetCallback(DLCB_CONNECTION, &ControllerUpdater::OnConnection);
}

void ControllerUpdater::InitDialog() {
    if (edition.startsAfterShow) {
        model.ShowWaiting();
        return;
    }
    // The earlier build starts the library before the dialog is shown and then looks for a
    // controller itself, so a controller present at start is handled twice: once from the
    // registration's report and once here.
    StartLibrary();
    uint32_t handle = 0;
    if (FindController(handle)) {
        if (EnterUpdateMode(handle)) ReadVersions(handle);
    } else {
        model.ShowWaiting();
    }
}

void ControllerUpdater::Startup() { StartLibrary(); }

ButtonOutcome ControllerUpdater::OnUpdateButton(const TaskRunner& run) {
    if (model.State().buttonRole == kRoleClose) return ButtonOutcome::CloseDialog;
    if (updateRunning.exchange(true)) return ButtonOutcome::Ignored;
    uint32_t handle = 0;
    if (!FindController(handle)) {
        updateRunning = false;
        return ButtonOutcome::NoController;
    }
    run([this, handle] {
        RunUpdate(handle);
        updateRunning = false;
    });
    return ButtonOutcome::UpdateStarted;
}

void ControllerUpdater::OnConnection(DeviceInfo* device, void* event) {
    std::shared_lock<std::shared_mutex> hold(g_currentLock);
    if (g_current != nullptr) g_current->HandleConnection(device, event);
}

void ControllerUpdater::OnFirmwareProgress(DeviceInfo*, void* event) {
    std::shared_lock<std::shared_mutex> hold(g_currentLock);
    if (g_current != nullptr) g_current->HandleFirmwareEvent(event);
}

void ControllerUpdater::HandleConnection(const DeviceInfo* device, const void* event) {
    if (lastFirmwareStatus.load() != DEVICELIB_FWSTATUS_SUCCEEDED) return;
    if (device == nullptr || event == nullptr || !IsController(*device)) return;
    uint32_t value;
    std::memcpy(&value, event, sizeof value);
    if (value == 0) {
        model.ShowWaiting();
    } else if (value == 1) {
        const uint32_t handle = device->handle;
        if (EnterUpdateMode(handle)) ReadVersions(handle);
    }
}

bool ControllerUpdater::EnterUpdateMode(uint32_t handle) {
    HidCommandBuffer buffer = MakeHidCommand(kCmdUpdateMode, kSubUpdateMode);
    const uint32_t status = library.Write(handle, DLLIB_HID, buffer.data(), kHidBufferSize);
    clock.Sleep(kUpdateModeSettleMs);
    if (status == 0) return true;
    model.ShowError(edition.updateModeFailed);
    clock.Sleep(kUpdateModeErrorPauseMs);
    return false;
}

void ControllerUpdater::ReadVersions(uint32_t handle) {
    model.SetActivity(texts::kReadingVersion);
    const bool checked = edition.checksVersionReads;

    HidCommandBuffer buffer = MakeHidCommand(kCmdQuery, kSubSystemVersion);
    const uint32_t versionStatus = library.Read(handle, DLLIB_HID, buffer.data(), kHidBufferSize);
    const uint32_t versionWord = (!checked || versionStatus == 0) ? VersionWord(buffer) : 0;

    SetCommand(buffer, kCmdQuery, kSubRadioVersion);
    const uint32_t radioStatus = library.Read(handle, DLLIB_HID, buffer.data(), kHidBufferSize);
    const std::string radioText = (!checked || radioStatus == 0) ? RadioText(buffer) : std::string();

    SetCommand(buffer, kCmdQuery, kSubThirdQuery);
    library.Read(handle, DLLIB_HID, buffer.data(), kHidBufferSize);  // answer not used

    if (!checked || (versionWord != 0 && !radioText.empty())) {
        ShowVersions(versionWord, radioText);
        return;
    }
    model.SetActivity("");
    // A query that failed (no answer in time) is told as such: waiting would look as if no
    // controller were connected.
    if (versionStatus != 0 || radioStatus != 0) model.ShowError(texts::kControllerNotAnswering);
}

void ControllerUpdater::ShowVersions(uint32_t versionWord, const std::string& radioText) {
    const uint32_t systemVersion = (versionWord >> 8) & 0xFF;
    const uint32_t radioVersion = ParseRadioVersion(radioText);
    model.ShowVersions(FormatText(texts::kVersionsFormat, systemVersion, radioVersion));
    needControllerUpdate = systemVersion != CURRENT_SYSTEM_VERSION;
    if (needControllerUpdate || radioVersion != CURRENT_RADIO_VERSION) {
        model.SetActivity("");
        model.SetButtonRole(kRoleStartUpdate, true);
    } else {
        model.ShowNoUpdate();
    }
}

bool ControllerUpdater::FindController(uint32_t& handle) {
    handle = 0;
    DeviceInfo* list = nullptr;
    library.GetDevices(&list);
    bool found = false;
    for (const DeviceInfo* device = list; device != nullptr; device = device->next) {
        if (device->productId == CONTROLLER_PRODUCT_ID) {
            handle = device->handle;
            found = true;
            break;
        }
    }
    library.FreeDevices(list);
    return found;
}

// A missing image is the library's to report; anything but a regular file is refused here, as the
// library would wait on it (a FIFO) or read it without end (a device).
bool ControllerUpdater::ImageIsRegularOrAbsent() {
    std::error_code error;
    const auto status = std::filesystem::status(FIRMWARE_FILE_NAME, error);
    return !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
}

void ControllerUpdater::RunUpdate(uint32_t handle) {
    model.ShowInstalling();
    model.SetActivity(texts::kUpdatingSystem);
    uint32_t status = 0;
    if (needControllerUpdate && !ImageIsRegularOrAbsent()) {
        model.SetActivity("");
        model.ShowError(FormatText(texts::kImageNotRegularFormat, FIRMWARE_FILE_NAME));
        return;
    }
    if (needControllerUpdate) {
        FirmwareBuffer buffer = MakeFirmwareBuffer();
        status = library.Write(handle, DLLIB_KVE, buffer.data(), kFirmwareBufferSize);
    }
    model.SetActivity("");
    if (status == 0)
        model.ShowComplete();
    else
        model.ShowError(FormatText(texts::kWriteFailedFormat, status));
}

void ControllerUpdater::HandleFirmwareEvent(const void* event) {
    if (event == nullptr) return;
    FirmwareEvent firmware;
    std::memcpy(&firmware, event, sizeof firmware);
    lastFirmwareStatus = firmware.status;
    int position = 0;
    if (firmware.status == DEVICELIB_FWSTATUS_PROGRESS) {
        position = static_cast<int>(firmware.value);
        std::printf(texts::kProgressFormat, position);
        std::fflush(stdout);
    } else if (firmware.status == DEVICELIB_FWSTATUS_FAILED) {
        lastFirmwareStatus = DEVICELIB_FWSTATUS_SUCCEEDED;
        model.ShowError(FormatText(edition.firmwareFailedFormat, firmware.value));
    }
    model.SetProgress(position);
}

}  // namespace kve::updater
