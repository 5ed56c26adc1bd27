// The chip's serial memory: transfer buffer grants, reads, writes, erases, write protection, the
// memory's identification and the summary of its partition headers.
#include <algorithm>
#include <cstring>

#include "CxAudioHidDev20805.h"
#include "CxConditions.h"

using kve::headset::Check;

namespace {

// Signature under which Transfer's failed consistency checks are reported through Check.
constexpr const char* kSigTransfer =
    "uint32_t CxAudioHidDev20805::Transfer(Direction, uint32_t, uint32_t, uint8_t*, const uint8_t*, uint32_t)";

// Transfer buffer size requested when the caller names none or asks for zero bytes.
constexpr uint32_t kDefaultBuffer = 4096;
constexpr uint32_t kHeaderProbe = 64;  // bytes of a partition header the summary reads
// A push leaves payload word 0 at zero and carries data from word 1, so at most 12 of the 13
// payload words hold data.
constexpr uint32_t kWordsPerPush = 12;
// Bytes requested per pull: 52 bytes, or 13 words, is the full payload of one response.
constexpr uint32_t kBytesPerPull = 52;

struct MemoryIdentity {
    uint32_t id;
    uint32_t size;
};
// Identification values matched against the low 24 bits of the memory-ID response, each mapped to
// that memory's size in bytes.
constexpr MemoryIdentity kMemories[] = {
    {0x00481F, 0x800000}, {0x00861F, 0x200000}, {0x00871F, 0x400000},
    {0x01441F, 0x80000},  {0x01471F, 0x400000}, {0x1320C2, 0x80000},
    {0x150201, 0x400000}, {0x1620C2, 0x400000}, {0x1720C2, 0x800000},
};

// Evaluated at compile time as the maximum size in the table; LargestMemorySize returns it.
constexpr uint32_t LargestMemory() {
    uint32_t largest = 0;
    for (const MemoryIdentity& memory : kMemories) largest = std::max(largest, memory.size);
    return largest;
}

// Block numbers whose address does not fit 32 bits name no memory.
bool BlockAddress(uint32_t block, uint32_t& address) {
    // With 4096-byte blocks, 2^20 blocks span exactly 2^32 bytes: block 0xFFFFF maps to
    // 0xFFFFF000, and block 0x100000 is rejected because its address would wrap.
    if (block >= (uint32_t{1} << 20)) return false;
    address = block * SFS_BLOCK_SIZE;
    return true;
}

}  // namespace

uint32_t CxAudioHidDev20805::LargestMemorySize() {
    return LargestMemory();
}

uint32_t CxAudioHidDev20805::OpenBuffer(uint32_t* size, uint32_t step) {
    // A null or zero *size asks for 4096 bytes; with step 0 each refusal halves the first request,
    // so 4096 is retried only at 2048 and then at 0, where the loop stops ungranted.
    uint32_t wanted = (size != nullptr && *size != 0) ? *size : kDefaultBuffer;
    const uint32_t shrink = step != 0 ? std::min(step, wanted) : wanted / 2;
    bool granted = false;
    // Without command 12 support the loop never runs, so the result is CX_ERR_DEVICE and not
    // CX_ERR_NOT_SUPPORTED.
    while (probeFlag12 && wanted > 0) {
        int32_t deviceError = 0;
        const uint32_t result = Command(CX_CMD_BUFFER, {1, wanted, wanted, 0}, nullptr, &deviceError);
        if (result == CX_OK) {
            granted = true;
            break;
        }
        // Only a refusal by size is worth a smaller request; a search that cannot shrink ends.
        if (result != CX_ERR_DEVICE || deviceError != CX_DEVICE_ERROR_BUFFER_REFUSED || shrink == 0) break;
        // The subtraction is clamped and cannot wrap: with wanted 6 and step 8, shrink is 6, so
        // the next pass sees 0 and ends.
        wanted -= std::min(wanted, shrink);
    }
    // A failed request also clears any earlier grant, so EnsureBuffer will ask again.
    bufferOpen = granted;
    bufferSize = granted ? wanted : 0;
    if (size != nullptr) *size = bufferSize;
    return granted ? CX_OK : CX_ERR_DEVICE;
}

