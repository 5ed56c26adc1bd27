#pragma once
// The one walk over chunk streams: where each chunk lies, what its type word becomes under each
// entry point, and what a walk does with a chunk that runs past the end of its stream. DeviceLib,
// Sequence and the fuzzers all walk through here.
#include <kvedevice/DeviceLib.h>

#include <cstddef>
#include <cstdint>

#include "LittleEndian.h"

namespace kve {

// What an entry point does to the read flag of each type word before the chunk is handled.
enum class ReadFlag {
    Keep,   // SendCommand: as the caller wrote it
    Clear,  // Write
    Set,    // Read
};

// The type word as the walk hands it to the handler under `rule`.
uint32_t ApplyReadFlag(uint32_t type, ReadFlag rule);

// A pause chunk is served by the walk itself; the whole type word decides, so a flagged one is not.
inline bool IsPause(uint32_t type) { return type == DLTID_SLEEP; }

// What a walk does with a chunk whose header or payload runs past the end of the stream. The two
// callers differ here on purpose:
//   - DeviceLib refuses: such a stream is malformed and nothing of it is sent;
//   - Sequence clamps: it only looks at the identifiers of its template, so a payload that runs
//     past the end is cut there and the walk ends after it; bytes too few for a header end it too.
enum class Overrun { Refuse, Clamp };

// Where one chunk lies in its stream.
struct ChunkSpan {
    uint64_t offset = 0;  // of the type word
    uint32_t type = 0;    // the type word as found in the stream
    uint32_t length = 0;  // the payload length (clamped: no more than what the stream holds)
    uint64_t next = 0;    // offset of the chunk after it: aligned to 4 (clamped: at most the size)
};

class ChunkWalk {
public:
    ChunkWalk(const unsigned char* stream, uint64_t size, Overrun policy);

    // The next chunk. False at the end of the stream and, when refusing, at a chunk that does not
    // fit (Malformed() then says so).
    bool Next(ChunkSpan& chunk);
    bool Malformed() const { return malformed; }
    // The payload of a chunk of this walk.
    const unsigned char* Payload(const ChunkSpan& chunk) const {
        return stream + chunk.offset + DEVICECHUNK_HEADER_SIZE;
    }

private:
    const unsigned char* stream;
    uint64_t size;
    Overrun policy;
    uint64_t position = 0;
    bool malformed = false;
};

// The in-buffer view of a chunk that handlers receive; `start` is its type word.
DeviceChunk ViewChunk(unsigned char* start);

}  // namespace kve
