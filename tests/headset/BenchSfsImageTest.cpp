// SFS images written for tests and the bench, read back against the image format's tables, and
// the check of whether a memory would boot.
#include <gtest/gtest.h>

#include <functional>

#include "support/SfsImageWriter.h"

namespace kvetest {
namespace {

using Format = SfsImageSpec::Format;

// Reads a little-endian 16-bit value at a byte offset, so bytes 0x34, 0x12 give 0x1234; U32 joins
// two such halves, the lower one first.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return U16(b, at) | (static_cast<uint32_t>(U16(b, at + 2)) << 16); }
// A block's magic is the little-endian word in the first four bytes of its 4096-byte block.
uint32_t MagicAt(const std::vector<uint8_t>& b, uint32_t block) { return U32(b, size_t{block} * 4096); }

// Writes a block's magic as MagicAt reads it; the cases use it to invalidate headers or to erase
// an item with 0xFFFFFFFF.
void SetMagic(std::vector<uint8_t>& b, uint32_t block, uint32_t magic) {
    for (int i = 0; i < 4; ++i) b[size_t{block} * 4096 + static_cast<size_t>(i)] = static_cast<uint8_t>(magic >> (8 * i));
}

// Checks six images, three formats each as a file and as a whole memory, and each with three F
// items of two blocks.
TEST(SfsImage, ImagesFollowTheFormatTables) {
    for (Format format : {Format::Old, Format::OnePartition, Format::TwoPartitions}) {
        for (bool whole : {false, true}) {
            SfsImageSpec spec;
            spec.format = format;
            spec.whole = whole;
            spec.fItems = 3;
            spec.fItemBlocks = 2;
            const SfsImage image = MakeSfsImage(spec);
            const std::vector<uint8_t>& b = image.bytes;
            const std::string what = std::to_string(static_cast<int>(format)) + (whole ? " whole" : "");
            const bool partitioned = format != Format::Old;
            // The two-partition format keeps a header in blocks 0 and 1; the other formats keep
            // one, in block 0.
            const uint16_t headers = format == Format::TwoPartitions ? 2 : 1;

            ASSERT_EQ(b.size() % 4096, 0u) << what;
            // A file image ends with its O block, while a whole image spans all sfsBlocks blocks.
            EXPECT_EQ(image.Blocks(), whole ? image.sfsBlocks : image.oBlock + 1u) << what;
            EXPECT_LT(image.oBlock + 1u, whole ? 4096u : image.sfsBlocks + 0u) << what;
            for (uint32_t h = 0; h < headers; ++h) {
                const size_t at = size_t{h} * 4096;
                EXPECT_EQ(U32(b, at), 0x45534653u) << what;
                EXPECT_EQ(U16(b, at + 4), 1) << what;
                EXPECT_EQ(U16(b, at + 6), image.sfsBlocks) << what;
                // In a two-header image, header 0 holds 1 at offset 8 and header 1 holds 0xFFFF; a
                // single header holds 0xFFFF.
                EXPECT_EQ(U16(b, at + 8), h == 0 && headers == 2 ? 1 : 0xFFFF) << what;
                EXPECT_EQ(U32(b, at + 0x10), partitioned ? 0x00030000u : 0x00020100u) << what;
                // The header names its partition's J, H and two L items.
                const uint32_t kinds[] = {'J', 'H', 'L', 'L'};
                const size_t refs[] = {0x0A, 0x0C, 0x18, 0x1A};
                for (int r = 0; r < 4; ++r) {
                    const uint16_t named = U16(b, at + refs[r]);
                    // A reference past the image's last block is allowed only in header 1 of a
                    // file image.
                    if (named < image.Blocks()) {
                        EXPECT_EQ(MagicAt(b, named), SfsMagic(static_cast<char>(kinds[r]))) << what;
                    } else {
                        EXPECT_TRUE(h == 1 && !whole) << what;  // partition 1 is not in the file
                    }
                }
            }
            if (headers == 1) {
                // With a single header, block 1 stays erased.
                EXPECT_EQ(MagicAt(b, 1), 0xFFFFFFFFu) << what;
            }
            if (partitioned) {
                // Offsets 0x2C and 0x2E give the first and last block of the partitions, which
                // start at block 2 and take headers × partitionBlocks blocks; with two headers and
                // partitionBlocks P the last is 2P + 1, and oTarget is the block after it.
                EXPECT_EQ(U16(b, 0x2C), 2) << what;
                EXPECT_EQ(U16(b, 0x2E), 2 + headers * image.partitionBlocks - 1) << what;
                EXPECT_EQ(image.oTarget, 2 + headers * image.partitionBlocks) << what;
            }
            EXPECT_EQ(MagicAt(b, image.mBlock), SfsMagic('M')) << what;
            // The M item's field at offset 4 counts the blocks from M through K inclusive.
            EXPECT_EQ(U16(b, size_t{image.mBlock} * 4096 + 4), image.kBlock - image.mBlock + 1) << what;
            EXPECT_EQ(MagicAt(b, image.kBlock), SfsMagic('K')) << what;
            EXPECT_EQ(MagicAt(b, image.oBlock), SfsMagic('O')) << what;
            if (whole) {
                const SfsBoot boot = CheckSfsBoot(b);
                EXPECT_TRUE(boot.boots) << what << ": " << boot.reason;
                EXPECT_EQ(boot.partition, 0) << what;
            }
            if (whole && headers == 2) {
                // Partition 1 holds partition 0's items, as an upgrade lays them there.
                const size_t from = size_t{image.mBlock} * 4096;
                const size_t length = size_t{image.kBlock - image.mBlock + 1u} * 4096;
                const size_t shift = size_t{image.partitionBlocks} * 4096;
                // Compares the M..K span of partition 0 with the same span moved partitionBlocks
                // blocks on.
                EXPECT_TRUE(std::equal(b.begin() + from, b.begin() + from + length, b.begin() + from + shift)) << what;
            }
        }
    }
    // Different seeds give different data in every block past the headers.
    SfsImageSpec one;
    // The default seed against seed 2; blocks 0 and 1 hold the headers and may match, so the
    // comparison starts at block 2.
    SfsImageSpec two;
    two.seed = 2;
    const SfsImage a = MakeSfsImage(one);
    const SfsImage b = MakeSfsImage(two);
    ASSERT_EQ(a.bytes.size(), b.bytes.size());
    for (uint32_t block = 2; block < a.Blocks(); ++block)
        EXPECT_FALSE(std::equal(a.bytes.begin() + block * 4096, a.bytes.begin() + (block + 1) * 4096,
                                b.bytes.begin() + block * 4096)) << block;
}

TEST(SfsImage, BootCheckStartsFromTheFirstValidHeaderAndFollowsItsItems) {
    SfsImageSpec spec;
    spec.whole = true;
    spec.format = Format::TwoPartitions;
    const SfsImage two = MakeSfsImage(spec);
    spec.format = Format::OnePartition;
    const SfsImage one = MakeSfsImage(spec);
    spec.format = Format::Old;
    const SfsImage old = MakeSfsImage(spec);
    // Adding p moves a block index from partition 0 to the same place in partition 1.
    const uint16_t p = two.partitionBlocks;

    struct Case {
        const char* what;
        const SfsImage* image;
        std::function<void(std::vector<uint8_t>&)> change;
        int partition;  // -2: a valid header that does not boot
    };
    // Writes a 16-bit field in little-endian order, the inverse of U16.
    auto put16 = [](std::vector<uint8_t>& b, size_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    // Each case changes a copy of an image and names the expected outcome: 0 or 1 is the header
    // the boot starts from, -1 means no valid header, -2 a valid header whose partition does not
    // boot.
    const Case cases[] = {
        {"old format", &old, nullptr, 0},
        {"one partition", &one, nullptr, 0},
        {"two partitions", &two, nullptr, 0},
        {"header 0 invalidated", &two, [](auto& b) { SetMagic(b, 0, SfsMagic('@')); }, 1},
        {"both invalidated", &two, [](auto& b) { SetMagic(b, 0, SfsMagic('@')); SetMagic(b, 1, SfsMagic('@')); }, -1},
        {"one partition invalidated", &one, [](auto& b) { SetMagic(b, 0, SfsMagic('@')); }, -1},
        {"header asize 2", &one, [&](auto& b) { put16(b, 4, 2); }, -1},
        {"sfssize 3", &one, [&](auto& b) { put16(b, 6, 3); }, -1},
        {"version below 0x00010100", &old, [&](auto& b) { put16(b, 0x10, 0x00FF); put16(b, 0x12, 0x0001); }, -1},
        {"erased item in the active partition", &two, [&](auto& b) { SetMagic(b, two.kBlock - 1, 0xFFFFFFFF); }, -2},
        {"active partition without its K", &one, [&](auto& b) { SetMagic(b, one.kBlock, SfsMagic('F')); }, -2},
        {"header names an empty block", &old, [&](auto& b) { SetMagic(b, U16(b, 0x0A), 0xFFFFFFFF); }, -2},
        {"erased item in the other partition", &two, [&](auto& b) { SetMagic(b, two.kBlock + p, 0xFFFFFFFF); }, 0},
        {"partition 1 broken, header 0 invalidated", &two,
         [&](auto& b) { SetMagic(b, 0, SfsMagic('@')); SetMagic(b, two.mBlock + p + 1, 0xFFFFFFFF); }, -2},
        {"blank memory", &two, [](auto& b) { std::fill(b.begin(), b.end(), 0xFF); }, -1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> memory = c.image->bytes;
        // Appends eight erased blocks, so the check runs on a memory longer than the image.
        memory.resize(memory.size() + 8 * 4096, 0xFF);
        if (c.change) c.change(memory);
        const SfsBoot boot = CheckSfsBoot(memory);
        EXPECT_EQ(boot.boots, c.partition >= 0) << c.what << ": " << boot.reason;
        // -2: a valid header whose partition does not boot; otherwise the header it starts from.
        EXPECT_EQ(boot.partition >= 0 && !boot.boots ? -2 : boot.partition, c.partition) << c.what;
        // The reason is empty exactly when the memory boots.
        EXPECT_EQ(boot.reason.empty(), boot.boots) << c.what;
    }
}

TEST(SfsImage, PartitionHoldsTellsWhichFirmwareAPartitionCarries) {
    SfsImageSpec spec;
    spec.seed = 2;
    const SfsImage file = MakeSfsImage(spec);
    spec.whole = true;
    // One erased block is added after a whole seed-2 image, whose partitions are both expected to
    // match the seed-2 file image.
    std::vector<uint8_t> memory = MakeSfsImage(spec).bytes;
    memory.resize(memory.size() + 4096, 0xFF);
    EXPECT_TRUE(PartitionHolds(memory, file, 0));
    EXPECT_TRUE(PartitionHolds(memory, file, 1));
    spec.seed = 1;
    spec.whole = false;
    // An image made from seed 1 differs in its data, so partition 0 does not hold it.
    EXPECT_FALSE(PartitionHolds(memory, MakeSfsImage(spec), 0));
    // One item block of partition 1 changed, or its header invalidated: partition 0 still holds it.
    memory[(size_t{file.kBlock} + file.partitionBlocks) * 4096 + 100] ^= 1;
    EXPECT_FALSE(PartitionHolds(memory, file, 1));
    EXPECT_TRUE(PartitionHolds(memory, file, 0));
    // With header 0 invalidated, partition 0 no longer counts as holding the image, and partition
    // 2 never exists.
    SetMagic(memory, 0, SfsMagic('@'));
    EXPECT_FALSE(PartitionHolds(memory, file, 0));
    EXPECT_FALSE(PartitionHolds(memory, file, 2));
}

TEST(SfsImage, PlanCasesPairEveryMemoryFormatWithEveryImageFormat) {
    const std::vector<SfsPlanCase> cases = AllPlanCases();
    // Ten cases: nine pairs of memory and image format, and one more for type 9.
    ASSERT_EQ(cases.size(), 10u);
    for (const SfsPlanCase& c : cases) {
        // Format index: 0 below version 0x00030000, else the number of headers.
        auto index = [](const std::vector<uint8_t>& b) {
            // Version below 0x00030000 gives 0; otherwise offset 8 holding 1 means two headers, so
            // 2, or else 1.
            if (U32(b, 0x10) < 0x00030000) return 0;
            return U16(b, 8) == 1 ? 2 : 1;
        };
        // type is memory index × 3 + image index + 1, so a two-header memory with an old image
        // gives 2 × 3 + 0 + 1 = 7, and the highest is 9.
        EXPECT_EQ(index(c.memory) * 3 + index(c.image.bytes) + 1, c.type) << c.name;
        const SfsBoot boot = CheckSfsBoot(c.memory);
        EXPECT_TRUE(boot.boots) << c.name;
        EXPECT_EQ(boot.partition, c.activePartition) << c.name;
        // Each plan's image is a file, shorter than the memory it is written into.
        EXPECT_LT(c.image.Blocks(), c.image.sfsBlocks) << c.name;
    }
    // The last case is the second type-9 case, with partition 1 active.
    EXPECT_EQ(cases.back().name, "type9-partition1");
}

}  // namespace
}  // namespace kvetest
