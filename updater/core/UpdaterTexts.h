#pragma once
// Every text the updater shows, as the user sees it. Formats are printf formats.
namespace kve::updater::texts {

// Dialog and about box.
inline constexpr const char* kCaption = "Korvane";
inline constexpr const char* kTitle = "Tavrin System Update";
inline constexpr const char* kInitialStatus = " Status Uknown";
inline constexpr const char* kInitialButton = "Update";
inline constexpr const char* kAboutButton = "?";
inline constexpr const char* kAboutVersionPlaceholder = "Package Version";
inline constexpr const char* kAboutVersion = "Package Version : v0.45.20140107";

// Dialog states.
inline constexpr const char* kWaiting =
    "Please turn on the Tavrin controller and connect it to your computer using the USB cable.";
inline constexpr const char* kInstalling =
    "Update installing. Do not disconnect or turn off the controller.";
inline constexpr const char* kComplete =
    "Tavrin controller update complete.\n\nPlease turn off and turn on your controller once to\n"
    "finish the update.";
inline constexpr const char* kNoUpdate = "No update necessary.";
inline constexpr const char* kErrorFormat = "An error occurred:\n\n%s";
inline constexpr const char* kStartUpdate = "Start Update";
inline constexpr const char* kClose = "Close";

// Activity line.
inline constexpr const char* kReadingVersion = "Reading system version...";
inline constexpr const char* kUpdatingSystem = "Updating controller system...";

// Versions.
inline constexpr const char* kVersionsFormat =
    "Tavrin controller connected.\n\nController System Version: %X.0.0\n"
    "Bluetooth Radio System Version: 0.100.%X";

// Errors of the update sequence.
inline constexpr const char* kUpdateModeFailed =
    "Couldn't put controller into update mode.  Make sure the controller is turned on";
// The controller took update mode but answered none of the version queries in time.
inline constexpr const char* kControllerNotAnswering =
    "The controller does not answer.  Make sure the controller is turned on, then connect it again";
inline constexpr const char* kFirmwareFailedFormat =
    "Couldn't update the controller.  Error code: 0x%08X";
inline constexpr const char* kWriteFailedFormat =
    "The update failed.  Restart the update to try again.  Error Code : %x";

// The image is there but is no regular file (a FIFO, a device, a directory): refused before
// anything is written, since reading it could block or never end.
inline constexpr const char* kImageNotRegularFormat =
    "The firmware image %s is not a regular file.  Put the image file itself in the program's "
    "folder and restart the update.";

// The earlier build's wording of the same errors.
inline constexpr const char* kBootloaderFailed =
    "Could set controller into bootloader.  Make sure the controller is turned on";
inline constexpr const char* kFlashFailedFormat = "Couldn't flash controller.  Error code: 0x%08X";

// Message box of the action button when no controller is listed.
inline constexpr const char* kNoControllerMessage =
    "Make sure device is connected and you picked a firmware file";
inline constexpr const char* kNoControllerCaption = "Error";

// Progress written to standard output during a firmware write.
inline constexpr const char* kProgressFormat = "%d %%\n";

}  // namespace kve::updater::texts
