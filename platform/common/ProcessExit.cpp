// Whether the process is ending with its other threads already stopped. On Windows, ExitProcess
// ends every other thread before the libraries' static objects are destroyed; a thread ended in
// the middle of a wait leaves its lock or condition variable as it was, and tearing those down
// then can block for ever. Elsewhere the static objects are destroyed while the threads still run
// and stop them in order.
#include "platform/Thread.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kve::platform {

bool OtherThreadsEnded() {
#ifdef _WIN32
    using ShutdownInProgress = BOOLEAN(WINAPI*)();
    static const auto inProgress = reinterpret_cast<ShutdownInProgress>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
    return inProgress != nullptr && inProgress() != FALSE;
#else
    return false;
#endif
}

}  // namespace kve::platform
