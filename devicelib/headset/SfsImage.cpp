/*
 * Reads SFS firmware images held in memory. ReadImageBlock copies out one 4096-byte block;
 * ReadImageInfo checks an image's size and runs ImageScan to fill an SfsFileInfo summary;
 * GenerateUpgradeInfo hands that summary and a memory's SfsFlashInfo to PlanBuilder, which
 * produces an SfsUpgradeInfo plan. ImageScan runs in a fixed order (partition headers, summary,
 * item scan from block 2, then the second partition's layout for a partial two-header image), and
 * the first error stops it. PlanBuilder picks a plan type from the two formats, fills in actions
 * and ranges, then counts block operations. Conditions go through Check with a signature text, and
 * the caller's output is written only when everything succeeds.
 */
#include "SfsImage.h"

#include <algorithm>
#include <cstring>

#include "CxCommand.h"
#include "CxConditions.h"
#include "devicelib/LittleEndian.h"

using kve::LoadU16;
using kve::LoadU32;
using kve::headset::Check;

namespace {

// The signature texts of the diagnostic lines, as hosts know them.
constexpr const char* kSigReadInfo = "uint32_t ReadImageFileInfo(const std::u16string&, SfsFileInfo*)";
constexpr const char* kSigGenerate =
    "uint32_t GenerateUpgradeInfo(uint32_t, const SfsFileInfo*, const SfsFlashInfo*, SfsUpgradeInfo*)";

// An image is whole 4096-byte blocks, at least one and no more than an SFS can have.
uint32_t CheckImageSize(uint64_t size) {
    // Check runs before the size test, so only a non-multiple of 4096 reaches it as false. A size
    // of 0 passes Check but is refused just below. For example, 8192 gives 2 blocks and CX_OK,
    // while 8193 fails both tests.
    Check(size % SFS_BLOCK_SIZE == 0, kSigReadInfo, "0 == fileSize % 4096");
    if (size == 0 || size % SFS_BLOCK_SIZE != 0 || size / SFS_BLOCK_SIZE > SFS_MAX_BLOCKS) return CX_ERR_BAD_SIZE;
    return CX_OK;
}

bool FitsBlockNumber(uint32_t value) { return value <= 0xFFFF; }

// Steps an item's start block on by its size; an item of size 0 would hold the scan in place.
uint32_t Advance(uint32_t& block, uint16_t asize) {
    // A size of 0 is refused with CX_ERR_BAD_IMAGE rather than stepped over, so the while loop in
    // ScanItems always moves forward or stops.
    if (!Check(asize != 0, kSigReadInfo, "0 != block->asize")) return CX_ERR_BAD_IMAGE;
    block += asize;
    return CX_OK;
}

// The scan of an image of whole blocks into its summary: the partition headers in blocks 0 and 1,
// the summary they give, the items from block 2 on, and the second partition of a partial image.
class ImageScan {
public:
    // ReadImageInfo has already limited the image to at most SFS_MAX_BLOCKS whole blocks, so the
    // block count fits in 32 bits and every block number the scan records fits in 16.
    ImageScan(std::span<const uint8_t> image_, SfsFileInfo& info_)
        : image(image_), blockCount(static_cast<uint32_t>(image_.size() / SFS_BLOCK_SIZE)), info(info_) {}

    uint32_t Run() {
        // The summary is cleared first, so any item the scan never meets stays at start 0 and
        // count 0. PlanBuilder's Needs checks treat start 0 as missing.
        info = SfsFileInfo{};
        uint32_t error = ReadHeaders();
        if (error == CX_OK) error = Summarize();
        if (error == CX_OK) error = ScanItems();
        // Only a partial image with two headers needs the second partition laid out from the
        // first; a whole image's scan already records partition 1's items directly.
        if (error == CX_OK && headers == 2 && !(info.base.flags & SFS_IMAGE_WHOLE)) error = LayOutSecondPartition();
        return error;
    }

private:
    // The product is taken in 64 bits. The callers only pass block numbers below blockCount.
    const uint8_t* Block(uint32_t number) const { return image.data() + uint64_t{number} * SFS_BLOCK_SIZE; }

