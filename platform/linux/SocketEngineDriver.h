#pragma once
// The engine driver on Linux is the user's engine daemon (SocketEngineDriver.cpp). The process's
// events tell it when they are made and destroyed: only those may be registered with the daemon,
// and a destroyed event's subscription is closed.

namespace kve::platform {

void EngineEventCreated(int eventFd);
void EngineEventDestroyed(int eventFd);

}  // namespace kve::platform
