// Time, threads and discovery of HID interfaces on Windows.
#include <cstddef>
#include <memory>
#include <new>

#include "Win32Api.h"
#include "platform/Clock.h"
#include "platform/Enumeration.h"
#include "platform/Thread.h"
#include "platform/common/StdThread.h"

namespace kve::platform {

uint32_t TickCount() { return GetTickCount(); }

void Sleep(uint32_t ms) { ::Sleep(ms); }

namespace {

// The library's threads run code of the module that holds this backend, and its static objects
// stop them when the module goes away. Stopping a thread from there would wait for the thread's
// exit, which needs the loader lock that the unloading thread holds. So once a thread has been
// started the module stays loaded until the process ends; at the end of the process the system
// has ended the threads before the module's static objects are destroyed.
void KeepModuleLoaded() {
    static const bool pinned = [] {
        HMODULE module = nullptr;
        return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                  reinterpret_cast<LPCWSTR>(&KeepModuleLoaded), &module) != FALSE;
    }();
    (void)pinned;
}

}  // namespace

bool StartThread(std::thread& thread, std::function<void()> body) {
    KeepModuleLoaded();
    return StartStdThread(thread, std::move(body));
}

std::vector<std::u16string> EnumerateHidPaths() {
    std::vector<std::u16string> paths;
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return paths;

    // The detail record's size field counts its fixed part as the platform lays it out; the
    // path starts right after the size field.
    constexpr DWORD kFixedDetailSize = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);

    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &interfaceData); ++index) {
        DWORD required = 0;
        if (SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr) ||
            GetLastError() != ERROR_INSUFFICIENT_BUFFER || required <= kFixedDetailSize) {
            continue;
        }
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[required]());
        if (!buffer) continue;
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.get());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, required, nullptr, nullptr))
            continue;
        const auto* path = reinterpret_cast<const char16_t*>(detail->DevicePath);
        const size_t units = (required - kFixedDetailSize) / sizeof(char16_t);
        size_t length = 0;
        while (length < units && path[length] != 0) ++length;
        paths.emplace_back(path, length);
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

std::vector<HidInterface> EnumerateHidInterfaces(uint16_t) { return UndescribedInterfaces(EnumerateHidPaths()); }

void CanonicalizePath(std::u16string& path) {
    // Device paths are ASCII and compare case-insensitively.
    for (char16_t& c : path)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
}

}  // namespace kve::platform