    uint32_t ReadHeaders() {
        for (uint32_t n = 0; n < 2; ++n) {
            // A one-block image passes the size check but fails here at n = 1 with
            // CX_ERR_FILE_READ.
            if (n >= blockCount) {
                Check(false, kSigReadInfo, "0 && &ReadImageFileBlock");
                return CX_ERR_FILE_READ;
            }
            SfsPartitionHeader header;
            std::memcpy(&header, Block(n), sizeof header);
            // A block without the header magic is skipped and only checked for being erased. If
            // block 0 has no header but block 1 does, headers is 1 and partition[0].header stays
            // zeroed, so Summarize then fails on its magic check.
            if (header.magic != SFS_MAGIC_HEADER) {
                Check(header.magic == SFS_EMPTY_WORD, kSigReadInfo, "(-1) == hdr->magic");
                continue;
            }
            const bool usable = Check(1 == header.asize, kSigReadInfo, "1 == hdr->asize") &&
                                Check(header.sfssize >= 4 && header.sfssize <= SFS_MAX_BLOCKS, kSigReadInfo,
                                      "((hdr->sfssize) >= (4) && (hdr->sfssize) <= (4096))") &&
                                Check(header.version >= SFS_VERSION_MIN, kSigReadInfo, "hdr->version >= 0x00010100");
            // One bad field in any header fails the whole image, even when the other header is
            // usable.
            if (!usable) return CX_ERR_BAD_IMAGE;
            info.partition[n].header = header;
            ++headers;
        }
        return CX_OK;
    }

    // The image's format, whether partition 0's header can be used, and the partition size.
    uint32_t Summarize() {
        SfsFileInfoBase& base = info.base;
        const SfsPartitionHeader& header0 = info.partition[0].header;
        base.n_partitions = headers;
        base.version = header0.version;
        base.sfssize = header0.sfssize;
        // For example, an SFS size of 4096 in a 4096-block image gives SFS_IMAGE_WHOLE. A
        // 1024-block image of version 0x00030000 gives SFS_IMAGE_NEW_PARTIAL, and a 1024-block
        // image below that version gives SFS_IMAGE_OLD_PARTIAL.
        if (base.sfssize == blockCount)
            base.flags = SFS_IMAGE_WHOLE;
        else
            base.flags = base.version < SFS_VERSION_PARTITIONED ? SFS_IMAGE_OLD_PARTIAL : SFS_IMAGE_NEW_PARTIAL;

        const bool usable =
            Check(base.n_partitions >= 1 && base.n_partitions <= 2, kSigReadInfo,
                  "((sfs_info.base.n_partitions) >= (1) && (sfs_info.base.n_partitions) <= (2))") &&
            Check(SFS_MAGIC_HEADER == header0.magic, kSigReadInfo,
                  "((('S')<<(0*8))|(('F')<<(1*8))|(('S')<<(2*8))|(('E')<<(3*8))) == sfs_info.partition[0].header.magic") &&
            Check(1 == header0.asize, kSigReadInfo, "1 == sfs_info.partition[0].header.asize") &&
            Check(1 == header0.nxthdr || SFS_NO_BLOCK == header0.nxthdr, kSigReadInfo,
                  "1 == sfs_info.partition[0].header.nxthdr || (blknr)-1 == sfs_info.partition[0].header.nxthdr");
        if (!usable) return CX_ERR_BAD_IMAGE;

        if (base.version < SFS_VERSION_PARTITIONED) {
            base.partitionSize = base.sfssize;
            base.nPartitionsNew = 0;
            return CX_OK;
        }
        // A partition area that ends before it starts has no size.
        if (!Check(header0.last >= header0.first, kSigReadInfo, "hdr->last >= hdr->first")) return CX_ERR_BAD_IMAGE;
        // The partition area is split evenly between the headers found, using integer division.
        // For example, first 2, last 1025 and two headers give (1025 - 2 + 1) / 2 = 512 blocks per
        // partition.
        base.partitionSize = static_cast<uint16_t>((header0.last - header0.first + 1) / headers);
        base.nPartitionsNew = headers;
        return CX_OK;
    }

    uint32_t ScanItems() {
        uint32_t error = CX_OK;
        while (error == CX_OK && block < blockCount) error = ScanItem(LoadU32(Block(block)), LoadU16(Block(block) + 4));
        return error;
    }

