/*
 * Builds SFS firmware images block by block and checks whether a memory holding one would boot.
 * MakeSfsImage lays out one or two partitions with PutPartition, places the O block and writes the
 * headers with PutHeader, all through the little-endian Put16/Put32 helpers on one byte vector.
 * CheckSfsBoot reads that layout back with Get16/Get32. It picks the first valid header, checks
 * the blocks it names, finds the partition's M and walks each item's size to its K. Both sides
 * share the header offsets below, so a field moved here moves for the writer and the check
 * together.
 */
#include "SfsImage.h"

#include <algorithm>

namespace kve::sim {

namespace {

// Default version for the old format; it is below kPartitionedVersion, so CheckSfsBoot searches
// blocks 2..sfssize-1 for such an image.
constexpr uint32_t kOldFormatVersion = 0x00020100;
// Headers at this version or above carry the partition area at kFirst/kLast, and CheckSfsBoot
// searches only that area.
constexpr uint32_t kPartitionedVersion = 0x00030000;
// ValidHeader refuses any header whose version is below this.
constexpr uint32_t kLeastVersion = 0x00010100;
// Written as the next-header field when no second header follows, and skipped when a header
// reference holds it.
constexpr uint16_t kNone = 0xFFFF;

// Header offsets.
constexpr size_t kAsize = 0x04;
constexpr size_t kSfsSize = 0x06;
constexpr size_t kNextHeader = 0x08;
constexpr size_t kJRef = 0x0A;
constexpr size_t kHRef = 0x0C;
constexpr size_t kVersion = 0x10;
constexpr size_t kL0Ref = 0x18;
constexpr size_t kL1Ref = 0x1A;
constexpr size_t kFirst = 0x2C;
constexpr size_t kLast = 0x2E;
constexpr size_t kHeaderBytes = 64;

// Little-endian store and load helpers with no bounds check; callers keep `at` plus the width
// inside the vector.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t Get16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// Byte offset of a block's first byte: block times kSfsBlockSize, computed in size_t.
size_t At(uint32_t block) { return static_cast<size_t>(block) * kSfsBlockSize; }

// Fills a block with data that depends on the seed and the block's place in the image.
void FillData(std::vector<uint8_t>& bytes, uint32_t block, uint8_t seed, size_t from) {
    // Starting at `from` leaves earlier bytes alone; the (i >> 8) term stops the pattern repeating
    // every 256 bytes within a block.
    for (size_t i = from; i < kSfsBlockSize; ++i)
        bytes[At(block) + i] = static_cast<uint8_t>(seed * 29u + block * 7u + i * 13u + (i >> 8));
}

// The first block of an item: its magic, its size, then data.
void PutItem(std::vector<uint8_t>& bytes, uint32_t block, char kind, uint16_t asize, uint8_t seed) {
    // Data first, then the magic and size overwrite the first six bytes, so the rest of the block
    // keeps the seeded pattern.
    FillData(bytes, block, seed, 0);
    Put32(bytes, At(block), SfsMagic(kind));
    Put16(bytes, At(block) + kAsize, asize);
}

// Item blocks of one partition, in the writer's layout.
struct PartitionItems {
    // Absolute block numbers of each item as the header refers to them.
    uint16_t m, j, h, l0, l1, k;
};

uint16_t RangeBlocks(const SfsImageSpec& spec) {
    // Blocks from M to K: M, J and H, two L, the F items (each at least one block), then K. With
    // the default 2 F items of 1 block: 1 + 2 + 2 + 2 + 1 = 8.
    return static_cast<uint16_t>(1 + 2 + 2 + spec.fItems * std::max<uint16_t>(spec.fItemBlocks, 1) + 1);
}

// Writes partition items starting at `m`. The data of every block depends on its distance from
// the range's start, so a partition written elsewhere carries the same bytes.
PartitionItems PutPartition(std::vector<uint8_t>& bytes, uint16_t m, const SfsImageSpec& spec) {
    const uint16_t range = RangeBlocks(spec);
    const uint16_t fBlocks = std::max<uint16_t>(spec.fItemBlocks, 1);
    // Items are built at relative block numbers in a scratch range, so FillData's block term does
    // not depend on `m`. The range is then copied into place at At(m).
    std::vector<uint8_t> scratch(At(range), 0xFF);
    uint16_t b = 0;
    PartitionItems items{};
    // Writes one item at b, fills its extra blocks with data only (no magic), and returns its
    // absolute block. It then advances b by asize, so the next item starts exactly where
    // CheckSfsBoot's chain walk jumps.
    auto put = [&](char kind, uint16_t asize) {
        PutItem(scratch, b, kind, asize, spec.seed);
        for (uint16_t extra = 1; extra < asize; ++extra) FillData(scratch, b + extra, spec.seed, 0);
        const uint16_t at = static_cast<uint16_t>(m + b);
        b = static_cast<uint16_t>(b + asize);
        return at;
    };
    items.m = m;
    // M's size is the whole range (M..K), not one block, so it is written directly and b moves by
    // one.
    PutItem(scratch, b, 'M', range, spec.seed);
    ++b;
    items.j = put('J', 1);
    items.h = put('H', 1);
    items.l0 = put('L', 1);
    items.l1 = put('L', 1);
    for (uint16_t f = 0; f < spec.fItems; ++f) put('F', fBlocks);
    items.k = put('K', 1);
    // The caller must size `bytes` to hold At(m) + At(range); MakeSfsImage allocates sfsBlocks
    // blocks, which covers every partition.
    std::copy(scratch.begin(), scratch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(At(m)));
    return items;
}

void PutHeader(std::vector<uint8_t>& bytes, uint32_t block, const SfsImage& image, uint32_t version,
               uint16_t nextHeader, const PartitionItems& items, uint16_t first, uint16_t last,
               uint8_t seed) {
    // The block gets seeded data and then 64 zero bytes, so header fields left unwritten read 0
    // while the rest of the block still varies with the seed.
    FillData(bytes, block, seed, 0);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(At(block)), kHeaderBytes, 0);
    const size_t h = At(block);
    Put32(bytes, h, SfsMagic('E'));
    Put16(bytes, h + kAsize, 1);
    Put16(bytes, h + kSfsSize, image.sfsBlocks);
    Put16(bytes, h + kNextHeader, nextHeader);
    Put16(bytes, h + kJRef, items.j);
    Put16(bytes, h + kHRef, items.h);
    Put32(bytes, h + kVersion, version);
    Put16(bytes, h + kL0Ref, items.l0);
    Put16(bytes, h + kL1Ref, items.l1);
    Put16(bytes, h + kFirst, first);
    Put16(bytes, h + kLast, last);
}

bool IsItem(uint32_t magic) {
    // The low three bytes must match the part every SfsMagic shares; only the listed kind letters
    // count as items, so an 'E' header block does not.
    if ((magic & 0x00FFFFFFu) != 0x00534653u) return false;
    switch (static_cast<char>(magic >> 24)) {
        case 'F': case 'H': case 'J': case 'K': case 'L': case 'M': case 'O': return true;
        default: return false;
    }
}

bool ValidHeader(const std::vector<uint8_t>& memory, uint32_t block) {
    const size_t h = At(block);
    // The size check comes before any read, so a memory shorter than the header yields false
    // instead of reading past the end.
    if (memory.size() < h + kHeaderBytes) return false;
    const uint16_t sfsSize = Get16(memory, h + kSfsSize);
    return Get32(memory, h) == SfsMagic('E') && Get16(memory, h + kAsize) == 1 && sfsSize >= 4 &&
           sfsSize <= 4096 && Get32(memory, h + kVersion) >= kLeastVersion;
}

}  // namespace

