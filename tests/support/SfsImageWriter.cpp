/*
 * Builds the SFS test data: writes image bytes to files, checks whether a memory partition holds
 * an image's firmware, and derives the memory and image pair of each upgrade plan type. PlanCase
 * splits a type number into the memory's and the image's format through SfsFormatOf and makes both
 * sides with MakeSfsImage, using different seeds, and AllPlanCases calls it once per case.
 */
#include "support/SfsImageWriter.h"

#include <algorithm>
#include <fstream>

namespace kvetest {

bool WriteSfsImageFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream's state after the write reports a failed open as well as a failed write.
    return static_cast<bool>(out);
}

bool PartitionHolds(const std::vector<uint8_t>& memory, const SfsImage& image, int partition) {
    // A partition index outside 0 to image.partitions - 1 gives false.
    if (partition < 0 || partition >= image.partitions) return false;
    const size_t block = kve::sim::kSfsBlockSize;
    auto same = [&](size_t imageBlock, size_t memoryBlock, size_t count) {
        const size_t from = imageBlock * block;
        const size_t to = memoryBlock * block;
        // Both ranges are checked against their vectors before std::equal runs, so a memory or
        // image too short for the compared blocks gives false instead of a read past the end.
        return from + count * block <= image.bytes.size() && to + count * block <= memory.size() &&
               std::equal(image.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                          image.bytes.begin() + static_cast<std::ptrdiff_t>(from + count * block),
                          memory.begin() + static_cast<std::ptrdiff_t>(to));
    };
    const size_t p = static_cast<size_t>(partition);
    // The header comparison is image block p against memory block p. The items comparison is image
    // blocks M..K against the memory shifted by p partitions. Example: mBlock 2, kBlock 5,
    // partitionBlocks 10, partition 1 compares image blocks 2..5 with memory blocks 12..15.
    return same(p, p, 1) &&
           same(image.mBlock, image.mBlock + p * image.partitionBlocks, image.kBlock - image.mBlock + 1u);
}

SfsImageSpec::Format SfsFormatOf(int index) {
    switch (index) {
        case 0: return SfsImageSpec::Format::Old;
        case 1: return SfsImageSpec::Format::OnePartition;
        // Any index other than 0 or 1 gives two partitions.
        default: return SfsImageSpec::Format::TwoPartitions;
    }
}

SfsPlanCase PlanCase(int type, int activePartition, SfsImageSpec spec) {
    SfsPlanCase result;
    result.type = type;
    result.activePartition = activePartition;
    // The type minus one is split into two base-3 digits. Type 6 gives 5, so memory format 1 and
    // image format 2.
    const int memoryFormat = (type - 1) / 3;
    const int imageFormat = (type - 1) % 3;

    SfsImageSpec memorySpec = spec;
    memorySpec.format = SfsFormatOf(memoryFormat);
    memorySpec.whole = true;
    memorySpec.seed = 1;
    memorySpec.version = 0;
    result.memory = MakeSfsImage(memorySpec).bytes;
    if (activePartition == 1) {
        const uint32_t invalid = SfsMagic('@');
        // The four bytes of the magic are stored low byte first over the start of header 0.
        for (int i = 0; i < 4; ++i) result.memory[static_cast<size_t>(i)] = static_cast<uint8_t>(invalid >> (8 * i));
    }

    SfsImageSpec imageSpec = spec;
    imageSpec.format = SfsFormatOf(imageFormat);
    imageSpec.whole = false;
    imageSpec.seed = 2;
    result.image = MakeSfsImage(imageSpec);

    result.name = "type" + std::to_string(type);
    if (type == 9) result.name += "-partition" + std::to_string(activePartition);
    return result;
}

std::vector<SfsPlanCase> AllPlanCases(const SfsImageSpec& spec) {
    std::vector<SfsPlanCase> cases;
    for (int type = 1; type <= 9; ++type) cases.push_back(PlanCase(type, 0, spec));
    // Type 9 a second time, with partition 1 active, makes the tenth case.
    cases.push_back(PlanCase(9, 1, spec));
    return cases;
}

}  // namespace kvetest