uint32_t CxAudioHidDev20805::CloseBuffer() {
    if (!probeFlag12) return CX_ERR_NOT_SUPPORTED;
    // A request for size 0 releases the buffer; the recorded state is cleared only if the chip
    // accepts.
    const uint32_t result = Command(CX_CMD_BUFFER, {1, 0, 0, 0});
    if (result == CX_OK) {
        bufferOpen = false;
        bufferSize = 0;
    }
    return result;
}

uint32_t CxAudioHidDev20805::EnsureBuffer() {
    // An open buffer is reused; otherwise the default 4096-byte request is made, halving after
    // each refusal.
    if (bufferOpen && bufferSize != 0) return CX_OK;
    return OpenBuffer(nullptr, 0);
}

uint32_t CxAudioHidDev20805::Transfer(Direction direction, uint32_t address, uint32_t count, uint8_t* into,
                                      const uint8_t* from, uint32_t size) {
    if (!probeFlag12) return CX_ERR_NOT_SUPPORTED;
    if ((direction == Direction::Read && into == nullptr) || (direction == Direction::Write && from == nullptr))
        return CX_ERR_INVALID_ARG;
    // Nothing moves without a granted buffer.
    uint32_t result = EnsureBuffer();
    if (result != CX_OK) return result;

    // The byte count is clamped to the caller's buffer, so count never overruns into or from.
    uint32_t length = std::min(count, size);
    uint32_t offset = 0;  // into the caller's bytes
    while (result == CX_OK && length > 0) {
        // Each pass moves at most one buffer's worth. A read has the chip copy memory into its
        // buffer before the pulls; a write pushes first and then copies the buffer into memory.
        const uint32_t chunk = std::min(length, bufferSize);
        const uint32_t chunkAddress = address + offset;
        if (direction == Direction::Read)
            result = Command(CX_CMD_BUFFER_COPY + CX_DIRECTION_READ, {chunkAddress, chunk});
        uint32_t words = chunk / 4;  // 1 to 3 trailing bytes are not moved
        uint32_t word = offset / 4;
        while (result == CX_OK && words > 0) {
            CxCommand command{};
            command.app_module_id = CX_MODULE_CTRL;
            if (direction == Direction::Read) {
                command.command_id = CX_CMD_BUFFER_DATA + CX_DIRECTION_READ;
                command.num_32b_words = CX_PAYLOAD_WORDS;
                // Payload word 1 tells the chip how many bytes to return in this answer.
                command.payload[1] = kBytesPerPull;
                CxCommand response;
                result = SendCommand(&command, &response, nullptr);
                if (result != CX_OK) break;
                const uint32_t declared = response.num_32b_words;  // not negative: no device error
                if (!Check(declared <= CX_PAYLOAD_WORDS, kSigTransfer, "response.num_32b_words <= cmd.num_32b_words") ||
                    !Check(declared != 0 || words == 0, kSigTransfer, "0 == nRemainingDwords")) {
                    result = CX_ERR_DEVICE;
                    break;
                }
                // The last answer may carry more words than the caller still has room for.
                const uint32_t take = std::min(declared, words);
                std::memcpy(into + uint64_t{word} * 4, response.payload, take * 4);
                words -= take;
                word += take;
            } else {
                // Example: a 64-byte chunk is 16 words, sent as pushes of 12 and 4 data words,
                // declared as 13 and 5 because of the empty word 0.
                const uint32_t n = std::min(words, kWordsPerPush);
                command.command_id = CX_CMD_BUFFER_DATA;
                command.num_32b_words = n + 1;
                std::memcpy(command.payload + 1, from + uint64_t{word} * 4, n * 4);
                result = SendCommand(&command, nullptr, nullptr);
                words -= n;
                word += n;
            }
        }
        if (direction == Direction::Write) {
            // The chip stores what it holds even after a failed push; the first error stands.
            const uint32_t stored = Command(CX_CMD_BUFFER_COPY, {chunkAddress, chunk});
            if (result == CX_OK) result = stored;
        }
        // The offset advances by the whole chunk, so the next chunk's address stays aligned to the
        // caller's data.
        length -= chunk;
        offset += chunk;
    }
    return result;
}