SfsImage MakeSfsImage(const SfsImageSpec& spec) {
    using Format = SfsImageSpec::Format;
    const bool partitioned = spec.format != Format::Old;
    const uint32_t version =
        spec.version != 0 ? spec.version : (partitioned ? kPartitionedVersion : kOldFormatVersion);
    SfsImage image;
    image.partitions = spec.format == Format::TwoPartitions ? 2 : 1;
    // One spare block per partition, so that an image that is not the whole SFS is smaller.
    image.partitionBlocks = std::max<uint16_t>(spec.partitionBlocks, RangeBlocks(spec) + 1);
    const uint16_t p = image.partitionBlocks;
    const uint16_t area = static_cast<uint16_t>(p * image.partitions);
    // Default two-partition example: area = 18, oTarget = 20, sfsBlocks = 21. Headers take blocks
    // 0..1, partitions 2..19 and the O target 20.
    image.oTarget = partitioned ? static_cast<uint16_t>(2 + area) : 0;
    image.sfsBlocks = static_cast<uint16_t>(2 + area + 1);

    std::vector<uint8_t> bytes(At(image.sfsBlocks), 0xFF);
    const PartitionItems first = PutPartition(bytes, 2, spec);
    image.mBlock = first.m;
    image.kBlock = first.k;
    PartitionItems second = first;
    // A whole image writes partition 1 again at 2 + p with the same seed, giving it the same bytes
    // as partition 0.
    if (image.partitions == 2 && spec.whole) second = PutPartition(bytes, static_cast<uint16_t>(2 + p), spec);
    // Otherwise only the references shift by p: header 1 names blocks that the truncated file does
    // not contain.
    if (image.partitions == 2 && !spec.whole)
        second = {static_cast<uint16_t>(first.m + p), static_cast<uint16_t>(first.j + p),
                  static_cast<uint16_t>(first.h + p), static_cast<uint16_t>(first.l0 + p),
                  static_cast<uint16_t>(first.l1 + p), static_cast<uint16_t>(first.k + p)};

    // Right after partition 0's K, in its spare block: block 10 in the default layout.
    image.oBlock = static_cast<uint16_t>(first.k + 1);
    if (partitioned && spec.whole) image.oBlock = image.oTarget;
    if (!partitioned) image.oTarget = image.oBlock;
    PutItem(bytes, image.oBlock, 'O', 1, spec.seed);

    const uint16_t lastOfArea = static_cast<uint16_t>(2 + area - 1);
    // Header 0's area runs from block 2 to the last block of all partitions (19 in the default).
    // Header 1's area starts at its own partition, 2 + p = 11.
    PutHeader(bytes, 0, image, version, image.partitions == 2 ? 1 : kNone, first,
              partitioned ? 2 : 0, partitioned ? lastOfArea : 0, spec.seed);
    if (image.partitions == 2)
        PutHeader(bytes, 1, image, version, kNone, second, static_cast<uint16_t>(2 + p), lastOfArea,
                  spec.seed);

    // A partial image keeps blocks 0..oBlock, e.g. 11 blocks by default; a whole image keeps all
    // sfsBlocks.
    if (!spec.whole) bytes.resize(At(image.oBlock + 1u));
    image.bytes = std::move(bytes);
    return image;
}

