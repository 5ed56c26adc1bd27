#pragma once
// The firmware frame, as a family with firmware operations describes its part of it. The frame
// itself (FirmwareFrame.cpp) is the same for every family: one firmware operation at a time in the
// process, a nested one refused, the device looked up and its sequences stopped, the host's
// firmware callback told of the start, the progress and the outcome, the outcome mapped to the
// host's status by the family.
#include <cstdint>
#include <span>

namespace kve {

// A chunk identifier (without the read flag) that starts a firmware operation of its family.
struct FirmwareChunkId {
    uint32_t id;
    bool servedWhenRead;  // whether the chunk with the read flag starts one too
};

struct FirmwareEntry {
    // The chunks that start a firmware operation: the family's handler runs them in the frame, and
    // a sequence never sends them (the frame stops the device's sequences and waits for them).
    std::span<const FirmwareChunkId> chunks;
    // The host's status for a failed operation, from the protocol's non-zero status.
    unsigned (*failure)(unsigned protocolStatus) = nullptr;
};

}  // namespace kve
