// Sequences as hosts hand them over: any name, template, instruction block and data block, with any
// repeat count and library type, added, stepped through more than a pass on the bench and deleted.
#include <kvedevice/Sequencer.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LibraryOnBench.h"
#include "devicelib/sequencer/Sequencer.h"
#include "platform/sim/Bench.h"
#include "platform/sim/Scenario.h"

namespace {

uint32_t g_handle = 0;
std::shared_ptr<kve::sim::VirtualHid> g_device;

// The next block of the input: a length byte, then that many bytes (fewer at the end).
std::vector<uint8_t> Block(const uint8_t*& data, const uint8_t* end) {
    if (data >= end) return {};
    const size_t length = std::min<size_t>(data[0], static_cast<size_t>(end - data - 1));
    ++data;
    std::vector<uint8_t> block(data, data + length);
    data += length;
    return block;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_device = std::make_shared<kve::sim::VirtualHid>(kve::sim::ControllerIdentity());
    g_handle = kvefuzz::StartLibraryOnBench(g_device);
    return 0;
}

// Input: library type and repeat count bytes, then name, template, instructions and data blocks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t* end = data + size;
    const uint32_t libType = *data++ & 0x7;
    const uint32_t repeat = *data++;
    const std::vector<uint8_t> name = Block(data, end);
    const std::vector<uint8_t> templ = Block(data, end);
    const std::vector<uint8_t> instructions = Block(data, end);
    const std::vector<uint8_t> block(data, end);
    const std::string nameText(name.begin(), name.end());  // stops at a NUL, as a C string would

    Sequencer* sequencer = Sequencer::Instance();
    const uint32_t id = Sequencer_NewSequence(
        nameText.c_str(), g_handle, libType, repeat, templ.data(), uint32_t(templ.size()),
        instructions.data(), uint32_t(instructions.size()), block.data(), uint32_t(block.size()));
    if (id == SEQ_ERR_FULL) std::abort();  // one entry at a time
    if (id == SEQ_ERR_FIRMWARE) return 0;
    // A pass is at most the data size in steps; one more step shows the pass logic.
    const size_t steps = std::min<size_t>(block.size(), 64) + 2;
    for (size_t i = 0; i < steps; ++i) sequencer->Step();
    if (Sequencer_DeleteSequence(id) != SEQ_OK) std::abort();
    g_device->ClearRecords();
    return 0;
}
