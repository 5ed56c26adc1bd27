// Exits with 0 once a freshly made wine prefix serves what the backend's tests rely on: top-level
// windows (they need the desktop, which the first program's start brings up a moment later),
// device notifications for a window (they need the prefix's plug-and-play service, which also
// starts a moment after the first program) and the HID class's interfaces. CI runs it in a loop
// before the tests.
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

namespace {

bool NotificationsServed() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KVEWineReady";
    if (RegisterClassW(&windowClass) == 0) return false;
    bool served = false;
    // A disabled, hidden top-level window, like the library's own.
    if (HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_DISABLED, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                      windowClass.hInstance, nullptr)) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        HidD_GetHidGuid(&filter.dbcc_classguid);
        if (HDEVNOTIFY handle = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE)) {
            served = true;
            UnregisterDeviceNotification(handle);
        }
        DestroyWindow(window);
    }
    UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
    return served;
}

bool HidInterfacesListed() {
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return false;
    SP_DEVICE_INTERFACE_DATA entry{};
    entry.cbSize = sizeof entry;
    const bool listed = SetupDiEnumDeviceInterfaces(set, nullptr, &hid, 0, &entry) != FALSE;
    SetupDiDestroyDeviceInfoList(set);
    return listed;
}

}  // namespace

int main() { return NotificationsServed() && HidInterfacesListed() ? 0 : 1; }
