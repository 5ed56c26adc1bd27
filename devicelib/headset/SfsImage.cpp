#include "SfsImage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "CxCommand.h"
#include "CxConditions.h"

using kve::headset::Check;

namespace {

constexpr const char* kSigReadInfo = "uint32_t ReadImageFileInfo(const std::u16string&, SfsFileInfo*)";
constexpr const char* kSigGenerate =
    "uint32_t GenerateUpgradeInfo(uint32_t, const SfsFileInfo*, const SfsFlashInfo*, SfsUpgradeInfo*)";

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr) std::fclose(file);
    }
};

std::string NarrowPath(const std::u16string& path) {
    std::string narrow;
    narrow.reserve(path.size());
    for (char16_t unit : path) narrow.push_back(static_cast<char>(static_cast<unsigned char>(unit)));
    return narrow;
}

class FileBlockSource : public SfsBlockSource {
public:
    explicit FileBlockSource(std::FILE* opened) : file(opened) {}
    uint32_t ReadBlock(uint32_t block, uint8_t* buffer, uint32_t bufferSize) override {
        return ReadImageFileBlock(file, block, buffer, bufferSize);
    }

private:
    std::FILE* file;
};

class MemoryBlockSource : public SfsBlockSource {
public:
    MemoryBlockSource(const uint8_t* bytes, uint64_t byteCount) : image(bytes), size(byteCount) {}
    uint32_t ReadBlock(uint32_t block, uint8_t* buffer, uint32_t bufferSize) override {
        if (buffer == nullptr || block >= SFS_MAX_BLOCKS || bufferSize < SFS_BLOCK_SIZE) return CX_ERR_INVALID_ARG;
        const uint64_t offset = uint64_t{block} * SFS_BLOCK_SIZE;
        if (offset + SFS_BLOCK_SIZE > size) return CX_ERR_FILE_READ;
        std::memcpy(buffer, image + offset, SFS_BLOCK_SIZE);
        return CX_OK;
    }

private:
    const uint8_t* image;
    uint64_t size;
};

