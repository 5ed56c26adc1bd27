// SFS images and upgrade plans, on image bytes built here block by block from the format's tables:
// the scan into the image's summary, images that break the format, and the plan for each pairing of
// image and memory formats.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devicelib/headset/CxCommand.h"
#include "devicelib/headset/SfsImage.h"
#include "support/BenchFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An image of empty blocks (all 0xFF) with headers and item starts put in place.
class Image {
public:
    // Each block is 4096 bytes of 0xFF, so only the bytes that the builders below write stand out
    // from an erased memory.
    explicit Image(size_t blocks) : bytes(blocks * 4096, 0xFF) {}

    // Header fields sit at fixed offsets within the block and are stored in host byte order by
    // memcpy. With the default asize of 1, a header passes the scan's "1 == hdr->asize" check; the
    // refusal cases pass 2.
    Image& Header(uint32_t block, uint32_t version, uint16_t sfssize, uint16_t nxthdr, uint16_t first,
                  uint16_t last, uint16_t asize = 1) {
        Put32(block, 0x00, 0x45534653);  // "SFSE"
        Put16(block, 0x04, asize);
        Put16(block, 0x06, sfssize);
        Put16(block, 0x08, nxthdr);
        Put32(block, 0x10, version);
        Put16(block, 0x2C, first);
        Put16(block, 0x2E, last);
        return *this;
    }
    // Builds the item's tag word from three letters, with the kind in the top byte. asize at
    // offset 4 is the item's length in blocks, which lets the scan step from one item to the next.
    Image& Item(uint32_t block, char kind, uint16_t asize) {
        Put32(block, 0, 'S' | ('F' << 8) | ('S' << 16) | (static_cast<uint32_t>(kind) << 24));
        Put16(block, 4, asize);
        return *this;
    }
    // The offset counts from the start of the block: block 2, offset 4 is byte 8196. The caller
    // keeps both inside the image's length.
    Image& Put16(uint32_t block, uint32_t offset, uint16_t value) {
        std::memcpy(&bytes[block * 4096 + offset], &value, 2);
        return *this;
    }
    Image& Put32(uint32_t block, uint32_t offset, uint32_t value) {
        std::memcpy(&bytes[block * 4096 + offset], &value, 4);
        return *this;
    }

    Bytes bytes;
};

// Partitioned, one partition: M at 2, F (2 blocks) at 3, K at 5, O at 6; the SFS has 16 blocks.
Image OnePartition() {
    // Partition area 2 to 11 is ten blocks, which is the partitionSize the scan reports. The image
    // is only 7 blocks against an SFS of 16, so the scan calls it partial.
    return Image(7).Header(0, 0x00030000, 16, 0xFFFF, 2, 11).Item(2, 'M', 1).Item(3, 'F', 2).Item(5, 'K', 1).Item(6, 'O', 1);
}

// Partitioned, two headers, the first partition only: M at 2, J (2 blocks) at 3, K at 5, O at 6.
Image TwoPartitions() {
    // The first header's nxthdr names block 1, where the second header is written. Area 2 to 21
    // holds 20 blocks, which the scan reports as two partitions of 10.
    return Image(7)
        .Header(0, 0x00030000, 24, 1, 2, 21)
        .Header(1, 0x00030000, 24, 0xFFFF, 2, 21)
        .Item(2, 'M', 1)
        .Item(3, 'J', 2)
        .Item(5, 'K', 1)
        .Item(6, 'O', 1);
}

// The old format: F (2 blocks) at 2, O at 4; the SFS has 8 blocks.
Image OldFormat() { return Image(5).Header(0, 0x00020000, 8, 0xFFFF, 0, 0).Item(2, 'F', 2).Item(4, 'O', 1); }

// A scan error is recorded as a test failure, but the zeroed or partly filled summary is still
// returned, so the caller's checks go on.
SfsFileInfo Scan(const Image& image) {
    SfsFileInfo info{};
    EXPECT_EQ(ReadImageInfo(image.bytes.data(), image.bytes.size(), &info), CX_OK);
    return info;
}

// Fields not set here stay zero through value-initialisation.
SfsFlashInfo Memory(uint32_t version, uint32_t partitions, int32_t active = 0) {
    SfsFlashInfo info{};
    info.version = version;
    info.nPartitions = partitions;
    info.active_partition = active;
    return info;
}

bool SameRange(const SfsBlockRange& range, uint16_t start, uint16_t count) {
    return range.start == start && range.count == count;
}

