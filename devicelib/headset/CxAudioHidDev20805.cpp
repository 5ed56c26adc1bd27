// The command transport: framing, the probe and the command/response exchange.
#include "CxAudioHidDev20805.h"

#include <algorithm>
#include <cstring>

#include "CxConditions.h"
#include "devicelib/Diagnostics.h"
#include "devicelib/hid/HIDLib.h"
#include "platform/Clock.h"

using kve::Diagnostics;
using kve::headset::Check;

namespace {

constexpr const char* kSigSendCommand =
    "uint32_t CxAudioHidDev20805::SendCommand(const CxCommand*, CxCommand*, int32_t*)";

}  // namespace

// Delegates to the two-argument constructor over the process-wide HID library instance.
CxAudioHidDev20805::CxAudioHidDev20805(const std::atomic<bool>* removedFlag)
    : CxAudioHidDev20805(HIDLib::Instance(), removedFlag) {}

CxAudioHidDev20805::CxAudioHidDev20805(HIDLibBase* hid, const std::atomic<bool>* removedFlag)
    : hidLayer(hid), removed(removedFlag) {
    hid->Initialize();
    DeviceInfo* list = hid->GetDevices();
    // The first listed device with both ids wins. When none matches, hidHandle keeps its default
    // 0. The list is handed back through FreeDevices after the walk on either outcome.
    for (DeviceInfo* device = list; device != nullptr; device = device->next) {
        if (device->vendorId == kVendorId && device->productId == kProductId) {
            hidHandle = device->handle;
            break;
        }
    }
    hid->FreeDevices(list);

    // A chip that knows command 12 rejects it without arguments.
    Command(CX_CMD_PROBE, {});
    CxCommand probe{};
    probe.command_id = CX_CMD_BUFFER;
    probe.app_module_id = CX_MODULE_CTRL;
    int32_t deviceError = 0;
    // Any other outcome, success included, leaves probeFlag12 false. FindMemorySize is then
    // skipped, so memorySize keeps kUnknownSize.
    probeFlag12 = SendCommand(&probe, nullptr, &deviceError) == CX_ERR_DEVICE &&
                  deviceError == CX_DEVICE_ERROR_NO_ARGUMENTS;
    if (probeFlag12) FindMemorySize();
}

CxAudioHidDev20805::~CxAudioHidDev20805() { CloseBuffer(); }

// Stubs: the option is ignored and 0 reported, and the firmware version and chip id are both
// reported as all-ones.
uint32_t CxAudioHidDev20805::SetOption(uint32_t) { return 0; }
uint32_t CxAudioHidDev20805::GetFirmwareVersion() { return 0xFFFFFFFF; }
uint32_t CxAudioHidDev20805::GetChipId() { return 0xFFFFFFFF; }

CxAudioHidDev20805::ProgressCallback CxAudioHidDev20805::SetProgressCallback(void* context,
                                                                             ProgressCallback callback) {
    const ProgressCallback previous = progressCallback;
    progressCallback = callback;
    // A null context leaves the earlier context in place, so only the callback is swapped.
    if (context != nullptr) progressContext = context;
    return previous;
}

uint32_t CxAudioHidDev20805::Write(const uint8_t* data, uint32_t size) {
    if (data == nullptr) return CX_ERR_NULL_BUFFER;
    if (size == 0) return CX_ERR_ZERO_SIZE;
    // Each CX_COMMAND_BYTES chunk travels in its own report: the report id at byte 0, a zero at
    // byte 1, the payload from byte 2. The zero-initialised report pads a short last chunk.
    // Example: 130 bytes with 60-byte commands go out as reports carrying 60, 60 and 10 bytes.
    for (uint32_t offset = 0; offset < size; offset += CX_COMMAND_BYTES) {
        unsigned char report[CX_REPORT_BYTES] = {CX_REPORT_ID, 0};
        std::memcpy(report + 2, data + offset, std::min(size - offset, CX_COMMAND_BYTES));
        // The removed flag is checked before every report. A headset that leaves mid-write stops
        // the loop at the next chunk with CX_ERR_WRITE_FAILED.
        if (Removed() || hidLayer->Write(hidHandle, HID_REPORT_IO_NOW, report, CX_REPORT_BYTES) != 0)
            return CX_ERR_WRITE_FAILED;
    }
    return CX_OK;
}