uint32_t LoadWord(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

uint16_t LoadHalf(const uint8_t* p) {
    uint16_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// An image is whole 4096-byte blocks, at least one and no more than an SFS can have.
uint32_t CheckImageSize(uint64_t size) {
    Check(size % SFS_BLOCK_SIZE == 0, kSigReadInfo, "0 == fileSize % 4096");
    if (size == 0 || size % SFS_BLOCK_SIZE != 0 || size / SFS_BLOCK_SIZE > SFS_MAX_BLOCKS) return CX_ERR_BAD_SIZE;
    return CX_OK;
}

bool FitsBlockNumber(uint32_t value) { return value <= 0xFFFF; }

// Steps an item's start block on by its size; an item of size 0 would hold the scan in place.
uint32_t Advance(uint32_t& block, uint16_t asize) {
    if (!Check(asize != 0, kSigReadInfo, "0 != block->asize")) return CX_ERR_BAD_IMAGE;
    block += asize;
    return CX_OK;
}

// The scan of an image of `blockCount` blocks into its summary.
uint32_t ScanImage(SfsBlockSource& source, uint32_t blockCount, SfsFileInfo& info) {
    info = SfsFileInfo{};
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[SFS_BLOCK_SIZE]);
    if (!block) return CX_ERR_NO_MEMORY;

    int headers = 0;
    for (uint32_t n = 0; n < 2; ++n) {
        const uint32_t error = source.ReadBlock(n, block.get(), SFS_BLOCK_SIZE);
        if (error != CX_OK) {
            Check(false, kSigReadInfo, "0 && &ReadImageFileBlock");
            return error;
        }
        SfsPartitionHeader header;
        std::memcpy(&header, block.get(), sizeof header);
        if (header.magic == SFS_MAGIC_HEADER) {
            const bool usable = Check(1 == header.asize, kSigReadInfo, "1 == hdr->asize") &&
                                Check(header.sfssize >= 4 && header.sfssize <= SFS_MAX_BLOCKS, kSigReadInfo,
                                      "((hdr->sfssize) >= (4) && (hdr->sfssize) <= (4096))") &&
                                Check(header.version >= SFS_VERSION_MIN, kSigReadInfo,
                                      "hdr->version >= 0x00010100");
            if (!usable) return CX_ERR_BAD_IMAGE;
            info.partition[n].header = header;
            ++headers;
        } else {
            Check(header.magic == SFS_EMPTY_WORD, kSigReadInfo, "(-1) == hdr->magic");
        }
    }

    SfsFileInfoBase& base = info.base;
    const SfsPartitionHeader& header0 = info.partition[0].header;
    base.n_partitions = headers;
    base.version = header0.version;
    base.sfssize = header0.sfssize;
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
    } else {
        // A partition area that ends before it starts has no size.
        if (!Check(header0.last >= header0.first, kSigReadInfo, "hdr->last >= hdr->first")) return CX_ERR_BAD_IMAGE;
        base.partitionSize = static_cast<uint16_t>((header0.last - header0.first + 1) / headers);
        base.nPartitionsNew = headers;
    }

    uint32_t b = 2;
    int p = 0;
    while (b < blockCount) {
        uint32_t error = source.ReadBlock(b, block.get(), SFS_BLOCK_SIZE);
        if (error != CX_OK) return error;
        const uint32_t magic = LoadWord(block.get());
        const uint16_t asize = LoadHalf(block.get() + 4);
        SfsPartitionInfo& part = info.partition[p];
        const SfsBlockRange item{static_cast<uint16_t>(b), asize};
        switch (magic) {
            case SfsMagic('J'): part.j = item; error = Advance(b, asize); break;
            case SfsMagic('H'): part.h = item; error = Advance(b, asize); break;
            case SfsMagic('L'):
                if (b == header0.lRef1A)
                    part.l1A = item;
                else if (b == header0.lRef18)
                    part.l18 = item;
                else
                    part.l = item;
                error = Advance(b, asize);
                break;
            case SfsMagic('M'):
                Check(p >= 0 && p <= 1, kSigReadInfo, "((cur_partition) >= (0) && (cur_partition) <= (1))");
                part.m = item;
                part.fCount = 0;
                b += 1;
                break;
            case SfsMagic('K'):
                part.k = item;
                if (base.flags & SFS_IMAGE_NEW_PARTIAL)
                    b += 1;
                else
                    error = Advance(b, asize);
                if (p == 0) p = 1;
                break;
            case SfsMagic('O'):
                part.o = SfsBlockRange{static_cast<uint16_t>(b), 1};
                if (p == 1) info.partition[0].o = part.o;
                b += 1;
                break;
            case SfsMagic('F'):
                if (base.version < SFS_VERSION_PARTITIONED) {
                    part.fCount += 1;
                } else {
                    const int r = (base.flags & SFS_IMAGE_WHOLE) ? base.n_partitions - 1 : 0;
                    if (info.partition[r].k.start == 0) {
                        part.fCount += 1;
                    } else {
                        info.storage.blockCount += 1;
                        if (info.storage.range.start == 0) info.storage.range.start = static_cast<uint16_t>(b);
                        if (!Check(FitsBlockNumber(uint32_t{info.storage.range.count} + asize), kSigReadInfo,
                                   "storage.size + asize <= 0xFFFF"))
                            return CX_ERR_BAD_IMAGE;
                        info.storage.range.count = static_cast<uint16_t>(info.storage.range.count + asize);
                    }
                }
                error = Advance(b, asize);
                break;
            case SfsMagic('E'):
                Check(false, kSigReadInfo,
                      "0 && block->magic && ((('S')<<(0*8))|(('F')<<(1*8))|(('S')<<(2*8))|(('E')<<(3*8)))");
                error = Advance(b, asize);
                break;
            case SfsMagic('G'):
            case SfsMagic('N'):
            case SfsMagic('@'):
            case SfsMagic('A'):
                Check(false, kSigReadInfo,
                      "0 && block->magic && ((('S')<<(0*8))|(('F')<<(1*8))|(('S')<<(2*8))|(('G')<<(3*8)))");
                error = Advance(b, asize);
                break;
            default:
                Check(magic == SFS_EMPTY_WORD, kSigReadInfo, "(-1) == block->magic");
                b += 1;
                break;
        }
        if (error != CX_OK) return error;
    }

    if (headers == 2 && !(base.flags & SFS_IMAGE_WHOLE)) {
        // The second partition of a partial image is laid out as the first, one partition further on.
        const SfsPartitionInfo& first = info.partition[0];
        SfsPartitionInfo& second = info.partition[1];
        SfsBlockRange SfsPartitionInfo::*const items[] = {
            &SfsPartitionInfo::l,   &SfsPartitionInfo::l18, &SfsPartitionInfo::l1A, &SfsPartitionInfo::j,
            &SfsPartitionInfo::h,   &SfsPartitionInfo::m,   &SfsPartitionInfo::k,
        };
        for (auto member : items) {
            const uint32_t start = uint32_t{(first.*member).start} + base.partitionSize;
            if (!Check(FitsBlockNumber(start), kSigReadInfo, "start + partition size <= 0xFFFF"))
                return CX_ERR_BAD_IMAGE;
            second.*member = SfsBlockRange{static_cast<uint16_t>(start), (first.*member).count};
        }
        second.fCount = first.fCount;
    }
    return CX_OK;
}

