// The headset chip's replies, as the library meets them: the probe, buffer grants, the memory's
// identification, the summary of its headers and memory reads. Every reply comes from the input:
// one control byte (bit 0: the reply bit, bit 1: the command id and module of the request echoed,
// bit 2: the read fails), then 2 bytes of word 0's low half and 52 payload bytes, as far as the
// input goes. Without input left, reads fail.
//
// Invariants beyond survival (reads land in exactly sized buffers, so the address sanitizer sees a
// byte too many): every call ends, and a granted buffer is never larger than asked for.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devicelib/headset/CxAudioHidDev20805.h"
#include "devicelib/hid/HIDLibBase.h"
#include "platform/sim/Bench.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

// A HID layer with one headset whose answers are the fuzzer's input.
class ReplyingHidLayer : public HIDLibBase {
public:
    ReplyingHidLayer(const uint8_t* bytes, size_t count) : data(bytes), left(count) {}

    unsigned Initialize() override { return 0; }
    DeviceInfo* GetDevices() override {
        auto* device = new DeviceInfo{};
        device->handle = 1;
        device->vendorId = CxAudioHidDev20805::kVendorId;
        device->productId = CxAudioHidDev20805::kProductId;
        return device;
    }
    void FreeDevices(DeviceInfo* list) override { delete list; }
    using HIDLibBase::Read;
    using HIDLibBase::Write;
    unsigned Write(unsigned, HID_REPORT_TYPE, unsigned char* buffer, unsigned length) override {
        if (length != CX_REPORT_BYTES) std::abort();
        std::memcpy(&lastCommand, buffer + 2, sizeof lastCommand);
        return 0;
    }
    unsigned Read(unsigned, HID_REPORT_TYPE, unsigned char* buffer, unsigned length) override {
        if (length != CX_REPORT_BYTES || left == 0) return 1;
        const uint8_t control = Take(1)[0];
        if (control & 4) return 1;
        CxCommand reply{};
        const std::vector<uint8_t> low = Take(2);
        if (!low.empty()) std::memcpy(&reply, low.data(), low.size());
        const std::vector<uint8_t> payload = Take(52);
        if (!payload.empty()) std::memcpy(reply.payload, payload.data(), payload.size());
        reply.reply = control & 1;
        if (control & 2) {
            reply.command_id = lastCommand.command_id;
            reply.app_module_id = lastCommand.app_module_id;
        }
        std::memcpy(buffer + 2, &reply, sizeof reply);
        return 0;
    }

private:
    std::vector<uint8_t> Take(size_t count) {
        const size_t n = std::min(count, left);
        std::vector<uint8_t> bytes(data, data + n);
        data += n;
        left -= n;
        return bytes;
    }

    const uint8_t* data;
    size_t left;
    CxCommand lastCommand{};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::freopen("/dev/null", "w", stdout);
    kve::sim::Bench::Instance().UseVirtualTime(true);  // the poll's pauses cost nothing
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t wantedLog = data[0] % 14;  // buffer sizes 1 to 8192
    const uint8_t step = data[1];
    const uint8_t readLength = data[2];
    ReplyingHidLayer hid(data + 3, size - 3);
    {
        CxAudioHidDev20805 headset(&hid, nullptr);
        SfsFlashInfo info;
        headset.GetFlashInfo(&info);

        const uint32_t asked = uint32_t{1} << wantedLog;
        uint32_t granted = asked;
        if (headset.OpenBuffer(&granted, step) == CX_OK) Require(granted != 0 && granted <= asked);

        std::vector<uint8_t> buffer(readLength);
        headset.ReadMemory(0x1000, 0x10000, buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr);
    }
    return 0;
}