    // One block of the scan: records the item that starts there and steps past it.
    uint32_t ScanItem(uint32_t magic, uint16_t asize) {
        const SfsPartitionHeader& header0 = info.partition[0].header;
        SfsPartitionInfo& part = info.partition[partition];
        // The item is recorded in the partition the scan is currently on. The block number fits in
        // 16 bits because it is below blockCount.
        const SfsBlockRange item{static_cast<uint16_t>(block), asize};
        switch (magic) {
            case SfsMagic('J'): part.j = item; return Advance(block, asize);
            case SfsMagic('H'): part.h = item; return Advance(block, asize);
            case SfsMagic('L'):
                // An L item goes to the slot named by partition 0's header references, and to the
                // default slot otherwise; the references are matched against partition 0's header
                // even while the scan is recording partition 1.
                if (block == header0.lRef1A)
                    part.l1A = item;
                else if (block == header0.lRef18)
                    part.l18 = item;
                else
                    part.l = item;
                return Advance(block, asize);
            case SfsMagic('M'):
                Check(partition >= 0 && partition <= 1, kSigReadInfo,
                      "((cur_partition) >= (0) && (cur_partition) <= (1))");
                part.m = item;
                part.fCount = 0;
                // An M item is taken as one block, whatever its size field says. It restarts the
                // partition's F count.
                block += 1;
                return CX_OK;
            case SfsMagic('K'): {
                part.k = item;
                uint32_t error = CX_OK;
                // In a new-format partial image a K item is stepped over as one block, otherwise
                // by its size. The first K moves the scan to partition 1, so every later item is
                // recorded there.
                if (info.base.flags & SFS_IMAGE_NEW_PARTIAL)
                    block += 1;
                else
                    error = Advance(block, asize);
                if (partition == 0) partition = 1;
                return error;
            }
            case SfsMagic('O'):
                part.o = SfsBlockRange{static_cast<uint16_t>(block), 1};
                // An O block met while recording partition 1 is copied to partition 0 as well,
                // which gives PlanBuilder's o0 a value in a two-partition image.
                if (partition == 1) info.partition[0].o = part.o;
                block += 1;
                return CX_OK;
            case SfsMagic('F'): return CountF(part, asize);
            case SfsMagic('E'):
                // A header magic met past block 1 is flagged through Check and then stepped over
                // by its size.
                Check(false, kSigReadInfo,
                      "0 && block->magic && ((('S')<<(0*8))|(('F')<<(1*8))|(('S')<<(2*8))|(('E')<<(3*8)))");
                return Advance(block, asize);
            case SfsMagic('G'):
            case SfsMagic('N'):
            case SfsMagic('@'):
            case SfsMagic('A'):
                Check(false, kSigReadInfo,
                      "0 && block->magic && ((('S')<<(0*8))|(('F')<<(1*8))|(('S')<<(2*8))|(('G')<<(3*8)))");
                return Advance(block, asize);
            default:
                // Any other magic is expected to be an erased word and is passed one block at a
                // time.
                Check(magic == SFS_EMPTY_WORD, kSigReadInfo, "(-1) == block->magic");
                block += 1;
                return CX_OK;
        }
    }

    // An F item counts to its partition, or, once the partition the format names has its K, to the
    // storage after the partitions.
    uint32_t CountF(SfsPartitionInfo& part, uint16_t asize) {
        const SfsFileInfoBase& base = info.base;
        // r is the last partition for a whole image and partition 0 for a partial one. For
        // example, in a whole two-partition image, F items met before partition 1's K count to
        // fCount, and those after it count to the storage.
        const int r = (base.flags & SFS_IMAGE_WHOLE) ? base.n_partitions - 1 : 0;
        if (base.version < SFS_VERSION_PARTITIONED || info.partition[r].k.start == 0) {
            part.fCount += 1;
            return Advance(block, asize);
        }
        SfsStorageInfo& storage = info.storage;
        storage.blockCount += 1;
        // Start 0 means that no storage F has been seen yet. It cannot clash with a real item,
        // because items are scanned from block 2. blockCount counts items, while range.count adds
        // up their sizes.
        if (storage.range.start == 0) storage.range.start = static_cast<uint16_t>(block);
        if (!Check(FitsBlockNumber(uint32_t{storage.range.count} + asize), kSigReadInfo,
                   "storage.size + asize <= 0xFFFF"))
            return CX_ERR_BAD_IMAGE;
        storage.range.count = static_cast<uint16_t>(storage.range.count + asize);
        return Advance(block, asize);
    }

