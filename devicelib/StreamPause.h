#pragma once
// Pause chunks of a chunk stream. A pause sleeps on the platform clock, unless the thread walking the
// stream has put a pause of its own in place: the sequencer's step thread does, so that stopping a
// sequence cuts the pauses of its write short and ends that write.
#include <cstdint>

namespace kve {

class StreamPause {
public:
    virtual ~StreamPause() = default;
    // Waits `ms` milliseconds; false when the stream is to end instead of going on.
    virtual bool Pause(uint32_t ms) = 0;
};

// The pause of the streams that the calling thread walks from now on; null: the platform clock.
void SetThreadStreamPause(StreamPause* pause);

// Serves a pause chunk of the calling thread's stream; false when the stream is to end.
bool PauseStream(uint32_t ms);

// The status of a stream ended at a pause. Only a thread's own pause ends a stream, so hosts never
// see it.
constexpr unsigned kStreamEnded = 0x5E9E4D00u;

}  // namespace kve
