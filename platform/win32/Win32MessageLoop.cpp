#include "Win32MessageLoop.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "RawInputTranslation.h"

namespace kve::platform {

namespace {

// A registration entry's flags as the system spells them.
DWORD SystemFlags(uint32_t flags) {
    DWORD system = 0;
    if (flags & kRawInputRemove) system |= RIDEV_REMOVE;
    if (flags & kRawInputNoLegacy) system |= RIDEV_NOLEGACY;
    if (flags & kRawInputSink) system |= RIDEV_INPUTSINK;
    return system;
}

}  // namespace

std::unique_ptr<MessageLoop> CreateMessageLoop() { return std::make_unique<Win32MessageLoop>(); }

Win32MessageLoop::~Win32MessageLoop() {
    if (loopThreadHandle != nullptr) CloseHandle(loopThreadHandle);
}

bool Win32MessageLoop::Attach(MessageSink* target) {
    sink = target;
    WNDCLASSW windowClass{};
    windowClass.style = 0;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    return RegisterClassW(&windowClass) != 0;
}

void Win32MessageLoop::Detach() { UnregisterClassW(kClassName, nullptr); }

bool Win32MessageLoop::Open() {
    HWND created = CreateWindowExW(0, kClassName, kWindowTitle, WS_DISABLED, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                   nullptr, nullptr);
    if (created == nullptr) return false;
    SetWindowLongPtrW(created, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window = created;
    return true;
}

void Win32MessageLoop::Close() {
    HWND current = window.exchange(nullptr);
    if (current != nullptr) DestroyWindow(current);
}

bool Win32MessageLoop::WatchDevices() {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    HidD_GetHidGuid(&filter.dbcc_classguid);
    notification = RegisterDeviceNotificationW(window.load(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    return notification != nullptr;
}

void Win32MessageLoop::UnwatchDevices() {
    if (notification != nullptr) UnregisterDeviceNotification(notification);
    notification = nullptr;
}

uintptr_t Win32MessageLoop::Target() const { return reinterpret_cast<uintptr_t>(window.load()); }

void Win32MessageLoop::Run() {
    MSG message;
    // Makes sure this thread has a message queue before a quit can be posted to it.
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    if (loopThreadHandle == nullptr) {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                        &loopThreadHandle, SYNCHRONIZE, FALSE, 0);
    }
    loopThread = GetCurrentThreadId();
    if (!quit) {
        // No key translation: the window only receives device and raw input messages.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    }
    loopThread = 0;
}

void Win32MessageLoop::Quit() {
    quit = true;
    const DWORD thread = loopThread;
    if (thread == 0) return;  // not running: Run sees `quit` before it waits for a message
    // A full queue refuses the post for a moment; any other refusal means the thread is gone.
    while (!PostThreadMessageW(thread, WM_QUIT, 0, 0) && GetLastError() == ERROR_NOT_ENOUGH_QUOTA &&
           loopThread == thread) {
        ::Sleep(1);
    }
}

bool Win32MessageLoop::RegisterRawInput(const std::vector<RawInputDevice>& devices) {
    std::vector<RAWINPUTDEVICE> entries;
    entries.reserve(devices.size());
    for (const RawInputDevice& device : devices) {
        RAWINPUTDEVICE entry{};
        entry.usUsagePage = device.usagePage;
        entry.usUsage = device.usage;
        entry.dwFlags = SystemFlags(device.flags);
        entry.hwndTarget = reinterpret_cast<HWND>(device.target);
        entries.push_back(entry);
    }
    return RegisterRawInputDevices(entries.empty() ? nullptr : entries.data(),
                                   static_cast<UINT>(entries.size()), sizeof(RAWINPUTDEVICE)) != FALSE;
}

LRESULT CALLBACK Win32MessageLoop::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                                   LPARAM lParam) {
    auto* loop = reinterpret_cast<Win32MessageLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (loop != nullptr && loop->sink != nullptr) {
        switch (message) {
            case WM_DEVICECHANGE: loop->OnDeviceChange(wParam, lParam); return 1;
            case WM_INPUT: {
                const LRESULT result = loop->OnInput(wParam, lParam);
                // Input that came while the process was in the foreground needs the default
                // procedure to release it.
                if (GET_RAWINPUT_CODE_WPARAM(wParam) == RIM_INPUT)
                    DefWindowProcW(window, message, wParam, lParam);
                return result;
            }
            default: break;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Arrivals and completed removals of device interfaces are news of HID interfaces (the window is
// registered for the HID class only); every other event code or device type is passed on as Other.
void Win32MessageLoop::OnDeviceChange(WPARAM eventCode, LPARAM data) {
    DeviceChange change;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        if (eventCode == DBT_DEVICEARRIVAL) change.kind = DeviceChange::Kind::Arrival;
        if (eventCode == DBT_DEVICEREMOVECOMPLETE) change.kind = DeviceChange::Kind::Removal;
        constexpr size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
        if (header->dbch_size > nameOffset) {
            // The name ends at its NUL or at the end of the record, whichever comes first.
            const auto* name = reinterpret_cast<const char16_t*>(
                reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header)->dbcc_name);
            const size_t units = (header->dbch_size - nameOffset) / sizeof(char16_t);
            size_t length = 0;
            while (length < units && name[length] != 0) ++length;
            change.path.assign(name, length);
        }
    }
    sink->OnDeviceChange(change);
}

LRESULT Win32MessageLoop::OnInput(WPARAM, LPARAM data) {
    HRAWINPUT handle = reinterpret_cast<HRAWINPUT>(data);
    UINT size = 0;
    if (GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) != 0) return 1;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    if (!buffer) return 0;
    UINT expected = size;
    const UINT read = GetRawInputData(handle, RID_INPUT, buffer.get(), &size, sizeof(RAWINPUTHEADER));
    if (read != expected) OutputDebugStringW(kBadRawInputSize);
    if (read == static_cast<UINT>(-1)) return 1;  // nothing was read

    RAWINPUTHEADER header;
    if (read < sizeof header) return 1;
    std::memcpy(&header, buffer.get(), sizeof header);
    RID_DEVICE_INFO device{};
    device.cbSize = sizeof device;
    UINT deviceSize = sizeof device;
    const UINT copied = GetRawInputDeviceInfoW(header.hDevice, RIDI_DEVICEINFO, &device, &deviceSize);
    const bool known = copied != 0 && copied != static_cast<UINT>(-1);

    RawInput input;
    if (TranslateRawInput(buffer.get(), read, known ? &device : nullptr, input))
        sink->OnRawInput(input);
    return 1;
}

}  // namespace kve::platform
