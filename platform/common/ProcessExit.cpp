// Whether the process is ending with its other threads already stopped: never, on systems where the
// static objects are destroyed while the threads still run and stop them in order (Linux, the null
// backend). The Windows backend has its own answer (platform/win32/Win32ProcessExit.cpp).
#include "platform/Thread.h"

namespace kve::platform {

bool OtherThreadsEnded() { return false; }

}  // namespace kve::platform
