#pragma once
// An opened HID interface (one top-level collection), as the device library needs it: identity,
// capabilities, control-pipe reports and asynchronous interrupt transfers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace kve::platform {

struct HidAttributes {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionNumber = 0;
};

// Report lengths in bytes with the report id byte included; 0 when the kind is absent.
struct HidCaps {
    uint16_t usage = 0;
    uint16_t usagePage = 0;
    uint16_t inputReportByteLength = 0;
    uint16_t outputReportByteLength = 0;
    uint16_t featureReportByteLength = 0;
};

enum class TransferStart { Completed, Failed, Pending };
enum class TransferWait { Signalled, TimedOut, Failed };
enum class TransferPoll { Done, Incomplete, Failed };

// An interrupt transfer that did not complete when it was started. The buffer given to the start
// call stays in use until the transfer has completed or Cancel() has returned. Destroying a transfer
// that is still pending cancels it first.
class Transfer {
public:
    virtual ~Transfer() = default;
    // Waits for completion up to the time limit.
    [[nodiscard]] virtual TransferWait Wait(uint32_t timeoutMs) = 0;
    // Waits without limit for the result; true when the transfer succeeded.
    [[nodiscard]] virtual bool Complete() = 0;
    // Looks at the result without waiting.
    [[nodiscard]] virtual TransferPoll Poll() = 0;
    // Cancels the transfer and returns once it has ended.
    virtual void Cancel() = 0;
};

struct [[nodiscard]] StartedTransfer {
    TransferStart outcome = TransferStart::Failed;
    std::unique_ptr<Transfer> pending;  // set only when outcome is Pending
};

class HidFile {
public:
    virtual ~HidFile() = default;  // cancels what is still running on the file and closes it

    [[nodiscard]] virtual bool GetAttributes(HidAttributes& attributes) = 0;
    [[nodiscard]] virtual bool GetCaps(HidCaps& caps) = 0;
    // Writes the product string (UTF-16, NUL-terminated when it fits) into at most bufferBytes bytes.
    [[nodiscard]] virtual bool GetProductString(char16_t* buffer, uint32_t bufferBytes) = 0;

    // Control-pipe transfers; buffer[0] is the report id.
    [[nodiscard]] virtual bool GetFeature(uint8_t* buffer, uint32_t length) = 0;
    [[nodiscard]] virtual bool SetFeature(const uint8_t* buffer, uint32_t length) = 0;
    [[nodiscard]] virtual bool GetInputReport(uint8_t* buffer, uint32_t length) = 0;

    // Interrupt transfers of one report; buffer[0] is the report id.
    virtual StartedTransfer StartRead(uint8_t* buffer, uint32_t length) = 0;
    virtual StartedTransfer StartWrite(const uint8_t* buffer, uint32_t length) = 0;

    // Cancels every transfer of this file that is still running.
    virtual void CancelIo() = 0;
};

// Writes a product string as GetProductString() hands it out: UTF-16, NUL-terminated when it fits,
// into at most bufferBytes bytes; false when the string is empty or the buffer holds no character.
inline bool CopyProductString(const std::u16string& product, char16_t* buffer, uint32_t bufferBytes) {
    if (product.empty() || bufferBytes < 2) return false;
    const size_t units = bufferBytes / 2;
    const size_t n = std::min(product.size(), units);
    std::memcpy(buffer, product.data(), n * 2);
    if (n < units) buffer[n] = 0;
    return true;
}

// Opens a device interface path for reading and writing, shared, with asynchronous transfers.
// Returns null when it cannot be opened.
[[nodiscard]] std::unique_ptr<HidFile> OpenHidPath(const std::u16string& path);

}  // namespace kve::platform
