// SFS image scans and upgrade plans. The input is a memory summary, the upgrade flags and an image
// given as the first 64 bytes of each block (the rest of a block reads as empty): the scan only
// looks at the starts of blocks, so short inputs reach images of many blocks.
//
// Invariants beyond survival: a plan that is produced fits its record, its total is what its ranges
// add up to, and every range's destinations end where 16-bit block numbers can reach.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devicelib/headset/CxCommand.h"
#include "devicelib/headset/SfsImage.h"

namespace {

constexpr size_t kHead = 64;

void Require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(SfsFlashInfo) + 1) return 0;
    SfsFlashInfo memory;
    std::memcpy(&memory, data, sizeof memory);
    const uint32_t flags = data[sizeof memory] & 3;
    data += sizeof memory + 1;
    size -= sizeof memory + 1;

    const size_t blocks = (size + kHead - 1) / kHead;
    std::vector<uint8_t> image(blocks * SFS_BLOCK_SIZE, 0xFF);
    for (size_t b = 0; b < blocks; ++b)
        std::memcpy(&image[b * SFS_BLOCK_SIZE], data + b * kHead, std::min(kHead, size - b * kHead));

    SfsFileInfo file;
    if (ReadImageInfo(image.data(), image.size(), &file) != CX_OK) return 0;
    Require(file.base.n_partitions == 1 || file.base.n_partitions == 2);

    SfsUpgradeInfo plan;
    if (GenerateUpgradeInfo(flags, &file, &memory, &plan) != CX_OK) return 0;
    Require(plan.type >= 1 && plan.type <= 9);
    Require(plan.actionCount <= SFS_MAX_ACTIONS && plan.rangeCount <= SFS_MAX_RANGES);
    uint32_t total = 0;
    for (uint32_t i = 0; i < plan.rangeCount; ++i) {
        const SfsUpgradeRange& range = plan.range[i];
        total += range.sourceCount;
        Require(range.sourceCount != 0);
        Require(uint32_t{range.sourceStart} + range.sourceCount <= 0x10000);
        Require(uint32_t{range.aStart} + range.aCount <= 0x10000 && uint32_t{range.bStart} + range.bCount <= 0x10000);
    }
    if (flags == (SFS_UPGRADE_WRITE | SFS_UPGRADE_VERIFY)) total *= 2;
    Require(plan.totalBlocks == total);
    return 0;
}
