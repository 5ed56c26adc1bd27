// The engine driver's device, events and run-time modules on Linux.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "EngineDriverRequest.h"
#include "platform/EngineDriver.h"
#include "platform/Event.h"
#include "platform/Module.h"

namespace kve::platform {

namespace {

class CharacterDeviceEngineDriver : public EngineDriverDevice {
public:
    explicit CharacterDeviceEngineDriver(int fd) : fd(fd) {}
    ~CharacterDeviceEngineDriver() override { close(fd); }

    bool Control(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                 uint32_t& bytesReturned) override {
        kvengine_control request{};
        request.code = code;
        request.input_length = input != nullptr ? inputLength : 0;
        request.output_length = output != nullptr ? outputLength : 0;
        request.input = reinterpret_cast<uintptr_t>(input);
        request.output = reinterpret_cast<uintptr_t>(output);
        int result;
        do {
            result = ioctl(fd, KVENGINE_IOCTL_CONTROL, &request);
        } while (result < 0 && errno == EINTR);
        // A count beyond the output buffer cannot be true: the answer is refused.
        if (result < 0 || request.bytes_returned > request.output_length) return false;
        bytesReturned = request.bytes_returned;
        return true;
    }

private:
    int fd;
};

// An auto-reset event on an eventfd: the driver is given the descriptor's number and signals it
// by adding to its counter; a wait consumes the whole count.
class EventFdEvent : public Event {
public:
    explicit EventFdEvent(int fd) : fd(fd) {}
    ~EventFdEvent() override { close(fd); }

    uint32_t HandleValue() const override { return static_cast<uint32_t>(fd); }

    void Set() override {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
    }

    EventWait Wait(uint32_t timeoutMs) override {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            uint64_t count;
            if (read(fd, &count, sizeof count) == sizeof count) return EventWait::Signalled;
            if (errno != EAGAIN && errno != EINTR) return EventWait::Failed;
            int wait = -1;
            if (timeoutMs != kInfinite) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) return EventWait::TimedOut;
                wait = static_cast<int>(left.count());
            }
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, wait) < 0 && errno != EINTR) return EventWait::Failed;
        }
    }

private:
    int fd;
};

class SharedObjectModule : public Module {
public:
    explicit SharedObjectModule(void* handle) : handle(handle) {}
    ~SharedObjectModule() override { dlclose(handle); }
    void* Symbol(const char* name) override { return dlsym(handle, name); }

private:
    void* handle;
};

}  // namespace

std::unique_ptr<EngineDriverDevice> OpenEngineDriver() {
    const int fd = open(KVENGINE_DEVICE_PATH, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<CharacterDeviceEngineDriver>(fd);
}

std::unique_ptr<Event> CreateAutoResetEvent() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return nullptr;
    return std::make_unique<EventFdEvent>(fd);
}

std::unique_ptr<Module> LoadModule(const std::string& baseName) {
    const std::string file = "lib" + baseName + ".so";
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    return std::make_unique<SharedObjectModule>(handle);
}

}  // namespace kve::platform
