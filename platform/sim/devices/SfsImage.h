#pragma once
// SFS images as the bench knows them: a writer of images (the default headset's firmware, tests,
// benchmarks, demos) and the check of whether a memory holding an SFS would boot.
//
// An SFS is a sequence of 4096-byte blocks. Blocks 0 and 1 hold the partition headers; every block
// that starts an item begins with a magic word ('S','F','S' and a kind letter, little-endian) and
// the item's size in blocks (u16 at offset 4). A block whose first word is 0xFFFFFFFF is empty.
//
// Layout the writer produces (P = blocks per partition, partitions start at block 2):
//   block 0       header of partition 0 ('E'); nxthdr 1 when a second header follows, else 0xFFFF
//   block 1       header of partition 1 (two-partition images), else empty
//   2 + p*P ...   partition p: M (its size spans the whole range M..K), J, H, L, L, F items, K
//   then          the O block: right after partition 0's K in an image that is not the whole SFS
//                 (and always in the old format); at block P * partitions + 2 in a whole
//                 partitioned image
// Header fields: sfssize (0x06), nxthdr (0x08), J (0x0A) and H (0x0C) of the partition, version
// (0x10), the two L items (0x18, 0x1A), and in the partitioned format (version 0x00030000 and up)
// the partition area (first 0x2C, last 0x2E): header 0 spans every partition, header 1 its own.
// A whole image repeats partition 0's items in partition 1, so it equals what an upgrade lays
// into the memory.
#include <cstdint>
#include <string>
#include <vector>

namespace kve::sim {

constexpr uint32_t kSfsBlockSize = 4096;

// The magic word of a block kind ('E', '@', 'A', 'F', 'G', 'H', 'J', 'K', 'L', 'M', 'N', 'O').
constexpr uint32_t SfsMagic(char kind) {
    return 0x00534653u | (static_cast<uint32_t>(static_cast<uint8_t>(kind)) << 24);
}
static_assert(SfsMagic('E') == 0x45534653u && SfsMagic('@') == 0x40534653u);

struct SfsImageSpec {
    enum class Format {
        Old,            // version below 0x00030000, one header
        OnePartition,   // partitioned format, one header
        TwoPartitions,  // partitioned format, two headers
    };
    Format format = Format::TwoPartitions;
    uint32_t version = 0;          // 0: 0x00020100 in the old format, else 0x00030000
    uint16_t partitionBlocks = 0;  // P; 0 or too small: the least that holds the items (+1 spare)
    uint16_t fItems = 2;           // F items in each partition
    uint16_t fItemBlocks = 1;      // blocks of each F item
    bool whole = false;            // the file is the whole SFS (sfssize blocks)
    uint8_t seed = 1;              // varies every data byte; two seeds give different firmware
};

struct SfsImage {
    std::vector<uint8_t> bytes;
    uint16_t sfsBlocks = 0;        // sfssize of the headers
    uint16_t partitionBlocks = 0;  // P
    uint16_t partitions = 1;       // headers in the image
    uint16_t mBlock = 0;           // partition 0's M (first block of its range)
    uint16_t kBlock = 0;           // partition 0's K (last block of its range)
    uint16_t oBlock = 0;           // the O block in the file
    uint16_t oTarget = 0;          // where an upgrade puts the O block in the memory
    uint32_t Blocks() const { return static_cast<uint32_t>(bytes.size() / kSfsBlockSize); }
};

SfsImage MakeSfsImage(const SfsImageSpec& spec);

// Whether a memory would boot: the first of blocks 0 and 1 that holds a valid header ('E', asize 1,
// sfssize 4..4096, version at least 0x00010100) is the one the chip starts from; it boots when
// every block its header names holds an item, and its partition holds an intact chain of items
// from its M to its K (each item found where the previous one's size says, none of them empty).
// The partition is searched in the header's area (first..last) in the partitioned format, in
// blocks 2..sfssize-1 in the old one.
struct SfsBoot {
    bool boots = false;
    int partition = -1;  // header block the chip starts from (0 or 1); -1 when no header is valid
    std::string reason;  // why it would not boot
};
SfsBoot CheckSfsBoot(const std::vector<uint8_t>& memory);

}  // namespace kve::sim
