#pragma once
// SFS firmware images held in memory (read whole from their file once, platform/ImageFile.h): their
// blocks, the scan of an image into its summary, and the upgrade plan that lays an image into a
// memory with a given summary. Every function returns a CX_ERROR.
#include <cstdint>
#include <span>

#include "SfsRecords.h"

// Block `block` of the image into the buffer: CX_ERR_INVALID_ARG for a null buffer, a block above
// 4095 or a buffer under 4096 bytes; CX_ERR_FILE_READ when the image does not hold the block whole.
uint32_t ReadImageBlock(std::span<const uint8_t> image, uint32_t block, uint8_t* buffer, uint32_t bufferSize);

// Scans the image into its summary (info may be null). An image is whole 4096-byte blocks, at least
// one and no more than an SFS has (CX_ERR_BAD_SIZE otherwise).
uint32_t ReadImageInfo(const uint8_t* image, uint64_t size, SfsFileInfo* info);

// The plan that writes and/or verifies (SFS_UPGRADE_WRITE, SFS_UPGRADE_VERIFY) the image into a
// memory with the given summary. CX_ERR_NO_UPGRADE_PATH when the formats have none,
// CX_ERR_BAD_IMAGE when an item the plan needs is missing or a range does not fit its numbers.
uint32_t GenerateUpgradeInfo(uint32_t flags, const SfsFileInfo* fileInfo, const SfsFlashInfo* flashInfo,
                             SfsUpgradeInfo* upgradeInfo);