uint32_t CxAudioHidDev20805::Read(uint8_t* buffer, uint32_t size) {
    if (buffer == nullptr) return CX_ERR_NULL_BUFFER;
    if (size == 0) return CX_ERR_ZERO_SIZE;
    // The buffer must hold a whole command, because one report's payload is always copied out
    // whole.
    if (size < CX_COMMAND_BYTES) return CX_ERR_BUFFER_TOO_SMALL;
    unsigned char report[CX_REPORT_BYTES] = {CX_REPORT_ID, 0};
    if (Removed() || hidLayer->Read(hidHandle, HID_REPORT_IO_NOW, report, CX_REPORT_BYTES) != 0)
        return CX_ERR_READ_FAILED;
    std::memcpy(buffer, report + 2, CX_COMMAND_BYTES);
    return CX_OK;
}

uint32_t CxAudioHidDev20805::SendCommand(const CxCommand* command, CxCommand* response, int32_t* deviceError) {
    if (command == nullptr) return CX_ERR_INVALID_ARG;
    const CxCommand request = *command;  // the response may overwrite the command
    uint32_t result = Write(reinterpret_cast<const uint8_t*>(&request), CX_COMMAND_BYTES);

    CxCommand last{};
    bool answered = false;
    uint32_t tries = 0;
    // Polls up to kMaxTries reads, 1 ms apart, until a reply to this command and module arrives. A
    // read failure ends the loop with its own code. A read whose reply field is not 1 is kept as
    // last but does not end the wait.
    while (result == CX_OK && tries < kMaxTries) {
        ++tries;
        CxCommand read;
        result = Read(reinterpret_cast<uint8_t*>(&read), CX_COMMAND_BYTES);
        if (result != CX_OK) break;
        if (read.reply == 1) {
            // A reply to another command (a late answer to an earlier exchange) is not this one's.
            const bool sameCommand = Check(request.command_id == read.command_id, kSigSendCommand,
                                           "pCommand->command_id == response.command_id");
            const bool sameModule = Check(request.app_module_id == read.app_module_id, kSigSendCommand,
                                          "pCommand->app_module_id == response.app_module_id");
            if (sameCommand && sameModule) {
                last = read;
                answered = true;
                break;
            }
        } else {
            last = read;
        }
        kve::platform::Sleep(1);
    }

    // A write or read failure returns its code. No matching reply within the tries gives
    // CX_ERR_READ_FAILED. A matching reply whose word count, taken as a signed 16-bit value, is
    // negative gives CX_ERR_DEVICE with that value as the device error. Example: 0xFFFE gives -2.
    int32_t error = 0;
    if (result == CX_OK && !answered) {
        Diagnostics::Print("CxAudioHidDev20805::SendCommand(no reply)\n");
        result = CX_ERR_READ_FAILED;
    } else if (answered) {
        if (tries > 10) Diagnostics::Print("CxAudioHidDev20805::SendCommand(nTries) %d\n", static_cast<int>(tries));
        const auto words = static_cast<int16_t>(last.num_32b_words);
        if (words < 0) {
            error = words;
            result = CX_ERR_DEVICE;
        }
    }
    // Both outputs are filled on every path past the null check. On a failure, response holds the
    // last non-reply read, or zeros.
    if (deviceError != nullptr) *deviceError = error;
    if (response != nullptr) *response = last;
    return result;
}

uint32_t CxAudioHidDev20805::Command(uint32_t id, std::initializer_list<uint32_t> words, CxCommand* response,
                                     int32_t* deviceError) {
    CxCommand command{};
    // Only the low 15 bits of the id are sent.
    command.command_id = id & 0x7FFF;
    command.app_module_id = CX_MODULE_CTRL;
    if (words.size() > 0) {
        // Payload word 0 is 0; the arguments follow it.
        command.num_32b_words = static_cast<uint32_t>(words.size() + 1);
        std::copy(words.begin(), words.end(), command.payload + 1);
    }
    return SendCommand(&command, response, deviceError);
}
