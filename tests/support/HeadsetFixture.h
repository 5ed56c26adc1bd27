#pragma once
// Shared support of the headset tests: the bench's CX20805 headset, image files and headset chunks
// through the C interface, on the firmware frame's recorded events.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/devices/Cx20805Headset.h"
#include "support/EngineFixture.h"
#include "support/SequenceFixture.h"
#include "support/SfsImageWriter.h"

namespace kvetest {

using kve::sim::Cx20805Headset;

class HeadsetTest : public EngineTest {
protected:
    // Plugs a chip and, when the library runs, waits until it lists it.
    std::shared_ptr<Cx20805Headset> PlugHeadset(const Cx20805Headset::Config& config = {});
    // Plugs a chip holding the plan's memory before the upgrade, starts the library and writes the
    // plan's image file (its path into `imagePath`).
    std::shared_ptr<Cx20805Headset> StartWithPlan(const SfsPlanCase& plan, std::string& imagePath);
    // The handle of the headset's interface; 0 when none is listed.
    static uint32_t HeadsetHandle() { return Handle(Cx20805Headset::kProductId); }

    // Flashes (DeviceLib_Write) or verifies (DeviceLib_Read) the image file through a firmware chunk.
    static uint32_t FlashChunk(uint32_t handle, const std::string& path);
    static uint32_t VerifyChunk(uint32_t handle, const std::string& path);
    // A pass-through payload: two bytes, then the command: word 0 (words, id), module CTRL, payload.
    static std::vector<uint8_t> PassThrough(uint16_t id, uint16_t words, const std::vector<uint32_t>& payload);
    // Word i of the command held at offset 2 of a pass-through payload.
    static uint32_t WordOf(const std::vector<uint8_t>& passThrough, size_t i);
};

// Started, the progress values, then succeeded or failed with the status.
FirmwareEvents FailedEvents(const std::vector<uint32_t>& progress, uint32_t status);

}  // namespace kvetest
