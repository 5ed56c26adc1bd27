#pragma once
// An opened HID interface on Windows: a device file opened for overlapped I/O and the HID class
// services on it.
#include "Win32Api.h"
#include "platform/HidFile.h"

namespace kve::platform {

class Win32HidFile : public HidFile {
public:
    explicit Win32HidFile(HANDLE file_) : file(file_) {}
    ~Win32HidFile() override;
    Win32HidFile(const Win32HidFile&) = delete;
    Win32HidFile& operator=(const Win32HidFile&) = delete;

    bool GetAttributes(HidAttributes& attributes) override;
    bool GetCaps(HidCaps& caps) override;
    bool GetProductString(char16_t* buffer, uint32_t bufferBytes) override;
    bool GetFeature(uint8_t* buffer, uint32_t length) override;
    bool SetFeature(const uint8_t* buffer, uint32_t length) override;
    bool GetInputReport(uint8_t* buffer, uint32_t length) override;
    StartedTransfer StartRead(uint8_t* buffer, uint32_t length) override;
    StartedTransfer StartWrite(const uint8_t* buffer, uint32_t length) override;
    void CancelIo() override;

private:
    HANDLE file;
};

}  // namespace kve::platform
