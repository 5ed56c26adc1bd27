/*
 * Sends each pause chunk to the calling thread's own pause when one is set, and otherwise to a
 * plain platform sleep.
 */
#include "StreamPause.h"

#include "platform/Clock.h"

namespace kve {

namespace {
thread_local StreamPause* t_pause = nullptr;
}

void SetThreadStreamPause(StreamPause* pause) { t_pause = pause; }

bool PauseStream(uint32_t ms) {
    if (t_pause != nullptr) return t_pause->Pause(ms);
    platform::Sleep(ms);
    return true;
}

}  // namespace kve
