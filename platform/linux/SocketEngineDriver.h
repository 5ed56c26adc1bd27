#pragma once
// The engine driver on Linux is the user's engine daemon (SocketEngineDriver.cpp). The process's
// events tell it when they are made and destroyed: only those may be registered with the daemon,
// and a destroyed event's subscription is closed.
#include <memory>

#include "platform/EngineDriver.h"

namespace kve::platform {

// A driver device on a connection to the daemon (the Linux backend's OpenEngineDriver()); null
// when no daemon takes connections at EngineSocketPath().
std::unique_ptr<EngineDriverDevice> OpenSocketEngineDriver();

void EngineEventCreated(int eventFd);
void EngineEventDestroyed(int eventFd);

}  // namespace kve::platform
