#pragma once
// Starting the library's own threads (the message thread, the listener and step threads).
#include <functional>
#include <thread>

namespace kve::platform {

// Starts a thread running body. Returns false, leaving thread untouched, when no thread could be
// created.
[[nodiscard]] bool StartThread(std::thread& thread, std::function<void()> body);

// True while the process ends after the system has already stopped every other thread (a Windows
// process exit): the library's objects are then left as they are, not torn down.
bool OtherThreadsEnded();

}  // namespace kve::platform
