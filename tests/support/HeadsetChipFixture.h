#pragma once
// Talking to the bench's CX20805 headset chip the way its command tables describe the wire: one
// 60-byte message per 62-byte output report, replies fetched as input reports. Written here from
// the tables, independently of the library's headset code and of the chip model.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sim/devices/Cx20805Headset.h"
#include "support/BenchFixture.h"

namespace kvetest {

using kve::sim::Cx20805Headset;

struct ChipReply {
    bool reply = false;
    uint16_t id = 0;
    int16_t words = 0;
    uint32_t module = 0;
    std::array<uint32_t, 13> payload{};
};

// A command message as an output report. `words` < 0: the number of payload words given.
Report CommandReport(uint16_t id, const std::vector<uint32_t>& payload, int words = -1,
                     uint32_t module = Cx20805Headset::kModuleCtrl);
ChipReply DecodeReply(const Report& report);

// Sends a command straight to the chip's device side and fetches one input report.
ChipReply Send(Cx20805Headset& chip, uint16_t id, const std::vector<uint32_t>& payload,
               int words = -1);
ChipReply FetchReply(Cx20805Headset& chip);

// Grants a buffer of `size` bytes; true when the chip granted it.
bool Grant(Cx20805Headset& chip, uint32_t size);
// Pushes bytes through the buffer (12 words a command) and programs them at `address`.
ChipReply WriteThroughBuffer(Cx20805Headset& chip, uint32_t address, const std::vector<uint8_t>& bytes);
// Copies `length` bytes at `address` into the buffer and pulls them out, 52 bytes a command.
std::vector<uint8_t> ReadThroughBuffer(Cx20805Headset& chip, uint32_t address, uint32_t length);

}  // namespace kvetest