// The progress pointer is accepted but not used.
uint32_t CxAudioHidDev20805::ReadMemory(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t size, void*) {
    return Transfer(Direction::Read, address, count, buffer, nullptr, size);
}

uint32_t CxAudioHidDev20805::WriteMemory(uint32_t address, uint32_t count, const uint8_t* data, uint32_t size,
                                         void*) {
    return Transfer(Direction::Write, address, count, nullptr, data, size);
}

uint32_t CxAudioHidDev20805::ReadBlock(uint32_t block, uint8_t* buffer, uint32_t size, void* progress) {
    uint32_t address = 0;
    // The block number is masked to 24 bits before the range check, so 0x1000001 reads block 1.
    if (!BlockAddress(block & 0xFFFFFF, address)) return CX_ERR_INVALID_ARG;
    return ReadMemory(address, SFS_BLOCK_SIZE, buffer, size, progress);
}

uint32_t CxAudioHidDev20805::WriteBlock(uint32_t block, const uint8_t* data, uint32_t size, void* progress) {
    // Erasing comes first; a failed erase leaves the block unwritten. EraseBlock has already
    // range-checked the number, so the address below needs no second check.
    uint32_t result = EraseBlock(block);
    if (result != CX_OK) return result;
    uint32_t address = 0;
    BlockAddress(block, address);
    return WriteMemory(address, std::min(SFS_BLOCK_SIZE, size), data, size, progress);
}

uint32_t CxAudioHidDev20805::EraseBlock(uint32_t block) {
    if (!probeFlag12) return CX_ERR_NOT_SUPPORTED;
    uint32_t address = 0;
    if (!BlockAddress(block, address)) return CX_ERR_INVALID_ARG;
    // The chip takes the block's byte address, not its number.
    return Command(CX_CMD_ERASE_BLOCK, {address});
}

uint32_t CxAudioHidDev20805::SetWriteProtect(uint32_t state) {
    if (!probeFlag12) return CX_ERR_NOT_SUPPORTED;
    // The command is sent only once a transfer buffer has been granted.
    const uint32_t result = EnsureBuffer();
    if (result != CX_OK) return result;
    return Command(CX_CMD_WRITE_PROTECT, {state});
}

uint32_t CxAudioHidDev20805::GetMemorySize() {
    if (!probeFlag12 || EnsureBuffer() != CX_OK) return kUnknownSize;
    CxCommand response;
    if (Command(CX_CMD_MEMORY_ID + CX_DIRECTION_READ, {0}, &response) != CX_OK) return kUnknownSize;
    // Only the low 24 bits take part in the table lookup; an unknown identification gives
    // kUnknownSize.
    const uint32_t id = response.payload[0] & 0xFFFFFF;  // manufacturer, type, capacity
    for (const MemoryIdentity& memory : kMemories)
        if (memory.id == id) return memory.size;
    return kUnknownSize;
}

void CxAudioHidDev20805::FindMemorySize() {
    uint32_t wanted = kHeaderProbe;
    // Asks for a 64-byte buffer, shrinking by 4 bytes after each refusal, which is enough for one
    // header read at a time.
    if (OpenBuffer(&wanted, 4) == CX_OK) {
        uint32_t size = GetMemorySize();
        // When the identification is unknown, the first header with the SFS magic, in block 0 and
        // then block 1, gives the size as its sfssize blocks times the block size.
        for (uint32_t block = 0; size == kUnknownSize && block < 2; ++block) {
            SfsPartitionHeader header;
            if (ReadMemory(block * SFS_BLOCK_SIZE, sizeof header, reinterpret_cast<uint8_t*>(&header), sizeof header,
                           nullptr) != CX_OK)
                break;
            if (header.magic == SFS_MAGIC_HEADER) {
                size = uint32_t{header.sfssize} * SFS_BLOCK_SIZE;
                break;
            }
        }
        // memorySize changes only when a buffer was granted, and it may still be kUnknownSize if
        // the reads fail or find no magic.
        memorySize = size;
    }
    // Closing runs on every path, including after a failed open.
    CloseBuffer();
}

