// The HID family's row: chunks of library type DLLIB_HID become report writes and reads with
// retries through the HID layer.
#include <kvedevice/DeviceLib.h>

#include "HIDLibBase.h"
#include "devicelib/Diagnostics.h"
#include "devicelib/Family.h"
#include "platform/Clock.h"

namespace kve {
namespace {

constexpr const char* kSigHandleHIDCmd =
    "unsigned int DeviceLib::HandleHIDCmd(unsigned int, DeviceChunk*)";

HID_REPORT_TYPE ReportTypeOf(uint32_t id) {
    switch (id) {
        case DLTID_HIDFEATURE: return HID_REPORT_FEATURE;
        case DLTID_HIDIONOW: return HID_REPORT_IO_NOW;
        case DLTID_HIDREADONLY: return HID_REPORT_READ_ONLY;
        default: return HID_REPORT_IO;
    }
}

// A chunk is written (up to 16 attempts, 250 ms apart) unless it is read only, then read back into
// its payload when it carries the read flag (up to 5 attempts).
unsigned HandleHidChunk(const ChunkCall& call) {
    HIDLibBase* hid = call.Hid();
    if (hid == nullptr) return DL_STATUS_NO_HID;
    DeviceChunk& chunk = call.chunk;
    WriteChunkLines(kSigHandleHIDCmd, "HID Chunk", chunk);
    const bool read = (chunk.type & DEVICELIB_READ_FLAG) != 0;
    const HID_REPORT_TYPE reportType = ReportTypeOf(chunk.type & ~DEVICELIB_READ_FLAG);
    unsigned status = 0;
    if (reportType != HID_REPORT_READ_ONLY) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            status = hid->Write(call.handle, reportType, chunk.data, chunk.length);
            if (status == 0) break;
            platform::Sleep(250);
            Diagnostics::Write("\nRETRYING HID WRITE (BEFORE READ)\n");
        }
    }
    if (status == 0 && read) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            status = hid->Read(call.handle, reportType, chunk.data, chunk.length);
            if (status == 0) break;
            platform::Sleep(250);
            Diagnostics::Write("\nRETRYING HID READ\n");
        }
    }
    return status;
}

}  // namespace

extern const Family kHidFamily;
constinit const Family kHidFamily{
    .libType = DLLIB_HID,
    .handle = HandleHidChunk,
};

}  // namespace kve
