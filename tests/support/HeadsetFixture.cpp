/*
 * Adds headset helpers on top of the engine fixture. It plugs a chip model, can start from a
 * plan's memory and image file, and sends a firmware file name chunk to the RQ4 library, through
 * DeviceLib_Write to flash or DeviceLib_Read to verify. PassThrough and WordOf pack and unpack
 * command words at offset 2 in host byte order. FailedEvents turns the succeeded sequence into a
 * failed one.
 */
#include "support/HeadsetFixture.h"

#include <cstring>

namespace kvetest {

std::shared_ptr<Cx20805Headset> HeadsetTest::PlugHeadset(const Cx20805Headset::Config& config) {
    auto chip = Cx20805Headset::Create(config);
    bench.Plug(chip);
    // Waits only when a message loop is attached, that is, when the library is running.
    if (bench.AttachedLoops() > 0) Settle();
    return chip;
}

std::shared_ptr<Cx20805Headset> HeadsetTest::StartWithPlan(const SfsPlanCase& plan, std::string& imagePath) {
    Cx20805Headset::Config config;
    // The chip takes the plan's pre-upgrade memory before it is plugged, and it is plugged before
    // StartLibrary.
    config.contents = plan.memory;
    auto chip = PlugHeadset(config);
    StartLibrary();
    imagePath = WriteImage("plan.bin", plan.image.bytes);
    return chip;
}

uint32_t HeadsetTest::FlashChunk(uint32_t handle, const std::string& path) {
    // The chunk's payload is the path's bytes without a terminator.
    std::vector<uint8_t> stream = OneChunk(DLTID_CNXTFWFILENAME, std::vector<uint8_t>(path.begin(), path.end()));
    return DeviceLib_Write(handle, DLLIB_RQ4, stream.data(), static_cast<uint32_t>(stream.size()));
}

uint32_t HeadsetTest::VerifyChunk(uint32_t handle, const std::string& path) {
    std::vector<uint8_t> stream = OneChunk(DLTID_CNXTFWFILENAME, std::vector<uint8_t>(path.begin(), path.end()));
    return DeviceLib_Read(handle, DLLIB_RQ4, stream.data(), static_cast<uint32_t>(stream.size()));
}

std::vector<uint8_t> HeadsetTest::PassThrough(uint16_t id, uint16_t words, const std::vector<uint32_t>& payload) {
    std::vector<uint8_t> bytes(62, 0);
    // Unlike CommandReport, neither the id nor the count is masked here.
    const uint32_t word0 = words | (static_cast<uint32_t>(id) << 16);
    const uint32_t module = Cx20805Headset::kModuleCtrl;
    std::memcpy(&bytes[2], &word0, 4);
    std::memcpy(&bytes[6], &module, 4);
    for (size_t i = 0; i < payload.size() && i < 13; ++i) std::memcpy(&bytes[10 + 4 * i], &payload[i], 4);
    return bytes;
}

uint32_t HeadsetTest::WordOf(const std::vector<uint8_t>& passThrough, size_t i) {
    uint32_t word;
    std::memcpy(&word, &passThrough.at(2 + 4 * i), 4);
    return word;
}

FirmwareEvents FailedEvents(const std::vector<uint32_t>& progress, uint32_t status) {
    FirmwareEvents events = SucceededEvents(progress);
    // Keeps the started and progress events and replaces the final succeeded event.
    events.back() = {DEVICELIB_FWSTATUS_FAILED, status};
    return events;
}

}  // namespace kvetest
