// The library's statuses in words. The same value can mean different things in the libraries of
// different families (0xF1A5FA11 is a failed firmware operation of any of them; 0xDEADBEEF an
// unknown handle of the HID layer and a device that did not enter update mode for the engine
// library), so the words depend on the library that answered.
#include <kvedevice/DeviceLib.h>

#include <string>

#include <kvetools/LastFailure.h>

#include "Command.h"

namespace kve::kvectl {

namespace {

bool Listed(uint32_t handle) {
    DeviceInfo* list = nullptr;
    // When the list cannot be read the handle counts as listed, so StatusCause falls back to the
    // status's own words.
    if (DeviceLib_GetDevices(&list) != 0) return true;  // cannot tell: let the status speak
    bool found = false;
    for (const DeviceInfo* device = list; device != nullptr && !found; device = device->next)
        found = device->handle == handle;
    DeviceLib_FreeDevices(list);
    return found;
}

// Words for the answering family come first. A status that family does not name falls through to
// the shared switch, and anything unknown gets the generic last line.
const char* LibraryWords(uint32_t status, uint32_t library) {
    if (library == DLLIB_KVE) {
        switch (status) {
        case KVECMD_NOT_FOUND: return "no device for the handle, or the image file cannot be opened";
        case KVECMD_BAD_DATA: return "the device or the library refused the data";
        case KVECMD_FLASH_FAILED: return "programming the firmware failed";
        case KVECMD_CALL_FAILED: return "the engine driver is not there or refused";
        case KVECMD_PREPARE_FAILED: return "the device did not switch to update mode";
        default: break;
        }
    }
    if (library == DLLIB_Z5) {
        switch (status) {
        case DL_STATUS_NO_DEVICE: return "the interface is not a mouse of the family";
        case Z5_STATUS_READ_FAILED: return "the mouse did not answer the read";
        case Z5_STATUS_WRITE_FAILED: return "the mouse refused the write or did not answer";
        case Z5_STATUS_BAD_CHUNK: return "the library refused the request";
        default: break;
        }
    }
    if (library == DLLIB_RQ4) {
        switch (status) {
        case DL_STATUS_NO_DEVICE: return "the interface is not a headset";
        case DL_STATUS_BAD_FILE: return "the image file is missing, unreadable, empty or not an image";
        case DL_STATUS_FLASH_FAILED: return "the headset refused or did not answer";
        default: break;
        }
    }
    switch (status) {
    case DL_STATUS_NO_HID: return "the device library has not started";
    case DL_STATUS_NO_Z5: return "the device library's mouse support did not start";
    case DL_STATUS_NO_RQ4: return "the device library's headset support did not start";
    case DL_STATUS_NO_KVE: return "the device library's engine support did not start";
    case DL_STATUS_NO_DEVICE: return "the interface cannot do that";
    case DL_STATUS_BAD_FILE: return "the file is missing, unreadable or empty";
    case DL_STATUS_FLASH_FAILED: return "the device refused or did not answer";
    case DL_STATUS_BAD_CHUNK: return "the library refused the request as malformed";
    case DL_STATUS_FIRMWARE_NESTED: return "the library refused a firmware operation inside another";
    case HID_STATUS_BAD_LENGTH: return "the request does not fit the interface's reports";
    case HID_STATUS_READ_FAILED: return "reading from the device failed";
    case HID_STATUS_READ_TIMEOUT: return "the device did not answer in time";
    case HID_STATUS_WRITE_FAILED: return "writing to the device failed";
    case HID_STATUS_BAD_HANDLE: return "the interface cannot do that";
    default: return "the device library reported a failure";
    }
}

}  // namespace

std::string StatusCause(uint32_t status, uint32_t library, uint32_t handle) {
    // A handle of 0 skips the listing check. Any other handle missing from the list replaces the
    // status words with "no interface N".
    if (handle != 0 && !Listed(handle)) return "no interface " + std::to_string(handle);
    return LibraryWords(status, library);
}

std::string FirmwareCause(uint32_t status, uint32_t library, uint32_t handle) {
    const std::string words = StatusCause(status, library, handle);
    const char* cause = LastFailureCause();
    // Appends the library's last recorded failure cause only when it is non-empty, giving "words:
    // cause".
    return cause == nullptr || *cause == 0 ? words : words + ": " + cause;
}

}  // namespace kve::kvectl
