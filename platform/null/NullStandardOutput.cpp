// Standard output on a system the library knows nothing of: it may always have a reader, so the
// diagnostics are always written, through the C library's stream alone. Serves the null backend and
// the bench built with it.
#include <cstdio>

#include "platform/StandardOutput.h"

namespace kve::platform {

bool StandardOutputDiscarded() { return false; }

bool WriteStandardOutput(const char* bytes, size_t length) {
    const bool written = std::fwrite(bytes, 1, length, stdout) == length;
    return std::fflush(stdout) == 0 && written;
}

}  // namespace kve::platform
