#pragma once
// The serial flash memory behind the bench's headset chip: 4096-byte erase blocks that erase to
// 0xFF, programming that can only clear bits (the new byte is the old byte AND the programmed
// one), and a write protection that makes erases and programs fail while it is on. The memory has
// an identification word (manufacturer in bits 0-7, memory type in bits 8-15, capacity code in
// bits 16-23); the known identifications give the memory's size.
//
// The bytes are made when the memory is first used (a read, a write, its contents), so that a chip
// nobody talks to costs no memory: a bench scenario's headset holds 4 MiB.
//
// Not thread-safe on its own: the headset chip that owns it serialises every use (first use
// included).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kve::sim {

class SpiFlash {
public:
    static constexpr uint32_t kBlockSize = 4096;

    // The size of the memories the chip knows by identification; nothing for any other word.
    static std::optional<uint32_t> SizeOf(uint32_t identification);

    // What the memory holds from address 0 when it is first used; the rest is erased.
    using Initial = std::function<std::vector<uint8_t>()>;

    // A memory of `size` bytes (a whole number of blocks, rounded up), all erased but for what
    // `initial` (if any) returns, which is asked for when the memory is first used.
    SpiFlash(uint32_t identification, uint32_t size, Initial initial = {});

    uint32_t Identification() const { return identification; }
    uint32_t Size() const { return size; }
    uint32_t Blocks() const { return Size() / kBlockSize; }

    bool WriteProtected() const { return writeProtected; }
    void SetWriteProtected(bool on) { writeProtected = on; }

    // True when [address, address + length) lies inside the memory.
    bool Contains(uint32_t address, uint32_t length) const;

    // Device operations; false (and nothing changes) when the range leaves the memory or, for
    // erase and program, the memory is write-protected.
    bool Read(uint32_t address, uint8_t* out, uint32_t length) const;
    // Erases the block that holds `address` (the address need not be aligned).
    bool EraseBlockAt(uint32_t address);
    // Programs `length` bytes: each memory byte becomes itself AND the new byte. With
    // `stopAfter` below `length`, only that many bytes are programmed (a program cut short).
    bool Program(uint32_t address, const uint8_t* data, uint32_t length,
                 uint32_t stopAfter = UINT32_MAX);
    // An erase cut short: only the first `bytesDone` bytes of the block become 0xFF.
    bool EraseBlockPartly(uint32_t address, uint32_t bytesDone);

    // Direct access for tests and scenarios (no protection, no flash rules).
    const std::vector<uint8_t>& Contents() const { return Bytes(); }
    // Replaces the contents from address 0; the rest of the memory becomes erased.
    void Load(const std::vector<uint8_t>& contents);
    void Set(uint32_t address, const std::vector<uint8_t>& data);

    // Operations carried out so far (whatever their range).
    unsigned Erases() const { return erases; }
    unsigned Programs() const { return programs; }

private:
    // The memory's bytes, made on the first call.
    std::vector<uint8_t>& Bytes() const;

    uint32_t identification;
    uint32_t size;
    mutable Initial initial;
    mutable std::vector<uint8_t> bytes;  // empty until first used
    bool writeProtected = false;
    unsigned erases = 0;
    unsigned programs = 0;
};

}  // namespace kve::sim
