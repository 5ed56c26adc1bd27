// The null backend: every operation of the seam (platform/Backend.h), supporting nothing. It links
// on any system with a C++ library, so a new system's backend starts from a copy of it that builds,
// and replaces one operation after another. What the C++ library itself offers (the clock, threads,
// the clock wait) works; everything that needs the system fails, records "not supported" as the
// cause, and leaves the library as it is on a system without the devices: no interfaces, no message
// thread, no engine driver, no modules.
#include <chrono>
#include <thread>

#include "platform/Backend.h"
#include "platform/common/StdThread.h"
#include "platform/common/SystemFailureRecord.h"

namespace kve::platform {

namespace {

void NotSupported(const char* operation) { RecordSystemFailure(operation, 0, "not supported on this system"); }

// The message thread's loop: it cannot be set up, so the HID layer's thread ends at once and the
// library lists nothing. Run and Quit still keep their promises for a caller that tries anyway.
class NullMessageLoop : public MessageLoop {
public:
    bool Attach(MessageSink*) override {
        NotSupported("MessageLoop::Attach");
        return false;
    }
    void Detach() override {}
    bool Open() override {
        NotSupported("MessageLoop::Open");
        return false;
    }
    void Close() override {}
    bool WatchDevices() override {
        NotSupported("MessageLoop::WatchDevices");
        return false;
    }
    void UnwatchDevices() override {}
    uintptr_t Target() const override { return 0; }
    void Run() override {}
    void Quit() override {}
    bool RegisterRawInput(const std::vector<RawInputDevice>&) override {
        NotSupported("MessageLoop::RegisterRawInput");
        return false;
    }
};

}  // namespace

uint32_t TickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool StartThread(std::thread& thread, std::function<void()> body) { return StartStdThread(thread, std::move(body)); }

std::vector<std::u16string> EnumerateHidPaths() { return {}; }

std::vector<HidInterface> EnumerateHidInterfaces(uint16_t) { return {}; }

void CanonicalizePath(std::u16string&) {}

std::unique_ptr<HidFile> OpenHidPath(const std::u16string&) {
    NotSupported("OpenHidPath");
    return nullptr;
}

std::unique_ptr<MessageLoop> CreateMessageLoop() { return std::make_unique<NullMessageLoop>(); }

std::unique_ptr<EngineDriverDevice> OpenEngineDriver() {
    NotSupported("OpenEngineDriver");
    return nullptr;
}

std::unique_ptr<Event> CreateAutoResetEvent() {
    NotSupported("CreateAutoResetEvent");
    return nullptr;
}

std::unique_ptr<Module> LoadModule(const std::string&) {
    NotSupported("LoadModule");
    return nullptr;
}

}  // namespace kve::platform
