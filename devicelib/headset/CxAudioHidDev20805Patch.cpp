// The firmware upgrade: an SFS image laid into the chip's memory by its upgrade plan, with the valid
// partition header switched last.
#include <cstring>
#include <memory>
#include <new>

#include "CxAudioHidDev20805.h"
#include "CxConditions.h"
#include "SfsImage.h"

using kve::headset::Check;

namespace {

constexpr const char* kSigEepromPatch =
    "uint32_t CxAudioHidDev20805::EepromPatch(uint32_t, const std::u16string&, CxUpgradeProgress*)";

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr) std::fclose(file);
    }
};

// Every destination of the plan lies inside the memory.
bool PlanFitsMemory(const SfsUpgradeInfo& plan, uint32_t memorySize) {
    for (uint32_t i = 0; i < plan.rangeCount; ++i) {
        const SfsUpgradeRange& range = plan.range[i];
        if (range.aCount != 0 && (uint64_t{range.aStart} + range.aCount) * SFS_BLOCK_SIZE > memorySize) return false;
        if (range.bCount != 0 && (uint64_t{range.bStart} + range.bCount) * SFS_BLOCK_SIZE > memorySize) return false;
    }
    return true;
}

uint32_t LoadWord(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

}  // namespace

uint32_t CxAudioHidDev20805::EepromPatch(uint32_t flags, const std::u16string& imagePath,
                                         CxUpgradeProgress* progress) {
    const bool write = (flags & SFS_UPGRADE_WRITE) != 0;
    const bool verify = (flags & SFS_UPGRADE_VERIFY) != 0;
    uint32_t result = CX_OK;
    uint32_t mismatches = 0;
    uint64_t imageSize = 0;
    std::unique_ptr<std::FILE, FileCloser> file;
    std::unique_ptr<uint8_t[]> image;
    std::unique_ptr<uint8_t[]> compare;

    if (write || verify) {
        SfsFileInfo fileInfo{};
        SfsFlashInfo flashInfo{};
        SfsUpgradeInfo plan{};
        imageSize = ImageFileSize(imagePath);
        result = ReadImageFileInfo(imagePath, &fileInfo);
        // A verify changes nothing in the memory, not even the header magic of a blank one.
        if (result == CX_OK) result = ReadFlashInfo(&flashInfo, write);
        if (result == CX_OK && !Check(kUnknownSize != memorySize, kSigEepromPatch, "((DWORD)-1) != eepromSize"))
            result = CX_ERR_BAD_SIZE;
        if (result == CX_OK) result = GenerateUpgradeInfo(flags, &fileInfo, &flashInfo, &plan);
        if (result == CX_OK && progress != nullptr) progress->totalBytes = uint32_t{plan.totalBlocks} * SFS_BLOCK_SIZE;
        if (result == CX_OK && !PlanFitsMemory(plan, memorySize)) result = CX_ERR_BAD_SIZE;
        if (result == CX_OK) {
            file.reset(OpenImageFile(imagePath));
            if (!file) result = CX_ERR_FILE_OPEN;
        }
        if (result == CX_OK) {
            image.reset(new (std::nothrow) uint8_t[SFS_BLOCK_SIZE]);
            if (verify) compare.reset(new (std::nothrow) uint8_t[SFS_BLOCK_SIZE]);
            if (!image || (verify && !compare)) result = CX_ERR_NO_MEMORY;
        }
        if (result == CX_OK) {
            uint32_t wanted = 4096;
            result = OpenBuffer(&wanted, 1024);
            if (result == CX_ERR_DEVICE) {
                wanted = 1024;
                result = OpenBuffer(&wanted, 256);
            }
        }
        if (result == CX_OK && write) result = SetWriteProtect(0);

        uint32_t done = 0;
        for (uint32_t i = 0; result == CX_OK && i < plan.actionCount; ++i) {
            const uint32_t action = plan.action[i];
            if (action == SFS_ACTION_NONE) continue;
            const bool targetB = ((action >> 4) & 0xF) == 1;
            switch (action & 0xF00) {
                case SFS_ACTION_VERIFY_A:
                case SFS_ACTION_WRITE_A: {
                    const bool writing = (action & 0xF00) == SFS_ACTION_WRITE_A;
                    for (uint32_t r = 0; result == CX_OK && r < plan.rangeCount; ++r) {
                        const SfsUpgradeRange& range = plan.range[r];
                        const uint32_t start = targetB ? range.bStart : range.aStart;
                        const uint32_t count = targetB ? range.bCount : range.aCount;
                        if (count == 0) continue;
                        for (uint32_t k = 0; result == CX_OK && k < range.sourceCount && k < count; ++k) {
                            const uint32_t source = uint32_t{range.sourceStart} + k;
                            const uint32_t target = start + k;
                            result = ReadImageFileBlock(file.get(), source, image.get(), SFS_BLOCK_SIZE);
                            if (result == CX_OK && write && source <= 1 && LoadWord(image.get()) == SFS_MAGIC_HEADER) {
                                // A header is laid down invalid; its own action validates it last.
                                Check(target == source, kSigEepromPatch, "toBlk == blockNo");
                                std::memcpy(image.get(), &SFS_MAGIC_INVALID, sizeof SFS_MAGIC_INVALID);
                            }
                            if (result == CX_OK && writing) {
                                result = WriteBlock(target, image.get(), SFS_BLOCK_SIZE, progress);
                            } else if (result == CX_OK) {
                                result = ReadBlock(target, compare.get(), SFS_BLOCK_SIZE, progress);
                                if (result == CX_OK && std::memcmp(image.get(), compare.get(), SFS_BLOCK_SIZE) != 0) {
                                    ++mismatches;
                                    if (write) result = CX_ERR_VERIFY_MISMATCH;
                                }
                            }
                            if (result == CX_OK) done += SFS_BLOCK_SIZE;
                            if (progressCallback != nullptr && progressCallback(progressContext, done, progress) != 0 &&
                                result == CX_OK)
                                result = CX_ERR_CANCELLED;
                        }
                    }
                    break;
                }
                case SFS_ACTION_HEADER_0: {
                    const uint32_t block = targetB ? 1 : 0;
                    result = ReadImageFileBlock(file.get(), block, image.get(), SFS_BLOCK_SIZE);
                    if (result == CX_OK) result = WriteBlock(block, image.get(), SFS_BLOCK_SIZE, progress);
                    break;
                }
                case SFS_ACTION_INVALIDATE_0: {
                    const uint32_t address = targetB ? SFS_BLOCK_SIZE : 0;
                    result = WriteMemory(address, sizeof SFS_MAGIC_INVALID,
                                         reinterpret_cast<const uint8_t*>(&SFS_MAGIC_INVALID),
                                         sizeof SFS_MAGIC_INVALID, progress);
                    break;
                }
                default: Check(false, kSigEepromPatch, "0 && upgrade_info.action[i]"); break;
            }
        }
    }

    // Clean-up, after an error too.
    if (write) {
        const uint32_t restored = SetWriteProtect(1);
        if (result == CX_OK) result = restored;
    }
    CloseBuffer();
    if (verify && progress != nullptr) {
        progress->verifyDone = 1;
        progress->imageSize = static_cast<uint32_t>(imageSize);
        progress->mismatchedBlocks = mismatches;
        progress->reserved = 0;
    }
    if (file && std::fclose(file.release()) != 0 && result == CX_OK) result = CX_ERR_FILE_CLOSE;
    return result;
}