    // The second partition of a partial image is laid out as the first, one partition further on.
    uint32_t LayOutSecondPartition() {
        const SfsPartitionInfo& first = info.partition[0];
        SfsPartitionInfo& second = info.partition[1];
        SfsBlockRange SfsPartitionInfo::*const items[] = {
            &SfsPartitionInfo::l,   &SfsPartitionInfo::l18, &SfsPartitionInfo::l1A, &SfsPartitionInfo::j,
            &SfsPartitionInfo::h,   &SfsPartitionInfo::m,   &SfsPartitionInfo::k,
        };
        for (auto member : items) {
            // For example, with a partition size of 512, an M at block 3 in the first partition
            // gives 515 in the second. O and the header are not copied.
            const uint32_t start = uint32_t{(first.*member).start} + info.base.partitionSize;
            if (!Check(FitsBlockNumber(start), kSigReadInfo, "start + partition size <= 0xFFFF"))
                return CX_ERR_BAD_IMAGE;
            second.*member = SfsBlockRange{static_cast<uint16_t>(start), (first.*member).count};
        }
        second.fCount = first.fCount;
        return CX_OK;
    }

    std::span<const uint8_t> image;
    uint32_t blockCount;
    SfsFileInfo& info;
    int headers = 0;
    uint32_t block = 2;  // the block the item scan is at
    int partition = 0;   // the partition whose items it records
};

// The plan for one image and one memory: its type from the two formats, its actions and ranges by
// type, and its total of block operations.
class PlanBuilder {
public:
    PlanBuilder(uint32_t flags, const SfsFileInfo& fileInfo, const SfsFlashInfo& flashInfo)
        : write((flags & SFS_UPGRADE_WRITE) != 0),
          verify((flags & SFS_UPGRADE_VERIFY) != 0),
          image(fileInfo),
          memory(flashInfo),
          m0(fileInfo.partition[0].m.start),
          k0(fileInfo.partition[0].k.start),
          o0(fileInfo.partition[0].o.start),
          m1(fileInfo.partition[1].m.start),
          n(k0 - m0 + 1),  // checked where a plan uses it
          x(uint64_t{fileInfo.base.partitionSize} * static_cast<uint64_t>(std::max(fileInfo.base.n_partitions, 0)) +
            2 + fileInfo.storage.range.count) {}

    uint32_t Build(SfsUpgradeInfo& out) {
        plan.type = Type();
        // Type 0 means the formats gave an index out of range, so there is no plan.
        if (plan.type == 0) return CX_ERR_NO_UPGRADE_PATH;
        Check(plan.type > SFS_UPGRADE_TYPE_FIRST && plan.type < SFS_UPGRADE_TYPE_LAST, kSigGenerate,
              "((type) > (SFS_UPGRADE_TYPE_FIRST) && (type) < (SFS_UPGRADE_TYPE_LAST))");
        // The result is not acted on: an image with storage still gets a plan.
        Check(0 == image.storage.range.count, kSigGenerate, "0 == pFileInfo->storage.size");
        uint32_t error = CX_OK;
        // The image index is (type - 1) % 3. Types 1, 4 and 7 carry an old-format image, types 2,
        // 5 and 8 a one-partition image, and types 3 and 6 a two-partition image going into a
        // memory with fewer partitions. Type 9 is two partitions into two.
        switch (plan.type) {
            case 1: case 4: case 7: error = PlanOldImage(); break;
            case 2: case 5: case 8: error = PlanOnePartition(); break;
            case 3: case 6: error = PlanTwoPartitions(); break;
            case 9: error = PlanTwoIntoTwo(); break;
            default:
                Check(false, kSigGenerate, "0 && &GenerateUpgradeInfo && type");
                return CX_ERR_NO_UPGRADE_PATH;
        }
        if (error == CX_OK) error = CountBlocks();
        // The caller's plan is written only when planning and counting both succeed.
        if (error == CX_OK) out = plan;
        return error;
    }

private:
    // Memory index × 3 + image index + 1 (index 0: old format, else partition count); 0 for none.
    int32_t Type() const {
        const int64_t fileIndex = image.base.version < SFS_VERSION_PARTITIONED ? 0 : image.base.n_partitions;
        const int64_t flashIndex = memory.version < SFS_VERSION_PARTITIONED ? 0 : memory.nPartitions;
        const bool indexesValid =
            Check(fileIndex >= 0 && fileIndex <= 2, kSigGenerate, "((fileIndex) >= (0) && (fileIndex) <= (2))") &&
            Check(flashIndex >= 0 && flashIndex <= 2, kSigGenerate, "((flashIndex) >= (0) && (flashIndex) <= (2))");
        // For example, a two-partition memory and a one-partition image give 2 * 3 + 1 + 1 = 8,
        // which PlanOnePartition handles.
        return indexesValid ? static_cast<int32_t>(flashIndex * 3 + fileIndex + 1) : 0;
    }