// The public query may write the magic word when neither header carries it.
uint32_t CxAudioHidDev20805::GetFlashInfo(SfsFlashInfo* info) { return ReadFlashInfo(info, true); }

uint32_t CxAudioHidDev20805::ReadFlashInfo(SfsFlashInfo* info, bool mayWrite) {
    if (!probeFlag12) return CX_ERR_NOT_SUPPORTED;
    uint32_t wanted = kHeaderProbe;
    uint32_t result = OpenBuffer(&wanted, 4);
    SfsPartitionHeader headers[2] = {};
    // Both headers are read before either is examined; the first failed read stops the loop and
    // becomes the result.
    for (uint32_t block = 0; result == CX_OK && block < 2; ++block)
        result = ReadMemory(block * SFS_BLOCK_SIZE, sizeof headers[block], reinterpret_cast<uint8_t*>(&headers[block]),
                            sizeof headers[block], nullptr);
    int32_t active = 0;
    if (result == CX_OK) {
        if (headers[0].magic == SFS_MAGIC_HEADER) {
            active = 0;
        } else if (headers[1].magic == SFS_MAGIC_HEADER) {
            active = 1;
        } else if (mayWrite) {
            const uint32_t magic = SFS_MAGIC_HEADER;
            result = WriteMemory(0, sizeof magic, reinterpret_cast<const uint8_t*>(&magic), sizeof magic, nullptr);
        }
    }
    // The close result is ignored; the buffer is released even when opening failed.
    CloseBuffer();
    // A null info pointer still lets the headers be read, and the magic be written, but only the
    // status is returned.
    if (result != CX_OK || info == nullptr) return result;

    const SfsPartitionHeader& header = headers[active];
    SfsFlashInfo summary{};
    summary.version = header.version;
    // Block 0 tells whether a second header follows. A memory that runs from the header in block 1
    // has two partitions whatever block 0 holds: a cut right after block 0 was erased leaves it
    // blank, and taking the memory for one partition then would overwrite the running header.
    summary.nPartitions = headers[0].nxthdr == 1 || active == 1 ? 2 : 1;
    summary.sfssize = header.sfssize;
    summary.active_partition = active;
    if (header.version < SFS_VERSION_PARTITIONED) {
        // Unpartitioned versions treat the whole sfssize as one partition starting at block 2.
        summary.partitionSize = header.sfssize;
        summary.nPartitionsNew = 0;
        summary.firstBlock = 2;
    } else {
        summary.partitionSize = static_cast<uint16_t>(header.last - header.first + 1);
        // Example: first 2 and last 1001 give 1000 blocks; when block 0 is active and announces a
        // second header, each partition gets 500.
        if (active == 0) summary.partitionSize = static_cast<uint16_t>(summary.partitionSize / summary.nPartitions);
        summary.nPartitionsNew = summary.nPartitions;
        summary.firstBlock = header.first;
    }
    summary.firstBlockHigh = 0xFFFF;
    summary.nextFreeBlock = summary.firstBlock;
    // nextFreeBlock becomes one past the highest reference that exceeds the running value, and
    // SFS_NO_BLOCK is skipped: with firstBlock 2 and references 40 and 10, it ends at 41.
    for (uint16_t reference : {header.ref0A, header.ref0C, header.lRef1A, header.lRef18})
        if (reference != SFS_NO_BLOCK && reference > summary.nextFreeBlock)
            summary.nextFreeBlock = static_cast<uint16_t>(reference + 1);
    summary.nextFreeBlockHigh = 0xFFFF;
    *info = summary;
    return CX_OK;
}
