// The engine driver's device, events the driver can signal, and run-time modules on Windows.
#include <memory>
#include <string>

#include "Win32Api.h"
#include "platform/EngineDriver.h"
#include "platform/Event.h"
#include "platform/Module.h"

namespace kve::platform {

namespace {

class Win32EngineDriverDevice : public EngineDriverDevice {
public:
    explicit Win32EngineDriverDevice(HANDLE device_) : device(device_) {}
    // The device object owns the handle that OpenEngineDriver passed in and closes it here.
    // Copying is deleted so the handle is closed exactly once.
    ~Win32EngineDriverDevice() override { CloseHandle(device); }
    Win32EngineDriverDevice(const Win32EngineDriverDevice&) = delete;
    Win32EngineDriverDevice& operator=(const Win32EngineDriverDevice&) = delete;

    // The call is synchronous: no OVERLAPPED is passed and the device was opened without
    // overlapped I/O, so it returns once the driver has completed the request. bytesReturned is
    // written even when the call fails, from whatever the system left in `returned`, which starts
    // at 0.
    bool Control(uint32_t code, const void* input, uint32_t inputLength, void* output,
                 uint32_t outputLength, uint32_t& bytesReturned) override {
        DWORD returned = 0;
        // The system only reads the input buffer; its declaration lacks the const.
        const BOOL ok = DeviceIoControl(device, code, const_cast<void*>(input), inputLength, output,
                                        outputLength, &returned, nullptr);
        bytesReturned = returned;
        return ok != FALSE;
    }

private:
    HANDLE device;
};

class Win32Event : public Event {
public:
    explicit Win32Event(HANDLE event_) : event(event_) {}
    ~Win32Event() override { CloseHandle(event); }
    Win32Event(const Win32Event&) = delete;
    Win32Event& operator=(const Win32Event&) = delete;

    // Handle values fit in 32 bits, also in 64-bit processes.
    uint32_t HandleValue() const override {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event));
    }
    void Set() override { SetEvent(event); }
    EventWait Wait(uint32_t timeoutMs) override {
        // Any result other than signalled or timed out, such as WAIT_FAILED for a closed handle,
        // is reported as Failed.
        switch (WaitForSingleObject(event, timeoutMs)) {
            case WAIT_OBJECT_0: return EventWait::Signalled;
            case WAIT_TIMEOUT: return EventWait::TimedOut;
            default: return EventWait::Failed;
        }
    }

private:
    HANDLE event;
};

class Win32Module : public Module {
public:
    explicit Win32Module(HMODULE module_) : module(module_) {}
    ~Win32Module() override { FreeLibrary(module); }
    Win32Module(const Win32Module&) = delete;
    Win32Module& operator=(const Win32Module&) = delete;

    // Returns null when the module exports no symbol of that name. The pointer is only usable
    // while this object lives, because the destructor frees the library.
    void* Symbol(const char* name) override {
        return reinterpret_cast<void*>(GetProcAddress(module, name));
    }

private:
    HMODULE module;
};

// Converts in two passes: the first call, with no output buffer, counts the UTF-16 units, and the
// second fills a string of exactly that size. For example, "ab" gives 2 units. Empty text, or any
// conversion that returns 0, yields an empty string.
std::wstring Widen(const std::string& text) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return wide;
}

}  // namespace

std::unique_ptr<EngineDriverDevice> OpenEngineDriver() {
    // Opens the driver's device by its device name for both reading and writing. Shared read and
    // write access lets other opens of the same device coexist.
    HANDLE device = CreateFileW(L"\\\\.\\KVengine", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // The driver is absent or refuses the open; callers get null rather than an object wrapping an
    // invalid handle.
    if (device == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32EngineDriverDevice>(device);
}

std::unique_ptr<Event> CreateAutoResetEvent() {
    // An auto-reset event that starts unsignalled. A successful Wait consumes the signal, so one
    // Set releases one wait.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) return nullptr;
    return std::make_unique<Win32Event>(event);
}

std::unique_ptr<Module> LoadModule(const std::string& baseName) {
    // Looked for in the program's directory, the system directory and the directories the program
    // added, never in the current directory, where anyone could have put a library of that name.
    const std::wstring file = Widen(baseName) + L".dll";
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) return nullptr;
    return std::make_unique<Win32Module>(module);
}

}  // namespace kve::platform
