#pragma once
// Records of the SFS layout that the headset's serial memory and its firmware image files share: the
// partition header, the summaries of a memory and of an image, the upgrade plan and the progress
// record of an upgrade.
#include <cstddef>
#include <cstdint>

constexpr uint32_t SFS_BLOCK_SIZE = 4096;
constexpr uint32_t SFS_MAX_BLOCKS = 4096;  // an SFS has at most this many blocks

// The first word of a block that starts an item: 'S', 'F', 'S' and the item's kind letter.
constexpr uint32_t SfsMagic(char kind) {
    return 'S' | ('F' << 8) | ('S' << 16) | (static_cast<uint32_t>(static_cast<unsigned char>(kind)) << 24);
}
constexpr uint32_t SFS_MAGIC_HEADER = SfsMagic('E');
constexpr uint32_t SFS_MAGIC_INVALID = SfsMagic('@');
constexpr uint32_t SFS_EMPTY_WORD = 0xFFFFFFFF;
static_assert(SFS_MAGIC_HEADER == 0x45534653u && SFS_MAGIC_INVALID == 0x40534653u, "magic words");

// Images and memories of this version and above have partitions.
constexpr uint32_t SFS_VERSION_PARTITIONED = 0x00030000;
constexpr uint32_t SFS_VERSION_MIN = 0x00010100;
constexpr uint16_t SFS_NO_BLOCK = 0xFFFF;

// The first 64 bytes of a partition header (block 0 for partition 0, block 1 for partition 1).
struct SfsPartitionHeader {
    uint32_t magic;
    uint16_t asize;
    uint16_t sfssize;   // blocks of the whole SFS
    uint16_t nxthdr;    // 1 when a second header follows in block 1, 0xFFFF when none
    uint16_t ref0A;     // block references, 0xFFFF for none
    uint16_t ref0C;
    uint16_t unused0E;
    uint32_t version;
    uint32_t unused14;
    uint16_t lRef18;    // block of one L item
    uint16_t lRef1A;    // block of another L item
    uint8_t unused1C[16];
    uint16_t first;     // first and last block of the partition area (partitioned format)
    uint16_t last;
    uint8_t unused30[16];
};
static_assert(sizeof(SfsPartitionHeader) == 64, "partition header");
static_assert(offsetof(SfsPartitionHeader, version) == 0x10 && offsetof(SfsPartitionHeader, lRef18) == 0x18 &&
                  offsetof(SfsPartitionHeader, first) == 0x2C && offsetof(SfsPartitionHeader, last) == 0x2E,
              "partition header fields");

// The memory's summary.
struct SfsFlashInfo {
    uint32_t version;
    uint32_t nPartitionsNew;  // the partition count for the partitioned format, else 0
    uint32_t nPartitions;     // 2 when the header in block 0 names a second header, else 1
    uint16_t partitionSize;   // blocks per partition
    uint16_t sfssize;
    int32_t active_partition;
    uint16_t firstBlock;
    uint16_t firstBlockHigh;  // 0xFFFF
    uint16_t nextFreeBlock;
    uint16_t nextFreeBlockHigh;  // 0xFFFF
};
static_assert(sizeof(SfsFlashInfo) == 28, "memory summary");

struct SfsBlockRange {
    uint16_t start;
    uint16_t count;
};
static_assert(sizeof(SfsBlockRange) == 4, "block range");

// What the scan of an image found in one partition.
struct SfsPartitionInfo {
    SfsPartitionHeader header;
    SfsBlockRange l;     // L item in the default slot
    SfsBlockRange j;
    SfsBlockRange h;
    SfsBlockRange l18;   // the L item named at header offset 0x18
    SfsBlockRange l1A;   // the L item named at header offset 0x1A
    SfsBlockRange m;     // first item of the partition's range
    SfsBlockRange k;     // last item of the partition's range
    SfsBlockRange o;     // the single block stored after all partitions
    uint32_t fCount;
};
static_assert(sizeof(SfsPartitionInfo) == 100, "partition summary");