// The action group of a plan for target A or B.
void AddGroup(SfsUpgradeInfo& plan, bool write, bool verify, bool targetB) {
    const uint32_t target = targetB ? 0x10 : 0;
    const uint32_t group[4] = {write ? SFS_ACTION_INVALIDATE_0 + target : 0, write ? SFS_ACTION_WRITE_A + target : 0,
                               verify ? SFS_ACTION_VERIFY_A + target : 0, write ? SFS_ACTION_HEADER_0 + target : 0};
    for (uint32_t action : group) plan.action[plan.actionCount++] = action;
}

void AddRange(SfsUpgradeInfo& plan, uint32_t sourceStart, uint32_t count, uint32_t aStart, uint32_t aCount,
              uint32_t bStart, uint32_t bCount) {
    plan.range[plan.rangeCount++] =
        SfsUpgradeRange{static_cast<uint16_t>(sourceStart), static_cast<uint16_t>(count), static_cast<uint16_t>(aStart),
                        static_cast<uint16_t>(aCount),      static_cast<uint16_t>(bStart), static_cast<uint16_t>(bCount)};
}

}  // namespace

uint32_t ReadImageFileBlock(std::FILE* file, uint32_t block, uint8_t* buffer, uint32_t bufferSize) {
    if (file == nullptr || buffer == nullptr || block >= SFS_MAX_BLOCKS || bufferSize < SFS_BLOCK_SIZE)
        return CX_ERR_INVALID_ARG;
    if (std::fseek(file, static_cast<long>(block * SFS_BLOCK_SIZE), SEEK_SET) != 0) return CX_ERR_FILE_READ;
    if (std::fread(buffer, 1, SFS_BLOCK_SIZE, file) != SFS_BLOCK_SIZE) return CX_ERR_FILE_READ;
    return CX_OK;
}

std::FILE* OpenImageFile(const std::u16string& path) {
    const std::string narrow = NarrowPath(path);
    // A path that stops early at a NUL would name another file.
    if (narrow.empty() || narrow.find('\0') != std::string::npos) return nullptr;
    return std::fopen(narrow.c_str(), "rb");
}

