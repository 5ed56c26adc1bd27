// Events and run-time modules on Linux (the engine driver: SocketEngineDriver.cpp).
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "SocketEngineDriver.h"
#include "platform/Event.h"
#include "platform/Module.h"

namespace kve::platform {

namespace {

// An auto-reset event on an eventfd: the driver is given the descriptor's number and signals it
// by adding to its counter; a wait consumes the whole count.
class EventFdEvent : public Event {
public:
    // Registering the descriptor here puts it in the set of living events, and only fds in that
    // set may later be registered with the daemon.
    explicit EventFdEvent(int fd_) : fd(fd_) { EngineEventCreated(fd); }
    ~EventFdEvent() override {
        // The daemon side is told first, which closes this event's subscription connection, before
        // the fd number is closed and becomes free for reuse.
        EngineEventDestroyed(fd);
        close(fd);
    }
    EventFdEvent(const EventFdEvent&) = delete;
    EventFdEvent& operator=(const EventFdEvent&) = delete;

    // The handle value is the descriptor number itself, which is what a binding registration
    // request carries.
    uint32_t HandleValue() const override { return static_cast<uint32_t>(fd); }

    // Adding 1 to the counter makes the fd readable; several Sets before one Wait wake it once,
    // because the read takes the whole count.
    void Set() override {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
    }

    // A Wait retries the nonblocking read after every poll wake. The time left is worked out again
    // from the fixed deadline each round, so EINTR or early wakes never stretch the wait. With
    // timeoutMs 0, the first read fails and the time left is at most 0, so it returns TimedOut at
    // once.
    EventWait Wait(uint32_t timeoutMs) override {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            uint64_t count;
            if (read(fd, &count, sizeof count) == sizeof count) return EventWait::Signalled;
            if (errno != EAGAIN && errno != EINTR) return EventWait::Failed;
            int wait = -1;
            if (timeoutMs != kInfinite) {
                // Rounding up keeps a remainder of, say, 0.4 ms as a 1 ms poll instead of a 0 that
                // would spin.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) return EventWait::TimedOut;
                wait = static_cast<int>(left.count());
            }
            pollfd ready{fd, POLLIN, 0};
            // A poll result of 0 or a ready fd both loop back to the read, and the deadline check
            // ends the loop on timeout.
            if (poll(&ready, 1, wait) < 0 && errno != EINTR) return EventWait::Failed;
        }
    }

private:
    int fd;
};

class SharedObjectModule : public Module {
public:
    explicit SharedObjectModule(void* handle_) : handle(handle_) {}
    // Pointers returned by Symbol are valid only while this module lives, since destruction
    // unloads the library.
    ~SharedObjectModule() override { dlclose(handle); }
    void* Symbol(const char* name) override { return dlsym(handle, name); }

private:
    void* handle;
};

}  // namespace

std::unique_ptr<Event> CreateAutoResetEvent() {
    // EFD_NONBLOCK lets Wait's read return EAGAIN instead of blocking, and CLOEXEC keeps the fd
    // out of programs started by exec.
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return nullptr;
    return std::make_unique<EventFdEvent>(fd);
}

std::unique_ptr<EngineDriverDevice> OpenEngineDriver() { return OpenSocketEngineDriver(); }

std::unique_ptr<Module> LoadModule(const std::string& baseName) {
    // A base name such as "foo" becomes "libfoo.so". With no slash in it, dlopen searches the
    // library path.
    const std::string file = "lib" + baseName + ".so";
    // RTLD_NOW makes an unresolved symbol fail the load here rather than at the first call.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    return std::make_unique<SharedObjectModule>(handle);
}

}  // namespace kve::platform