SfsBoot CheckSfsBoot(const std::vector<uint8_t>& memory) {
    SfsBoot boot;
    // Block 0 is tried first, so block 1 is used only when block 0's header is invalid.
    for (uint32_t block : {0u, 1u}) {
        if (ValidHeader(memory, block)) {
            boot.partition = static_cast<int>(block);
            break;
        }
    }
    if (boot.partition < 0) {
        boot.reason = "no valid header in block 0 or 1";
        return boot;
    }
    const size_t h = At(static_cast<uint32_t>(boot.partition));
    // A trailing partial block is not counted, so every block below `blocks` can be read whole.
    const uint32_t blocks = static_cast<uint32_t>(memory.size() / kSfsBlockSize);
    auto magicOf = [&](uint32_t block) { return Get32(memory, At(block)); };

    // Each reference other than kNone must lie inside the memory and hold an item magic; bounds
    // are checked before the magic is read.
    for (size_t ref : {kJRef, kHRef, kL0Ref, kL1Ref}) {
        const uint16_t named = Get16(memory, h + ref);
        if (named == kNone) continue;
        if (named >= blocks || !IsItem(magicOf(named))) {
            boot.reason = "the header names block " + std::to_string(named) + ", which holds no item";
            return boot;
        }
    }

    uint32_t from = 2;
    uint32_t to = Get16(memory, h + kSfsSize);  // one past the last block searched
    if (Get32(memory, h + kVersion) >= kPartitionedVersion) {
        from = Get16(memory, h + kFirst);
        to = Get16(memory, h + kLast) + 1u;
        if (from > to) {
            boot.reason = "the header's partition area is empty";
            return boot;
        }
    }
    // Clamps a header's sfssize or area that runs past the memory's end, so the searches below
    // stay in range.
    to = std::min(to, blocks);
    uint32_t m = from;
    while (m < to && magicOf(m) != SfsMagic('M')) ++m;
    if (m >= to) {
        boot.reason = "no M item in the partition";
        return boot;
    }
    // Walks from M + 1 by each item's asize. Default trace: J at 3, H 4, L 5, L 6, F 7, F 8, K 9,
    // so the memory boots.
    for (uint32_t b = m + 1; b < to;) {
        const uint32_t magic = magicOf(b);
        const uint16_t asize = Get16(memory, At(b) + kAsize);
        // A second M, an O or an asize of 0 ends the walk; asize 0 would otherwise never advance
        // b.
        if (!IsItem(magic) || magic == SfsMagic('M') || magic == SfsMagic('O') || asize == 0) {
            boot.reason = "block " + std::to_string(b) + " breaks the partition's chain of items";
            return boot;
        }
        if (magic == SfsMagic('K')) {
            boot.boots = true;
            return boot;
        }
        b += asize;
    }
    boot.reason = "the partition's chain of items has no K";
    return boot;
}

}  // namespace kve::sim