uint64_t ImageFileSize(const std::u16string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(OpenImageFile(path));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return 0;
    const long size = std::ftell(file.get());
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

uint32_t ReadImageFileInfo(const std::u16string& path, SfsFileInfo* info) {
    const uint64_t size = ImageFileSize(path);
    uint32_t error = CheckImageSize(size);
    if (error != CX_OK) return error;
    std::FILE* file = OpenImageFile(path);
    if (file == nullptr) return CX_ERR_FILE_OPEN;
    FileBlockSource source(file);
    SfsFileInfo summary;
    error = ScanImage(source, static_cast<uint32_t>(size / SFS_BLOCK_SIZE), summary);
    if (std::fclose(file) != 0 && error == CX_OK) error = CX_ERR_FILE_CLOSE;
    if (error == CX_OK && info != nullptr) *info = summary;
    return error;
}

uint32_t ReadImageInfo(const uint8_t* image, uint64_t size, SfsFileInfo* info) {
    uint32_t error = CheckImageSize(size);
    if (error != CX_OK) return error;
    if (image == nullptr) return CX_ERR_INVALID_ARG;
    MemoryBlockSource source(image, size);
    SfsFileInfo summary;
    error = ScanImage(source, static_cast<uint32_t>(size / SFS_BLOCK_SIZE), summary);
    if (error == CX_OK && info != nullptr) *info = summary;
    return error;
}

uint32_t GenerateUpgradeInfo(uint32_t flags, const SfsFileInfo* fileInfo, const SfsFlashInfo* flashInfo,
                             SfsUpgradeInfo* upgradeInfo) {
    if (fileInfo == nullptr || flashInfo == nullptr || upgradeInfo == nullptr) return CX_ERR_INVALID_ARG;
    SfsUpgradeInfo plan{};
    const SfsFileInfoBase& file = fileInfo->base;
    const int64_t fileIndex = file.version < SFS_VERSION_PARTITIONED ? 0 : file.n_partitions;
    const int64_t flashIndex = flashInfo->version < SFS_VERSION_PARTITIONED ? 0 : flashInfo->nPartitions;
    const bool indexesValid =
        Check(fileIndex >= 0 && fileIndex <= 2, kSigGenerate, "((fileIndex) >= (0) && (fileIndex) <= (2))") &&
        Check(flashIndex >= 0 && flashIndex <= 2, kSigGenerate, "((flashIndex) >= (0) && (flashIndex) <= (2))");
    plan.type = indexesValid ? static_cast<int32_t>(flashIndex * 3 + fileIndex + 1) : 0;
    if (plan.type == 0) return CX_ERR_NO_UPGRADE_PATH;
    Check(plan.type > SFS_UPGRADE_TYPE_FIRST && plan.type < SFS_UPGRADE_TYPE_LAST, kSigGenerate,
          "((type) > (SFS_UPGRADE_TYPE_FIRST) && (type) < (SFS_UPGRADE_TYPE_LAST))");

    const bool write = (flags & SFS_UPGRADE_WRITE) != 0;
    const bool verify = (flags & SFS_UPGRADE_VERIFY) != 0;
    const SfsPartitionInfo& p0 = fileInfo->partition[0];
    const uint32_t m0 = p0.m.start;
    const uint32_t k0 = p0.k.start;
    const uint32_t o0 = p0.o.start;
    const uint32_t m1 = fileInfo->partition[1].m.start;
    const uint32_t n = k0 - m0 + 1;  // checked where a plan uses it
    const uint32_t storageSize = fileInfo->storage.range.count;
    Check(0 == storageSize, kSigGenerate, "0 == pFileInfo->storage.size");
    const uint64_t x = uint64_t{file.partitionSize} * static_cast<uint64_t>(std::max(file.n_partitions, 0)) + 2 +
                       storageSize;

    // The items a plan copies must be there, and every block number it computes must fit its 16 bits.
    const auto needs = [](bool holds, const char* text) { return Check(holds, kSigGenerate, text); };
    const auto needsO = [&] { return needs(o0 != 0 && FitsBlockNumber(o0 + 1), "0 != O block"); };
    const auto needsK = [&] { return needs(k0 != 0 && FitsBlockNumber(k0 + 1), "0 != K block"); };
    const auto needsX = [&] { return needs(x <= 0xFFFF, "X <= 0xFFFF"); };
    const auto needsPartitions = [&] {
        return needs(m0 != 0 && k0 >= m0 && m1 != 0 && FitsBlockNumber(m1 + n),
                     "M and K blocks of both partitions");
    };

    switch (plan.type) {
        case 1:
        case 4:
        case 7:
            if (!needsO()) return CX_ERR_BAD_IMAGE;
            for (uint32_t action : {write ? SFS_ACTION_INVALIDATE_0 : 0u, write ? SFS_ACTION_WRITE_A_OLD : 0u,
                                    verify ? SFS_ACTION_VERIFY_A_OLD : 0u, write ? SFS_ACTION_HEADER_0 : 0u})
                plan.action[plan.actionCount++] = action;
            AddRange(plan, 0, o0 + 1, 0, o0 + 1, 0, 0);
            break;
        case 2:
        case 5:
        case 8:
            if (!needsO() || !needsK() || !needsX()) return CX_ERR_BAD_IMAGE;
            AddGroup(plan, write, verify, false);
            AddRange(plan, 0, k0 + 1, 0, k0 + 1, 0, 0);
            AddRange(plan, o0, 1, static_cast<uint32_t>(x), 1, 0, 0);
            break;
        case 3:
        case 6:
            if (!needsO() || !needsPartitions() || !needsX()) return CX_ERR_BAD_IMAGE;
            AddGroup(plan, write, verify, true);
            AddGroup(plan, write, verify, false);
            AddRange(plan, 1, 1, 0, 0, 1, 1);
            AddRange(plan, m0, n, 0, 0, m1, n);
            AddRange(plan, 0, 1, 0, 1, 0, 0);
            AddRange(plan, m0, n, m0, n, 0, 0);
            AddRange(plan, o0, 1, static_cast<uint32_t>(x), 1, 0, 0);
            break;
        case 9: {
            if (!write && !verify) break;
            if (!needsPartitions()) return CX_ERR_BAD_IMAGE;
            const bool active0 = flashInfo->active_partition == 0;
            // A write goes to the partition that is not running; a verify alone looks at the running one.
            const bool toB = write ? active0 : !active0;
            AddGroup(plan, write, verify, toB);
            if (toB) {
                if (write) plan.action[plan.actionCount++] = SFS_ACTION_INVALIDATE_0;
                AddRange(plan, 1, 1, 0, 0, 1, 1);
                AddRange(plan, m0, n, 0, 0, m1, n);
            } else {
                if (write) plan.action[plan.actionCount++] = SFS_ACTION_INVALIDATE_1;
                AddRange(plan, 0, 1, 0, 1, 0, 0);
                AddRange(plan, m0, n, m0, n, 0, 0);
            }
            break;
        }
        default:
            Check(false, kSigGenerate, "0 && &GenerateUpgradeInfo && type");
            return CX_ERR_NO_UPGRADE_PATH;
    }

    uint32_t total = 0;
    for (uint32_t i = 0; i < plan.rangeCount; ++i) total += plan.range[i].sourceCount;
    if (write && verify) total *= 2;
    if (!Check(FitsBlockNumber(total), kSigGenerate, "total blocks <= 0xFFFF")) return CX_ERR_BAD_IMAGE;
    plan.totalBlocks = static_cast<uint16_t>(total);
    *upgradeInfo = plan;
    return CX_OK;
}
