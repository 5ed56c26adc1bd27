// Exits with 0 once a freshly made wine prefix serves what the backend's tests rely on: top-level
// windows (they need the desktop, which the first program's start brings up a moment later),
// device notifications for a window (they need the prefix's plug-and-play service, which also
// starts a moment after the first program) and the HID class's interfaces. CI runs it in a loop
// before the tests; it prints what is still missing, so that a prefix that never gets ready says why.
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}
#include <cstdio>

namespace {

// What is still missing, or nullptr once the prefix serves it; `error` takes the failed call's code.
const char* MissingForNotifications(DWORD& error) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KVEWineReady";
    if (RegisterClassW(&windowClass) == 0) {
        error = GetLastError();
        return "no window class";
    }
    const char* missing = nullptr;
    // A disabled, hidden top-level window, like the library's own.
    if (HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_DISABLED, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                      windowClass.hInstance, nullptr)) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        HidD_GetHidGuid(&filter.dbcc_classguid);
        if (HDEVNOTIFY handle = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE)) {
            UnregisterDeviceNotification(handle);
        } else {
            error = GetLastError();
            missing = "no device notifications";
        }
        DestroyWindow(window);
    } else {
        error = GetLastError();
        missing = "no top-level window";
    }
    UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
    return missing;
}

const char* MissingForHidInterfaces(DWORD& error) {
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return "no HID class list";
    }
    SP_DEVICE_INTERFACE_DATA entry{};
    entry.cbSize = sizeof entry;
    const char* missing = nullptr;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hid, 0, &entry)) {
        error = GetLastError();
        missing = "no HID interface listed";
    }
    SetupDiDestroyDeviceInfoList(set);
    return missing;
}

}  // namespace

int main() {
    DWORD error = 0;
    const char* missing = MissingForNotifications(error);
    if (missing == nullptr) missing = MissingForHidInterfaces(error);
    if (missing == nullptr) return 0;
    std::printf("%s yet (error %lu)\n", missing, static_cast<unsigned long>(error));
    return 1;
}
