// A game controller that answers an engine firmware update as it likes: any answer bytes, answers
// that never come, transfers it refuses. Whatever it does, an update the library reports as
// successful has left the whole image in the controller's memory where the controller asked for it.
#include <kvedevice/DeviceLib.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "LibraryOnBench.h"
#include "platform/sim/Bench.h"
#include "platform/sim/VirtualHid.h"

namespace {

constexpr uint16_t kProductId = 0x1414;
constexpr size_t kMaxImage = 2048;

// The controller in update mode, written from the update commands (device side): 0x21 answers
// the update information, 0x23 starts programming, 0x24 sets the block address, feature report
// 0x25 is a data block, 0x01 leaves. What it answers and which transfers it takes come from the
// fuzzer's bytes.
class FuzzedController : public kve::sim::VirtualHid {
public:
    explicit FuzzedController(kve::sim::HidIdentity identity) : VirtualHid(std::move(identity)) {}

    void Begin(uint16_t blockSize, uint16_t imageSize, uint16_t startAddress, const uint8_t* bytes,
               size_t count) {
        std::lock_guard<std::mutex> hold(lock);
        block = blockSize;
        image = imageSize;
        start = startAddress;
        decisions = bytes;
        left = count;
        address = 0;
        memory.fill(0xFF);
    }

    bool Holds(const std::vector<uint8_t>& expected) {
        std::lock_guard<std::mutex> hold(lock);
        for (size_t i = 0; i < expected.size(); ++i)
            if (memory[(start + i) & 0xFFFF] != expected[i]) return false;
        return true;
    }

    bool OnOutputReport(const kve::sim::Report& report) override {
        std::lock_guard<std::mutex> hold(lock);
        const uint8_t decide = Next();
        if ((decide & 0xE0) == 0xE0) return false;  // the transfer fails
        const uint8_t command = report.size() > 1 ? report[1] : 0;
        kve::sim::Report answer(33, 0);
        answer[1] = command;
        switch (command) {
            case 0x21:
                Store16(answer, 5, block);
                Store16(answer, 7, image);
                Store16(answer, 9, start);
                if ((decide & 0x08) == 0) QueueInput(answer);
                break;
            case 0x23:
                // Started, refused (the refusal marker), or any bytes; always an answer, as the
                // host waits for one.
                if (decide & 0x04) answer = {0, 0xAA, 0x55, 0x23, 0xDC};
                if (decide & 0x10) Fill(answer);
                answer.resize(33, 0);
                QueueInput(answer);
                break;
            case 0x24:
                if (report.size() > 4) address = static_cast<uint16_t>(report[3] | (report[4] << 8));
                break;
            default: break;
        }
        return true;
    }

    bool OnSetFeature(const kve::sim::Report& report) override {
        std::lock_guard<std::mutex> hold(lock);
        const uint8_t decide = Next();
        if ((decide & 0xE0) == 0xE0) return false;
        if (report.size() < 3 || report[1] != 0x25) return true;
        // The controller keeps a block of the size it announced from the address it was given.
        for (size_t i = 0; i < block && 3 + i < report.size(); ++i)
            memory[(address + i) & 0xFFFF] = report[3 + i];
        kve::sim::Report answer(33, 0);
        answer[1] = 0x25;
        if (decide & 0x10) Fill(answer);
        if ((decide & 0x08) == 0) QueueInput(answer);  // else the answer never comes
        return true;
    }

private:
    uint8_t Next() {
        if (left == 0) return 0;  // out of bytes: a well-behaved controller
        --left;
        return *decisions++;
    }
    void Fill(kve::sim::Report& answer) {
        for (size_t i = 1; i < answer.size(); ++i) answer[i] = Next();
    }
    static void Store16(kve::sim::Report& report, size_t at, uint16_t value) {
        report[at] = static_cast<uint8_t>(value);
        report[at + 1] = static_cast<uint8_t>(value >> 8);
    }

    std::mutex lock;
    uint16_t block = 0, image = 0, start = 0, address = 0;
    const uint8_t* decisions = nullptr;
    size_t left = 0;
    std::array<uint8_t, 0x10000> memory{};
};

std::shared_ptr<FuzzedController> g_controller;
uint32_t g_handle = 0;
std::string g_imagePath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const kve::sim::HidIdentity identity =
        kve::sim::MakeIdentity(0x1038, kProductId, 1, 1, 0xFFC0, 33, 33, 515, u"");
    g_controller = std::make_shared<FuzzedController>(identity);
    g_handle = kvefuzz::StartLibraryOnBench(g_controller);
    g_imagePath = "/tmp/kve-fuzz-engine-image-" + std::to_string(getpid()) + ".bin";
    return 0;
}

// Input: block size, image size and start address (2 bytes each, little-endian), then the bytes
// the controller decides by.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const uint16_t blockSize = static_cast<uint16_t>(data[0] | (data[1] << 8));
    const uint16_t imageSize = static_cast<uint16_t>(1 + (data[2] | (data[3] << 8)) % kMaxImage);
    const uint16_t startAddress = static_cast<uint16_t>(data[4] | (data[5] << 8));
    std::vector<uint8_t> image(imageSize);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
    if (std::FILE* file = std::fopen(g_imagePath.c_str(), "wb")) {
        std::fwrite(image.data(), 1, image.size(), file);
        std::fclose(file);
    }

    g_controller->ClearInput();
    g_controller->ClearRecords();
    g_controller->Begin(blockSize, imageSize, startAddress, data + 6, size - 6);
    std::vector<uint8_t> stream(DEVICECHUNK_HEADER_SIZE + sizeof(KVFirmwareUpdateInfo), 0);
    const uint32_t header[2] = {DLTID_KVFWFILENAME, sizeof(KVFirmwareUpdateInfo)};
    std::memcpy(stream.data(), header, sizeof header);
    KVFirmwareUpdateInfo info{};
    info.appProductId = kProductId;
    info.updateProductId = kProductId;
    std::snprintf(info.fileName, sizeof info.fileName, "%s", g_imagePath.c_str());
    std::memcpy(stream.data() + DEVICECHUNK_HEADER_SIZE, &info, sizeof info);

    const uint32_t status =
        DeviceLib_Write(g_handle, DLLIB_KVE, stream.data(), static_cast<uint32_t>(stream.size()));
    if (status == 0 && !g_controller->Holds(image)) std::abort();
    return 0;
}
