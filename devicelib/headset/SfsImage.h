#pragma once
// SFS firmware images: reading blocks, the scan of an image into its summary, the file's size, and
// the upgrade plan that lays an image into a memory with a given summary. Every function returns a
// CX_ERROR.
#include <cstdint>
#include <cstdio>
#include <string>

#include "SfsRecords.h"

// Where the blocks of an image come from: its file, or bytes already in memory.
class SfsBlockSource {
public:
    virtual ~SfsBlockSource() = default;
    // Block `block` (4096 bytes) into the buffer.
    virtual uint32_t ReadBlock(uint32_t block, uint8_t* buffer, uint32_t bufferSize) = 0;
};

// Block `block` of an open image file: CX_ERR_INVALID_ARG for a null file or buffer, a block above
// 4095 or a buffer under 4096 bytes; CX_ERR_FILE_READ when the block cannot be read whole.
uint32_t ReadImageFileBlock(std::FILE* file, uint32_t block, uint8_t* buffer, uint32_t bufferSize);

// Size in bytes of the file at the path; 0 when it cannot be opened. Path units are bytes of the
// narrow path, widened one to one.
uint64_t ImageFileSize(const std::u16string& path);
// Opens an image file read-only as bytes; null when it cannot be opened.
std::FILE* OpenImageFile(const std::u16string& path);

// Scans the image file into its summary (info may be null).
uint32_t ReadImageFileInfo(const std::u16string& path, SfsFileInfo* info);
// The same scan over an image held in memory.
uint32_t ReadImageInfo(const uint8_t* image, uint64_t size, SfsFileInfo* info);

// The plan that writes and/or verifies (SFS_UPGRADE_WRITE, SFS_UPGRADE_VERIFY) the image into a
// memory with the given summary. CX_ERR_NO_UPGRADE_PATH when the formats have none,
// CX_ERR_BAD_IMAGE when an item the plan needs is missing or a range does not fit its numbers.
uint32_t GenerateUpgradeInfo(uint32_t flags, const SfsFileInfo* fileInfo, const SfsFlashInfo* flashInfo,
                             SfsUpgradeInfo* upgradeInfo);
