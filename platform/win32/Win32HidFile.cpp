/*
 * Wraps a device handle opened for overlapped I/O and forwards each HidFile operation either to
 * the HID class functions or to Win32Transfer. The object owns the handle: its destructor cancels
 * pending I/O and then closes it. Failures of the open, of the attribute query and of the caps
 * query are recorded with RecordSystemFailure. The feature, input report and product string calls
 * report only success or failure.
 */
#include "Win32HidFile.h"

#include "Win32Transfer.h"
#include "platform/common/SystemFailureRecord.h"

#include <system_error>

namespace kve::platform {

namespace {
// The failed call with the thread's last error and the system's text for it.
bool RecordLastError(const char* call) {
    // The last error is read first, before any other call can overwrite it.
    const DWORD error = GetLastError();
    RecordSystemFailure(call, static_cast<int>(error),
                        std::system_category().message(static_cast<int>(error)));
    // Returning false lets a caller write `return RecordLastError(...)`.
    return false;
}
}  // namespace

std::unique_ptr<HidFile> OpenHidPath(const std::u16string& path) {
    // Sharing both read and write keeps the open from failing when another handle already has the
    // interface open.
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        RecordLastError("CreateFileW");
        return nullptr;
    }
    return std::make_unique<Win32HidFile>(file);
}

Win32HidFile::~Win32HidFile() {
    ::CancelIo(file);
    CloseHandle(file);
}

bool Win32HidFile::GetAttributes(HidAttributes& attributes) {
    HIDD_ATTRIBUTES record{};
    // HidD_GetAttributes needs Size set to the structure's size before the call.
    record.Size = sizeof record;
    if (!HidD_GetAttributes(file, &record)) return RecordLastError("HidD_GetAttributes");
    attributes.vendorId = record.VendorID;
    attributes.productId = record.ProductID;
    attributes.versionNumber = record.VersionNumber;
    return true;
}

bool Win32HidFile::GetCaps(HidCaps& caps) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(file, &preparsed)) return RecordLastError("HidD_GetPreparsedData");
    HIDP_CAPS record{};
    const NTSTATUS status = HidP_GetCaps(preparsed, &record);
    // The preparsed data is freed before the status is checked, so it is released on both paths.
    HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) {
        // The status is an NTSTATUS rather than a last-error code, so fixed text stands in for the
        // system's message.
        RecordSystemFailure("HidP_GetCaps", static_cast<int>(status),
                            "the interface's report layout was refused");
        return false;
    }
    caps.usage = record.Usage;
    caps.usagePage = record.UsagePage;
    caps.inputReportByteLength = record.InputReportByteLength;
    caps.outputReportByteLength = record.OutputReportByteLength;
    caps.featureReportByteLength = record.FeatureReportByteLength;
    return true;
}

bool Win32HidFile::GetProductString(char16_t* buffer, uint32_t bufferBytes) {
    // bufferBytes counts bytes, not UTF-16 units.
    return HidD_GetProductString(file, buffer, bufferBytes) != FALSE;
}

bool Win32HidFile::GetFeature(uint8_t* buffer, uint32_t length) {
    return HidD_GetFeature(file, buffer, length) != FALSE;
}

bool Win32HidFile::SetFeature(const uint8_t* buffer, uint32_t length) {
    // The system only reads the report; its declaration lacks the const.
    return HidD_SetFeature(file, const_cast<uint8_t*>(buffer), length) != FALSE;
}

bool Win32HidFile::GetInputReport(uint8_t* buffer, uint32_t length) {
    return HidD_GetInputReport(file, buffer, length) != FALSE;
}

StartedTransfer Win32HidFile::StartRead(uint8_t* buffer, uint32_t length) {
    return Win32Transfer::StartRead(file, buffer, length);
}

StartedTransfer Win32HidFile::StartWrite(const uint8_t* buffer, uint32_t length) {
    return Win32Transfer::StartWrite(file, buffer, length);
}

// Cancels only the transfers issued from the calling thread.
void Win32HidFile::CancelIo() { ::CancelIo(file); }

}  // namespace kve::platform