TEST(SfsImageScan, SummarisesEachFormat) {
    const SfsFileInfo one = Scan(OnePartition());
    EXPECT_EQ(one.base.flags, SFS_IMAGE_NEW_PARTIAL);
    EXPECT_EQ(one.base.n_partitions, 1);
    EXPECT_EQ(one.base.nPartitionsNew, 1);
    // 11 − 2 + 1 = 10 blocks per partition.
    EXPECT_EQ(one.base.partitionSize, 10);
    EXPECT_EQ(one.base.sfssize, 16);
    EXPECT_TRUE(SameRange(one.partition[0].m, 2, 1));
    EXPECT_TRUE(SameRange(one.partition[0].k, 5, 1));
    EXPECT_TRUE(SameRange(one.partition[0].o, 6, 1));
    // Counts F items, not blocks: the single F at block 3 spans two blocks.
    EXPECT_EQ(one.partition[0].fCount, 1u);

    // The second partition of a partial image is the first one partition size further on.
    const SfsFileInfo two = Scan(TwoPartitions());
    EXPECT_EQ(two.base.n_partitions, 2);
    EXPECT_EQ(two.base.partitionSize, 10);
    // Each partition-1 position is its partition-0 position plus 10. M goes 2→12, J 3→13, K 5→15.
    EXPECT_TRUE(SameRange(two.partition[1].m, 12, 1));
    EXPECT_TRUE(SameRange(two.partition[1].j, 13, 2));
    EXPECT_TRUE(SameRange(two.partition[1].k, 15, 1));
    // O is kept in partition 0's summary only, at block 6.
    EXPECT_TRUE(SameRange(two.partition[0].o, 6, 1));

    const SfsFileInfo old = Scan(OldFormat());
    EXPECT_EQ(old.base.flags, SFS_IMAGE_OLD_PARTIAL);
    EXPECT_EQ(old.base.nPartitionsNew, 0);
    // Without a partition area, the partition size equals the header's sfssize of 8.
    EXPECT_EQ(old.base.partitionSize, 8);
    EXPECT_EQ(old.partition[0].fCount, 1u);

    // An image as long as its SFS is whole; its F items after K count as storage.
    Image whole = OnePartition();
    // Growing the image to 16 blocks makes it as long as its SFS, which switches the flags to
    // whole.
    whole.bytes.resize(16 * 4096, 0xFF);
    whole.Item(7, 'F', 3);
    const SfsFileInfo wholeInfo = Scan(whole);
    EXPECT_EQ(wholeInfo.base.flags, SFS_IMAGE_WHOLE);
    EXPECT_TRUE(SameRange(wholeInfo.storage.range, 7, 3));
    EXPECT_EQ(wholeInfo.storage.blockCount, 1u);
}

TEST(SfsImageScan, RefusesImagesThatBreakTheFormat) {
    struct Case {
        const char* what;
        Image image;
        uint32_t error;
    };
    // Overwriting the magic word with 0xFFFFFFFF turns the header block back into an erased one.
    Image noHeader = OnePartition();
    noHeader.Put32(0, 0, 0xFFFFFFFF);
    Image secondOnly = TwoPartitions();
    secondOnly.Put32(0, 0, 0xFFFFFFFF);
    const Case cases[] = {
        {"header asize 2", OnePartition().Header(0, 0x00030000, 16, 0xFFFF, 2, 11, 2), CX_ERR_BAD_IMAGE},
        {"sfssize 3", OnePartition().Header(0, 0x00030000, 3, 0xFFFF, 2, 11), CX_ERR_BAD_IMAGE},
        {"sfssize 4097", OnePartition().Header(0, 0x00030000, 4097, 0xFFFF, 2, 11), CX_ERR_BAD_IMAGE},
        {"version below 1.1", OnePartition().Header(0, 0x00010000, 16, 0xFFFF, 2, 11), CX_ERR_BAD_IMAGE},
        {"nxthdr 7", OnePartition().Header(0, 0x00030000, 16, 7, 2, 11), CX_ERR_BAD_IMAGE},
        {"no header", noHeader, CX_ERR_BAD_IMAGE},
        {"second header only", secondOnly, CX_ERR_BAD_IMAGE},
        {"partition area ends before it starts", OnePartition().Header(0, 0x00030000, 16, 0xFFFF, 11, 2),
         CX_ERR_BAD_IMAGE},
        // Items that would hold the scan in place.
        {"J of size 0", OnePartition().Item(3, 'J', 0), CX_ERR_BAD_IMAGE},
        {"F of size 0", OnePartition().Item(3, 'F', 0), CX_ERR_BAD_IMAGE},
        {"G of size 0", OnePartition().Item(3, 'G', 0), CX_ERR_BAD_IMAGE},
        {"one block", Image(1).Header(0, 0x00030000, 16, 0xFFFF, 2, 11), CX_ERR_FILE_READ},
    };
    // Each case is scanned into a fresh summary, so no field carries over between cases.
    for (const Case& c : cases) {
        SfsFileInfo info{};
        EXPECT_EQ(ReadImageInfo(c.image.bytes.data(), c.image.bytes.size(), &info), c.error) << c.what;
    }
    const Bytes bytes = OnePartition().bytes;
    // The size is checked before the summary pointer is used: 4095 bytes is short of one block and
    // is refused even with a null pointer. A one-block image passes this check and fails later
    // with CX_ERR_FILE_READ instead.
    EXPECT_EQ(ReadImageInfo(bytes.data(), 4095, nullptr), CX_ERR_BAD_SIZE);
    EXPECT_EQ(ReadImageInfo(bytes.data(), 0, nullptr), CX_ERR_BAD_SIZE);
}

