/*
 * Simulates a serial flash whose bytes are made on first use by Bytes(), through which every
 * access passes. Bytes() fills the memory with 0xFF and copies in what the Initial callback
 * returns, once. Erase and program check protection and range before touching the bytes and count
 * each accepted call. Load and Set write directly with neither check.
 */
#include "SpiFlash.h"

#include <algorithm>
#include <utility>

namespace kve::sim {

namespace {

struct KnownMemory {
    uint32_t identification;
    uint32_t size;
};

// The memories the chip's firmware recognises.
constexpr KnownMemory kKnownMemories[] = {
    {0x00481F, 0x800000}, {0x00861F, 0x200000}, {0x00871F, 0x400000},
    {0x01441F, 0x80000},  {0x01471F, 0x400000}, {0x1320C2, 0x80000},
    {0x150201, 0x400000}, {0x1620C2, 0x400000}, {0x1720C2, 0x800000},
};

}  // namespace

std::optional<uint32_t> SpiFlash::SizeOf(uint32_t identification) {
    // Linear search of the table; the first matching identification gives the size.
    for (const KnownMemory& memory : kKnownMemories)
        if (memory.identification == identification) return memory.size;
    return std::nullopt;
}

SpiFlash::SpiFlash(uint32_t id, uint32_t bytesWanted, Initial initialContents)
    : identification(id),
      size(static_cast<uint32_t>((static_cast<uint64_t>(bytesWanted) + kBlockSize - 1) / kBlockSize *
                                 kBlockSize)),
      initial(std::move(initialContents)) {}

std::vector<uint8_t>& SpiFlash::Bytes() const {
    if (bytes.size() != size) {
        bytes.assign(size, 0xFF);
        if (initial) {
            const std::vector<uint8_t> contents = initial();
            // Cleared after the call so the callback runs at most once; contents longer than the
            // memory are cut at `size`.
            initial = nullptr;
            std::copy_n(contents.begin(), std::min<size_t>(contents.size(), size), bytes.begin());
        }
    }
    return bytes;
}

bool SpiFlash::Contains(uint32_t address, uint32_t length) const {
    // Summed in 64 bits so an address near UINT32_MAX plus a length cannot wrap back inside the
    // memory.
    return static_cast<uint64_t>(address) + length <= size;
}

bool SpiFlash::Read(uint32_t address, uint8_t* out, uint32_t length) const {
    if (!Contains(address, length)) return false;
    std::copy_n(Bytes().begin() + address, length, out);
    return true;
}

bool SpiFlash::EraseBlockAt(uint32_t address) { return EraseBlockPartly(address, kBlockSize); }

bool SpiFlash::EraseBlockPartly(uint32_t address, uint32_t bytesDone) {
    if (writeProtected || !Contains(address, 1)) return false;
    // Aligns down to the block start: address 5000 erases from 4096.
    const uint32_t start = address / kBlockSize * kBlockSize;
    std::fill_n(Bytes().begin() + start, std::min(bytesDone, kBlockSize), 0xFF);
    ++erases;
    return true;
}

bool SpiFlash::Program(uint32_t address, const uint8_t* data, uint32_t length, uint32_t stopAfter) {
    if (writeProtected || !Contains(address, length)) return false;
    // Only the first n bytes are ANDed, but the call still counts as one program, even when n is
    // 0.
    const uint32_t n = std::min(length, stopAfter);
    uint8_t* memory = Bytes().data() + address;
    for (uint32_t i = 0; i < n; ++i) memory[i] &= data[i];
    ++programs;
    return true;
}

void SpiFlash::Load(const std::vector<uint8_t>& contents) {
    // Dropped so a callback not yet asked for is never called and cannot overwrite the loaded
    // contents.
    initial = nullptr;
    bytes.assign(size, 0xFF);
    Set(0, contents);
}

void SpiFlash::Set(uint32_t address, const std::vector<uint8_t>& data) {
    if (address >= size) return;
    const size_t n = std::min<size_t>(data.size(), size - address);
    std::copy_n(data.begin(), n, Bytes().begin() + address);
}

}  // namespace kve::sim
