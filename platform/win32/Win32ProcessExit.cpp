// Whether the process is ending with its other threads already stopped, on Windows, for the Windows
// backend and for the bench built for Windows. ExitProcess ends every other thread before the
// libraries' static objects are destroyed; a thread ended in the middle of a wait leaves its lock or
// condition variable as it was, and tearing those down then can block for ever. ntdll says when the
// process is in that state.
#include "Win32Api.h"
#include "platform/Thread.h"

namespace kve::platform {

bool OtherThreadsEnded() {
    using ShutdownInProgress = BOOLEAN(WINAPI*)();
    static const auto inProgress = reinterpret_cast<ShutdownInProgress>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
    return inProgress != nullptr && inProgress() != FALSE;
}

}  // namespace kve::platform