    // The items a plan copies must be there, and every block number it computes must fit its 16 bits.
    static bool Needs(bool holds, const char* text) { return Check(holds, kSigGenerate, text); }
    bool NeedsO() const { return Needs(o0 != 0 && FitsBlockNumber(o0 + 1), "0 != O block"); }
    bool NeedsK() const { return Needs(k0 != 0 && FitsBlockNumber(k0 + 1), "0 != K block"); }
    bool NeedsX() const { return Needs(x <= 0xFFFF, "X <= 0xFFFF"); }
    bool NeedsPartitions() const {
        return Needs(m0 != 0 && k0 >= m0 && m1 != 0 && FitsBlockNumber(m1 + n), "M and K blocks of both partitions");
    }

    uint32_t PlanOldImage() {
        if (!NeedsO()) return CX_ERR_BAD_IMAGE;
        // Each of the four slots is kept even when its flag is off: it then holds 0, which is
        // SFS_ACTION_NONE.
        for (uint32_t action : {write ? SFS_ACTION_INVALIDATE_0 : 0u, write ? SFS_ACTION_WRITE_A_OLD : 0u,
                                verify ? SFS_ACTION_VERIFY_A_OLD : 0u, write ? SFS_ACTION_HEADER_0 : 0u})
            Add(action);
        // Blocks 0 through O are copied to the same place in target A. For example, o0 = 100
        // copies 101 blocks.
        AddRange(0, o0 + 1, 0, o0 + 1, 0, 0);
        return CX_OK;
    }

    uint32_t PlanOnePartition() {
        if (!NeedsO() || !NeedsK() || !NeedsX()) return CX_ERR_BAD_IMAGE;
        AddGroup(false);
        AddRange(0, k0 + 1, 0, k0 + 1, 0, 0);
        // The O block moves from its image position to block x, after the partitions and storage.
        AddRange(o0, 1, static_cast<uint32_t>(x), 1, 0, 0);
        return CX_OK;
    }

    uint32_t PlanTwoPartitions() {
        if (!NeedsO() || !NeedsPartitions() || !NeedsX()) return CX_ERR_BAD_IMAGE;
        AddGroup(true);
        AddGroup(false);
        // Header block 1 and partition 0's range go only to target B (the range at m1), and header
        // block 0 and the range go only to target A. A count of 0 gives a target none of those
        // blocks.
        AddRange(1, 1, 0, 0, 1, 1);
        AddRange(m0, n, 0, 0, m1, n);
        AddRange(0, 1, 0, 1, 0, 0);
        AddRange(m0, n, m0, n, 0, 0);
        AddRange(o0, 1, static_cast<uint32_t>(x), 1, 0, 0);
        return CX_OK;
    }

    uint32_t PlanTwoIntoTwo() {
        // With neither flag set, the plan stays empty: type 9 with no actions, no ranges and 0
        // total blocks.
        if (!write && !verify) return CX_OK;
        if (!NeedsPartitions()) return CX_ERR_BAD_IMAGE;
        const bool active0 = memory.active_partition == 0;
        // A write goes to the partition that is not running; a verify alone looks at the running one.
        const bool toB = write ? active0 : !active0;
        AddGroup(toB);
        if (toB) {
            // On a write, this invalidation follows the four actions of the group just added,
            // which makes five actions.
            if (write) Add(SFS_ACTION_INVALIDATE_0);
            AddRange(1, 1, 0, 0, 1, 1);
            AddRange(m0, n, 0, 0, m1, n);
        } else {
            if (write) Add(SFS_ACTION_INVALIDATE_1);
            AddRange(0, 1, 0, 1, 0, 0);
            AddRange(m0, n, m0, n, 0, 0);
        }
        return CX_OK;
    }