TEST(SfsImageScan, ReportsTheBrokenConditionAndSkipsStrayItems) {
    {
        kvetest::CapturedOutput output;
        // 7 × 4096 is the full length of the one-partition image.
        EXPECT_EQ(ReadImageInfo(OnePartition().Header(0, 0x00030000, 16, 0xFFFF, 2, 11, 2).bytes.data(), 7 * 4096,
                                nullptr),
                  CX_ERR_BAD_IMAGE);
        EXPECT_NE(output.Take().find("1 == hdr->asize"), std::string::npos);
    }
    // A stray header or an unexpected kind is reported and stepped over; the scan goes on.
    kvetest::CapturedOutput output;
    // The stray E item at block 3 with asize 2 is skipped as 3 + 2 = 5, so the scan still lands on
    // K at block 5.
    const SfsFileInfo info = Scan(OnePartition().Item(3, 'E', 2));
    EXPECT_TRUE(SameRange(info.partition[0].k, 5, 1));
    EXPECT_NE(output.Take().find("(('E')<<(3*8)))"), std::string::npos);
}

// actions and ranges hold the plan's expected lists in order. totalBlocks is the expected
// block-operation count.
struct PlanCase {
    const char* what;
    Image image;
    SfsFlashInfo memory;
    uint32_t flags;
    int32_t type;
    std::vector<uint32_t> actions;
    std::vector<SfsUpgradeRange> ranges;
    uint16_t totalBlocks;
};

