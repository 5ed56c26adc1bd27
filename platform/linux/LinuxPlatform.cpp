// The platform layer on Linux: the clock, threads, hidraw interfaces found and watched with udev.
#include <time.h>

#include <thread>

#include "HidrawFile.h"
#include "HidrawNodes.h"
#include "UdevMessageLoop.h"
#include "platform/Clock.h"
#include "platform/Enumeration.h"
#include "platform/HidFile.h"
#include "platform/MessageLoop.h"
#include "platform/common/StdThread.h"
#include "platform/Thread.h"

namespace kve::platform {

uint32_t TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool StartThread(std::thread& thread, std::function<void()> body) { return StartStdThread(thread, std::move(body)); }

std::unique_ptr<HidFile> OpenHidPath(const std::u16string& path) { return hidraw::HidrawFile::Open(path); }

std::vector<std::u16string> EnumerateHidPaths() { return hidraw::HidrawNodes::InterfacePaths(); }

std::vector<HidInterface> EnumerateHidInterfaces(uint16_t vendorId) { return hidraw::HidrawNodes::Interfaces(vendorId); }

// Linux device paths are case-sensitive: they are compared as they are.
void CanonicalizePath(std::u16string& path) { (void)path; }

std::unique_ptr<MessageLoop> CreateMessageLoop() { return std::make_unique<hidraw::UdevMessageLoop>(); }

}  // namespace kve::platform