    uint32_t CountBlocks() {
        uint32_t total = 0;
        // For example, PlanOnePartition with k0 = 600 counts 601 + 1 = 602 source blocks, and 1204
        // when the plan both writes and verifies.
        for (uint32_t i = 0; i < plan.rangeCount; ++i) total += plan.range[i].sourceCount;
        if (write && verify) total *= 2;
        if (!Check(FitsBlockNumber(total), kSigGenerate, "total blocks <= 0xFFFF")) return CX_ERR_BAD_IMAGE;
        plan.totalBlocks = static_cast<uint16_t>(total);
        return CX_OK;
    }

    // Nothing bounds the index. The plans here add at most eight actions and five ranges, which is
    // within SFS_MAX_ACTIONS and SFS_MAX_RANGES.
    void Add(uint32_t action) { plan.action[plan.actionCount++] = action; }

    // The action group for target A or B.
    void AddGroup(bool targetB) {
        // 0x10 sets the target bits of SFS_ACTION, turning each A action into its B counterpart.
        const uint32_t target = targetB ? 0x10 : 0;
        Add(write ? SFS_ACTION_INVALIDATE_0 + target : 0);
        Add(write ? SFS_ACTION_WRITE_A + target : 0);
        Add(verify ? SFS_ACTION_VERIFY_A + target : 0);
        Add(write ? SFS_ACTION_HEADER_0 + target : 0);
    }

    void AddRange(uint32_t sourceStart, uint32_t count, uint32_t aStart, uint32_t aCount, uint32_t bStart,
                  uint32_t bCount) {
        // Every value is truncated to 16 bits; the Needs checks are what keep the computed block
        // numbers within that.
        plan.range[plan.rangeCount++] = SfsUpgradeRange{
            static_cast<uint16_t>(sourceStart), static_cast<uint16_t>(count),  static_cast<uint16_t>(aStart),
            static_cast<uint16_t>(aCount),      static_cast<uint16_t>(bStart), static_cast<uint16_t>(bCount)};
    }

    const bool write;
    const bool verify;
    const SfsFileInfo& image;
    const SfsFlashInfo& memory;
    const uint32_t m0, k0, o0, m1, n;
    const uint64_t x;  // where the O block goes: after the partitions and the storage
    SfsUpgradeInfo plan{};
};

}  // namespace

uint32_t ReadImageBlock(std::span<const uint8_t> image, uint32_t block, uint8_t* buffer, uint32_t bufferSize) {
    // Arguments are checked before the image is touched, so an out-of-range block is reported as
    // CX_ERR_INVALID_ARG rather than as a read error.
    if (buffer == nullptr || block >= SFS_MAX_BLOCKS || bufferSize < SFS_BLOCK_SIZE) return CX_ERR_INVALID_ARG;
    const uint64_t offset = uint64_t{block} * SFS_BLOCK_SIZE;
    // The 64-bit offset keeps the end test from wrapping; a block that is only partly inside the
    // image is refused.
    if (offset + SFS_BLOCK_SIZE > image.size()) return CX_ERR_FILE_READ;
    std::memcpy(buffer, image.data() + offset, SFS_BLOCK_SIZE);
    return CX_OK;
}

uint32_t ReadImageInfo(const uint8_t* image, uint64_t size, SfsFileInfo* info) {
    // The size is checked before the pointer, so a null image with a bad size reports
    // CX_ERR_BAD_SIZE.
    const uint32_t error = CheckImageSize(size);
    if (error != CX_OK) return error;
    if (image == nullptr) return CX_ERR_INVALID_ARG;
    SfsFileInfo summary;
    const uint32_t scanned = ImageScan(std::span<const uint8_t>(image, static_cast<size_t>(size)), summary).Run();
    // The scan fills a local copy, so the caller's info is left untouched on failure.
    if (scanned == CX_OK && info != nullptr) *info = summary;
    return scanned;
}

uint32_t GenerateUpgradeInfo(uint32_t flags, const SfsFileInfo* fileInfo, const SfsFlashInfo* flashInfo,
                             SfsUpgradeInfo* upgradeInfo) {
    // Each pointer must be non-null, and the plan is written only through the builder's successful
    // Build.
    if (fileInfo == nullptr || flashInfo == nullptr || upgradeInfo == nullptr) return CX_ERR_INVALID_ARG;
    return PlanBuilder(flags, *fileInfo, *flashInfo).Build(*upgradeInfo);
}