// totalBlocks across these cases is the sum of the range counts, doubled when both W and V are
// asked. "one partition onto one" is 6 + 1 = 7; "one partition onto old memory" is (6 + 1) × 2 =
// 14; "two onto two, 1 running" is (1 + 4) × 2 = 10. With no flags, the plan is empty.
TEST(SfsUpgradePlan, FollowsTheImageAndMemoryFormats) {
    constexpr uint32_t W = SFS_UPGRADE_WRITE;
    constexpr uint32_t V = SFS_UPGRADE_VERIFY;
    const SfsFlashInfo oldMemory = Memory(0x00020000, 1);
    const SfsFlashInfo oneMemory = Memory(0x00030000, 1);
    const SfsFlashInfo twoMemory0 = Memory(0x00030000, 2, 0);
    const SfsFlashInfo twoMemory1 = Memory(0x00030000, 2, 1);
    // One partition: K0 = 5, O0 = 6, X = 10 × 1 + 2. Two partitions: M0 = 2, K0 = 5 (n = 4), M1 = 12,
    // O0 = 6, X = 10 × 2 + 2.
    const PlanCase cases[] = {
        {"old image", OldFormat(), oldMemory, W | V, 1, {0x400, 0x220, 0x120, 0x300}, {{0, 5, 0, 5, 0, 0}}, 10},
        {"old image, verify", OldFormat(), twoMemory0, V, 7, {0, 0, 0x120, 0}, {{0, 5, 0, 5, 0, 0}}, 5},
        {"one partition onto old memory", OnePartition(), oldMemory, W | V, 2, {0x400, 0x200, 0x100, 0x300},
         {{0, 6, 0, 6, 0, 0}, {6, 1, 12, 1, 0, 0}}, 14},
        {"one partition onto one", OnePartition(), oneMemory, W, 5, {0x400, 0x200, 0, 0x300},
         {{0, 6, 0, 6, 0, 0}, {6, 1, 12, 1, 0, 0}}, 7},
        {"two partitions onto old memory", TwoPartitions(), oldMemory, W, 3,
         {0x410, 0x210, 0, 0x310, 0x400, 0x200, 0, 0x300},
         {{1, 1, 0, 0, 1, 1}, {2, 4, 0, 0, 12, 4}, {0, 1, 0, 1, 0, 0}, {2, 4, 2, 4, 0, 0}, {6, 1, 22, 1, 0, 0}},
         11},
        {"two partitions onto one", TwoPartitions(), oneMemory, V, 6, {0, 0, 0x110, 0, 0, 0, 0x100, 0},
         {{1, 1, 0, 0, 1, 1}, {2, 4, 0, 0, 12, 4}, {0, 1, 0, 1, 0, 0}, {2, 4, 2, 4, 0, 0}, {6, 1, 22, 1, 0, 0}},
         11},
        {"two onto two, 0 running, write", TwoPartitions(), twoMemory0, W, 9, {0x410, 0x210, 0, 0x310, 0x400},
         {{1, 1, 0, 0, 1, 1}, {2, 4, 0, 0, 12, 4}}, 5},
        {"two onto two, 1 running, write and verify", TwoPartitions(), twoMemory1, W | V, 9,
         {0x400, 0x200, 0x100, 0x300, 0x410}, {{0, 1, 0, 1, 0, 0}, {2, 4, 2, 4, 0, 0}}, 10},
        {"two onto two, 0 running, verify", TwoPartitions(), twoMemory0, V, 9, {0, 0, 0x100, 0},
         {{0, 1, 0, 1, 0, 0}, {2, 4, 2, 4, 0, 0}}, 5},
        {"two onto two, 1 running, verify", TwoPartitions(), twoMemory1, V, 9, {0, 0, 0x110, 0},
         {{1, 1, 0, 0, 1, 1}, {2, 4, 0, 0, 12, 4}}, 5},
        {"two onto two, nothing asked", TwoPartitions(), twoMemory0, 0, 9, {}, {}, 0},
    };
    // ASSERT on the plan result stops the whole test at the first failing case, since the later
    // checks would read an unfilled plan.
    for (const PlanCase& c : cases) {
        const SfsFileInfo file = Scan(c.image);
        SfsUpgradeInfo plan{};
        ASSERT_EQ(GenerateUpgradeInfo(c.flags, &file, &c.memory, &plan), CX_OK) << c.what;
        EXPECT_EQ(plan.type, c.type) << c.what;
        EXPECT_EQ(std::vector<uint32_t>(plan.action, plan.action + plan.actionCount), c.actions) << c.what;
        // The counts must match before the loop indexes both range arrays with the same i.
        ASSERT_EQ(plan.rangeCount, c.ranges.size()) << c.what;
        for (size_t i = 0; i < c.ranges.size(); ++i)
            EXPECT_EQ(std::memcmp(&plan.range[i], &c.ranges[i], sizeof(SfsUpgradeRange)), 0) << c.what << " range " << i;
        EXPECT_EQ(plan.totalBlocks, c.totalBlocks) << c.what;
    }
}

TEST(SfsUpgradePlan, EndsWithAnErrorWhenItemsAreMissingOrNumbersWrap) {
    const SfsFlashInfo oldMemory = Memory(0x00020000, 1);
    const SfsFlashInfo twoMemory = Memory(0x00030000, 2, 0);
    struct Case {
        const char* what;
        Image image;
        SfsFlashInfo memory;
        uint32_t error;
    };
    // Each "without" case erases the magic word of the named item's block, so the scan no longer
    // finds that item.
    const Case cases[] = {
        {"one partition without O", OnePartition().Put32(6, 0, 0xFFFFFFFF), oldMemory, CX_ERR_BAD_IMAGE},
        {"one partition without K", OnePartition().Put32(5, 0, 0xFFFFFFFF), oldMemory, CX_ERR_BAD_IMAGE},
        {"old image without O", OldFormat().Put32(4, 0, 0xFFFFFFFF), oldMemory, CX_ERR_BAD_IMAGE},
        {"two partitions without M", TwoPartitions().Put32(2, 0, 0xFFFFFFFF), twoMemory, CX_ERR_BAD_IMAGE},
        {"two partitions without K", TwoPartitions().Put32(5, 0, 0xFFFFFFFF), twoMemory, CX_ERR_BAD_IMAGE},
        // A partition area of 0xFFFF blocks puts the O block's destination past 16 bits.
        {"destination past 16 bits", OnePartition().Header(0, 0x00030000, 16, 0xFFFF, 0, 0xFFFE), oldMemory,
         CX_ERR_BAD_IMAGE},
        {"memory with three partitions", TwoPartitions(), Memory(0x00030000, 3), CX_ERR_NO_UPGRADE_PATH},
    };
    for (const Case& c : cases) {
        const SfsFileInfo file = Scan(c.image);
        SfsUpgradeInfo plan{};
        // Both write and verify are asked, so a case fails whichever half of the plan hits the
        // missing item.
        EXPECT_EQ(GenerateUpgradeInfo(SFS_UPGRADE_WRITE | SFS_UPGRADE_VERIFY, &file, &c.memory, &plan), c.error)
            << c.what;
    }
}

}  // namespace
