// Standard output on Windows, for the Windows backend and for the bench built for Windows:
// discarded when descriptor 1 has no handle (closed, or a program without a console and without a
// redirection) or is a character device that is no console (the NUL device).
#include <io.h>

#include <cstdint>
#include <cstdio>

#include "Win32Api.h"
#include "platform/StandardOutput.h"
#include "platform/common/StandardOutputWatch.h"

namespace kve::platform {

namespace {

bool AskSystem() {
    const intptr_t value = _get_osfhandle(1);
    if (value == -1 || value == -2) return true;  // -2: the descriptor belongs to no stream
    const auto handle = reinterpret_cast<HANDLE>(value);
    if (GetFileType(handle) != FILE_TYPE_CHAR) return false;
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) == 0;
}

constinit StandardOutputWatch g_watch(AskSystem);

}  // namespace

bool StandardOutputDiscarded() { return g_watch.Discarded(); }

// Through the stream: it turns line ends into the system's when standard output is in text mode.
bool WriteStandardOutput(const char* bytes, size_t length) {
    const bool written = std::fwrite(bytes, 1, length, stdout) == length;
    return std::fflush(stdout) == 0 && written;
}

}  // namespace kve::platform
