// The HID layer on the Windows backend: its message thread's window, the first enumeration on the
// system's interfaces, and arrivals and removals through the real window procedure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "devicelib/hid/HIDLib.h"
#include "platform/Enumeration.h"
#include "platform/HidFile.h"
#include "platform/win32/Win32Api.h"
#include "OwnWindows.h"

namespace kvetest {
namespace {

std::vector<DeviceInfo> Listed() {
    std::vector<DeviceInfo> out;
    DeviceInfo* list = HIDLib::Instance()->GetDevices();
    for (DeviceInfo* d = list; d; d = d->next) out.push_back(*d);
    HIDLib::Instance()->FreeDevices(list);
    return out;
}

std::mutex g_lock;
std::vector<std::pair<uint32_t, uint32_t>> g_heard;  // (handle, connected)

void Listener(DeviceInfo* device, void* event) {
    uint32_t connected;
    std::memcpy(&connected, event, 4);
    std::lock_guard<std::mutex> hold(g_lock);
    g_heard.emplace_back(device->handle, connected);
}

TEST(HIDLibOnWin32Test, MessageThreadOwnsOneHiddenWindowAndOnlyTheMakersInterfacesAreListed) {
    ASSERT_EQ(HIDLib::Instance()->Initialize(), 0u);
    HWND window = WaitForOwnHiddenWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
    EXPECT_FALSE(IsWindowVisible(window));
    // wine's virtual interfaces belong to another maker.
    for (const DeviceInfo& d : Listed()) EXPECT_EQ(d.vendorId, 0x1038u);

    EXPECT_EQ(HIDLib::Instance()->Initialize(), 0u);
    EXPECT_EQ(OwnHiddenWindows().size(), 1u);
}

TEST(HIDLibOnWin32Test, ArrivalAndRemovalThroughTheWindowKeepTheListCurrent) {
    ASSERT_EQ(HIDLib::Instance()->Initialize(), 0u);
    HWND window = WaitForOwnHiddenWindow();
    ASSERT_NE(window, nullptr);
    const size_t before = Listed().size();
    HIDLib::Instance()->RegisterConnectionCallback(Listener);

    // An arrival of any maker's interface is listed; the path comes in lower case.
    std::u16string path;
    for (std::u16string& p : kve::platform::EnumerateHidPaths()) {
        if (kve::platform::OpenHidPath(p)) {
            path = p;
            break;
        }
    }
    ASSERT_FALSE(path.empty());
    for (char16_t& c : path)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    alignas(8) unsigned char record[1024] = {};
    const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    ASSERT_LT(nameOffset + (path.size() + 1) * 2, sizeof record);
    auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record);
    header->dbcc_size = static_cast<DWORD>(nameOffset + (path.size() + 1) * 2);
    header->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(record + nameOffset, path.c_str(), (path.size() + 1) * 2);

    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(record));
    std::vector<DeviceInfo> listed = Listed();
    ASSERT_EQ(listed.size(), before + 1);
    const DeviceInfo added = listed.back();
    EXPECT_NE(added.vendorId, 0u);
    EXPECT_GT(added.inputReportLength, 0u);

    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(record));
    EXPECT_EQ(Listed().size(), before);
    std::lock_guard<std::mutex> hold(g_lock);
    ASSERT_EQ(g_heard.size(), before + 2);
    EXPECT_EQ(g_heard[before], std::make_pair(added.handle, 1u));
    EXPECT_EQ(g_heard[before + 1], std::make_pair(added.handle, 0u));
}

}  // namespace
}  // namespace kvetest