// Bits of SfsFileInfoBase::flags; exactly one is set.
constexpr uint32_t SFS_IMAGE_OLD_PARTIAL = 1;  // old format, smaller than its SFS
constexpr uint32_t SFS_IMAGE_NEW_PARTIAL = 2;  // partitioned format, smaller than its SFS
constexpr uint32_t SFS_IMAGE_WHOLE = 4;        // the image is the whole SFS

struct SfsFileInfoBase {
    uint32_t flags;
    uint32_t version;
    int32_t nPartitionsNew;  // headers found for the partitioned format, else 0
    int32_t n_partitions;    // headers found in blocks 0 and 1
    uint16_t partitionSize;
    uint16_t sfssize;
};
static_assert(sizeof(SfsFileInfoBase) == 20, "image summary base");

struct SfsStorageInfo {
    SfsBlockRange range;  // start block and size in blocks
    uint32_t blockCount;
};

// The image's summary.
struct SfsFileInfo {
    SfsFileInfoBase base;
    SfsPartitionInfo partition[2];
    SfsStorageInfo storage;
};
static_assert(sizeof(SfsFileInfo) == 228, "image summary");

// Plan actions: bits 8-11 the operation, bits 4-7 the target (1: B, else A).
enum SFS_ACTION : uint32_t {
    SFS_ACTION_NONE = 0,
    SFS_ACTION_VERIFY_A = 0x100,
    SFS_ACTION_VERIFY_B = 0x110,
    SFS_ACTION_VERIFY_A_OLD = 0x120,
    SFS_ACTION_WRITE_A = 0x200,
    SFS_ACTION_WRITE_B = 0x210,
    SFS_ACTION_WRITE_A_OLD = 0x220,
    SFS_ACTION_HEADER_0 = 0x300,
    SFS_ACTION_HEADER_1 = 0x310,
    SFS_ACTION_INVALIDATE_0 = 0x400,
    SFS_ACTION_INVALIDATE_1 = 0x410,
};

// Upgrade types: memory index × 3 + image index + 1 (index 0: old format, else partition count).
enum SFS_UPGRADE_TYPE : int32_t {
    SFS_UPGRADE_TYPE_FIRST = 0,
    SFS_UPGRADE_TYPE_LAST = 10,
};

// Upgrade flags.
constexpr uint32_t SFS_UPGRADE_WRITE = 1;   // bShouldWrite
constexpr uint32_t SFS_UPGRADE_VERIFY = 2;  // bShouldVerify

constexpr uint32_t SFS_MAX_ACTIONS = 20;
constexpr uint32_t SFS_MAX_RANGES = 8;

// Source blocks of the image and where they go for actions on target A and on target B.
struct SfsUpgradeRange {
    uint16_t sourceStart;
    uint16_t sourceCount;
    uint16_t aStart;
    uint16_t aCount;
    uint16_t bStart;
    uint16_t bCount;
};
static_assert(sizeof(SfsUpgradeRange) == 12, "plan range");

// The plan.
struct SfsUpgradeInfo {
    int32_t type;  // 1 to 9, 0: none
    uint32_t actionCount;
    uint32_t action[SFS_MAX_ACTIONS];
    uint32_t rangeCount;
    SfsUpgradeRange range[SFS_MAX_RANGES];
    uint16_t totalBlocks;  // block operations the plan performs
};
static_assert(sizeof(SfsUpgradeInfo) == 192, "plan");

// What an upgrade tells its caller.
struct CxUpgradeProgress {
    uint32_t totalBytes;      // total blocks × 4096
    uint32_t verifyDone;      // 1 after a verify
    uint32_t imageSize;       // bytes of the image file (after a verify)
    uint32_t mismatchedBlocks;
    uint32_t reserved;        // 0
};
static_assert(sizeof(CxUpgradeProgress) == 20, "upgrade progress");
