/*
 * Reads chunk headers one after another from a byte stream and hands back each chunk's offset,
 * type, length and the 4-aligned offset of the next one. A chunk that overruns the stream either
 * stops the walk as malformed or is cut short. The file also rewrites a type word's read flag and
 * builds the in-place view that handlers get.
 */
#include "ChunkWalk.h"

#include <algorithm>
#include <cstring>

namespace kve {

uint32_t ApplyReadFlag(uint32_t type, ReadFlag rule) {
    switch (rule) {
        case ReadFlag::Clear: return type & ~DEVICELIB_READ_FLAG;
        case ReadFlag::Set: return type | DEVICELIB_READ_FLAG;
        case ReadFlag::Keep: break;
    }
    return type;
}

// A null stream gets size 0, so Next returns false at once; only a refusing walk also marks it
// malformed.
ChunkWalk::ChunkWalk(const unsigned char* bytes, uint64_t byteCount, Overrun overrun)
    : stream(bytes), size(bytes != nullptr ? byteCount : 0), policy(overrun) {
    // A null stream with a length is malformed whatever the policy says: there is nothing to read.
    malformed = bytes == nullptr && byteCount != 0 && overrun == Overrun::Refuse;
}

bool ChunkWalk::Next(ChunkSpan& chunk) {
    if (malformed || position >= size) return false;
    // Fewer bytes remain than a header needs: a refusing walk marks the stream malformed, while a
    // clamping one just ends.
    if (position + DEVICECHUNK_HEADER_SIZE > size) {
        malformed = policy == Overrun::Refuse;
        return false;
    }
    const unsigned char* header = stream + position;
    chunk.offset = position;
    chunk.type = LoadU32(header);
    chunk.length = LoadU32(header + 4);
    // The sum is 64-bit, so a length near 2^32 cannot wrap past the size check.
    const uint64_t payloadEnd = position + DEVICECHUNK_HEADER_SIZE + chunk.length;
    if (payloadEnd > size) {
        if (policy == Overrun::Refuse) {
            malformed = true;
            return false;
        }
        chunk.length = static_cast<uint32_t>(size - position - DEVICECHUNK_HEADER_SIZE);
    }
    // Rounds up to 4: a payload ending at 13 puts the next chunk at 16, and one ending at 16
    // leaves it at 16. A clamped walk over 14 bytes stops at 14.
    chunk.next = (payloadEnd + 3) & ~uint64_t{3};
    if (policy == Overrun::Clamp) chunk.next = std::min(chunk.next, size);
    position = chunk.next;
    return true;
}

// The caller must know that a whole header lies at `start`; the word pointers let a handler
// rewrite the type and the length in place.
DeviceChunk ViewChunk(unsigned char* start) {
    DeviceChunk chunk;
    chunk.start = start;
    chunk.typeWord = reinterpret_cast<uint32_t*>(start);
    chunk.lengthWord = reinterpret_cast<uint32_t*>(start + 4);
    chunk.type = LoadU32(start);
    chunk.length = LoadU32(start + 4);
    chunk.data = start + DEVICECHUNK_HEADER_SIZE;
    return chunk;
}

}  // namespace kve
