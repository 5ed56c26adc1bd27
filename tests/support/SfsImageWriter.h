#pragma once
// SFS images for the headset tests and benchmarks: the bench's image writer (the layout is
// described in platform/sim/devices/SfsImage.h), image files, and the memory and image pairs of
// every upgrade plan type.
//
// Plan types come from the memory's format (0 old, 1 one partition, 2 two partitions) and the
// image's (the same numbering): type = memory format * 3 + image format + 1, so 1 to 9.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sim/devices/SfsImage.h"

namespace kvetest {

using kve::sim::CheckSfsBoot;
using kve::sim::MakeSfsImage;
using kve::sim::SfsBoot;
using kve::sim::SfsImage;
using kve::sim::SfsImageSpec;
using kve::sim::SfsMagic;

// Writes bytes to a file (created or replaced); false when that fails.
bool WriteSfsImageFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Whether partition `partition` of the memory holds the image's firmware: its header block (the
// image's block `partition`) and the image's partition 0 items (M..K) where that partition starts.
bool PartitionHolds(const std::vector<uint8_t>& memory, const SfsImage& image, int partition);

// The image format of a plan-type index (0, 1, 2).
SfsImageSpec::Format SfsFormatOf(int index);

struct SfsPlanCase {
    int type = 0;                 // 1..9
    int activePartition = 0;      // the memory's valid header before the upgrade
    SfsImage image;               // the file to flash (new firmware, seed 2)
    std::vector<uint8_t> memory;  // the memory before the upgrade (old firmware, seed 1)
    std::string name;             // "type3", "type9-partition1", ...
};

// The case of one plan type. The memory holds a whole SFS of its format (with partition 1 active:
// header 0 invalidated to 'S','F','S','@'); the image is not the whole SFS. `spec` shapes both
// (its format and seed are set per side).
SfsPlanCase PlanCase(int type, int activePartition = 0, SfsImageSpec spec = {});

// Every plan type once, and type 9 with each partition active: ten cases.
std::vector<SfsPlanCase> AllPlanCases(const SfsImageSpec& spec = {});

}  // namespace kvetest
