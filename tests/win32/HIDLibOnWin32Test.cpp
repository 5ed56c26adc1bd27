// The HID layer on the Windows backend: its message thread's window, the first enumeration on the
// system's interfaces, arrivals and removals through the real window procedure, and raw keyboard
// and mouse input registered with the system and delivered to the input listener.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "devicelib/hid/HIDLib.h"
#include "platform/Enumeration.h"
#include "platform/HidFile.h"
#include "platform/win32/Win32Api.h"
#include "OwnWindows.h"

namespace kvetest {
namespace {

// Walks the linked list from GetDevices through each `next` pointer, copies every entry, and then
// frees the list. The copies outlive FreeDevices, but their `next` pointers must not be followed
// after the free. An empty list gives an empty vector.
std::vector<DeviceInfo> Listed() {
    std::vector<DeviceInfo> out;
    DeviceInfo* list = HIDLib::Instance()->GetDevices();
    for (DeviceInfo* d = list; d; d = d->next) out.push_back(*d);
    HIDLib::Instance()->FreeDevices(list);
    return out;
}

// One lock guards both g_heard and g_events, because the listeners are called off the test's
// thread while the test reads the vectors.
std::mutex g_lock;
std::vector<std::pair<uint32_t, uint32_t>> g_heard;  // (handle, connected)

// The first 4 bytes of the event are the connected flag: 1 on arrival and 0 on removal, as the
// checks below expect. memcpy reads them without assuming the event is aligned.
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
    // The window is owned by the library's message thread, not by the thread that called
    // Initialize.
    EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
    EXPECT_FALSE(IsWindowVisible(window));
    // wine's virtual interfaces belong to another maker.
    for (const DeviceInfo& d : Listed()) EXPECT_EQ(d.vendorId, 0x1038u);

    // A second Initialize still returns 0 and leaves exactly one hidden window for this process.
    EXPECT_EQ(HIDLib::Instance()->Initialize(), 0u);
    EXPECT_EQ(OwnHiddenWindows().size(), 1u);
}

TEST(HIDLibOnWin32Test, ArrivalAndRemovalThroughTheWindowKeepTheListCurrent) {
    ASSERT_EQ(HIDLib::Instance()->Initialize(), 0u);
    HWND window = WaitForOwnHiddenWindow();
    ASSERT_NE(window, nullptr);
    // Counting what is already listed lets the arrival be checked as exactly one more entry.
    const size_t before = Listed().size();
    HIDLib::Instance()->RegisterConnectionCallback(Listener);

    // An arrival of any maker's interface is listed; the path comes in lower case.
    std::u16string path;
    // Takes the first enumerated HID path that opens, whatever its maker; the test stops if none
    // opens.
    for (std::u16string& p : kve::platform::EnumerateHidPaths()) {
        if (kve::platform::OpenHidPath(p)) {
            path = p;
            break;
        }
    }
    ASSERT_FALSE(path.empty());
    // Only ASCII A to Z are folded; every other character is left as it is.
    for (char16_t& c : path)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    // The record is a DEV_BROADCAST_DEVICEINTERFACE_W header followed by the NUL-terminated UTF-16
    // name. It is aligned so the header's fields can be written in place.
    alignas(8) unsigned char record[1024] = {};
    const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    // The name plus its terminator must fit. For example, a 100-character path needs nameOffset +
    // 202 bytes.
    ASSERT_LT(nameOffset + (path.size() + 1) * 2, sizeof record);
    auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record);
    // dbcc_size runs from the start of the header to the end of the name's terminator.
    header->dbcc_size = static_cast<DWORD>(nameOffset + (path.size() + 1) * 2);
    header->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(record + nameOffset, path.c_str(), (path.size() + 1) * 2);

    // SendMessageW runs the window procedure on the message thread and returns only when it is
    // done, so the Listed call right after already sees the arrival.
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(record));
    std::vector<DeviceInfo> listed = Listed();
    ASSERT_EQ(listed.size(), before + 1);
    const DeviceInfo added = listed.back();
    EXPECT_NE(added.vendorId, 0u);
    EXPECT_GT(added.inputReportLength, 0u);

    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(record));
    EXPECT_EQ(Listed().size(), before);
    std::lock_guard<std::mutex> hold(g_lock);
    // The count assumes the listener heard one entry for each device listed before, then the
    // arrival (1) and the removal (0) of the same handle.
    ASSERT_EQ(g_heard.size(), before + 2);
    EXPECT_EQ(g_heard[before], std::make_pair(added.handle, 1u));
    EXPECT_EQ(g_heard[before + 1], std::make_pair(added.handle, 0u));
}

std::vector<DeviceEvent> g_events;

// The event is copied as a DeviceEvent before the lock is taken.
void InputListener(DeviceInfo*, void* event) {
    DeviceEvent copy;
    std::memcpy(&copy, event, sizeof copy);
    std::lock_guard<std::mutex> hold(g_lock);
    g_events.push_back(copy);
}

// (kind, code, state) of the events heard once `count` have come, or of what came in 10 s.
std::vector<std::vector<unsigned>> WaitForEvents(size_t count) {
    // The result of Eventually is ignored, so after 10000 ms whatever has arrived is returned.
    // Clearing afterwards means each call sees only events that came after the previous one.
    Eventually([count] {
        std::lock_guard<std::mutex> hold(g_lock);
        return g_events.size() >= count;
    }, 10000);
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<std::vector<unsigned>> out;
    for (const DeviceEvent& e : g_events) out.push_back({e.kind, e.code, e.state});
    g_events.clear();
    return out;
}

// The first call, with no buffer, asks for the count; the second fills the vector. If the second
// call returns a different count, the vector is emptied, so a mismatch reads as no registrations.
std::vector<RAWINPUTDEVICE> SystemRegistrations() {
    UINT count = 0;
    GetRegisteredRawInputDevices(nullptr, &count, sizeof(RAWINPUTDEVICE));
    std::vector<RAWINPUTDEVICE> devices(count);
    if (count != 0 && GetRegisteredRawInputDevices(devices.data(), &count, sizeof(RAWINPUTDEVICE)) != count)
        devices.clear();
    return devices;
}

// Builds a scan-code key event; `extended` adds the E0 prefix. For example, 0x1D alone is Left
// Control, and 0x1D with extended set is Right Control.
INPUT Key(WORD scanCode, bool extended, bool up) {
    INPUT key{};
    key.type = INPUT_KEYBOARD;
    key.ki.wScan = scanCode;
    key.ki.dwFlags = KEYEVENTF_SCANCODE | (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (up ? KEYEVENTF_KEYUP : 0);
    return key;
}

TEST(HIDLibOnWin32Test, KeysAndButtonsReachTheInputListenerUntilItIsCleared) {
    ASSERT_EQ(HIDLib::Instance()->Initialize(), 0u);
    HWND window = WaitForOwnHiddenWindow();
    ASSERT_NE(window, nullptr);
    // Set twice: the system holds each collection once, for the hidden window.
    HIDLib::Instance()->SetInputCallback(InputListener);
    HIDLib::Instance()->SetInputCallback(InputListener);
    // After two calls the library's own list holds 12 entries, while the system keeps 6.
    EXPECT_EQ(HIDLib::Instance()->RawInputRegistrations().size(), 12u);
    const std::vector<RAWINPUTDEVICE> registered = SystemRegistrations();
    ASSERT_EQ(registered.size(), 6u);
    for (const RAWINPUTDEVICE& d : registered) {
        EXPECT_EQ(d.hwndTarget, window);
        // RIDEV_INPUTSINK delivers input to the window even when it is not in the foreground,
        // which a hidden window never is.
        EXPECT_NE(d.dwFlags & RIDEV_INPUTSINK, 0u);
    }

    // A held A with repeats, Right Control; the left button.
    INPUT keys[] = {Key(0x1E, false, false), Key(0x1E, false, false), Key(0x1E, false, false),
                    Key(0x1E, false, true),  Key(0x1D, true, false),  Key(0x1D, true, true)};
    ASSERT_EQ(SendInput(std::size(keys), keys, sizeof(INPUT)), std::size(keys));
    // Six inputs give four events: the two repeats of the held A add nothing. A is reported as
    // 0x04 and Right Control as 0xE4, with kind 2, state 1 for down and 0 for up.
    EXPECT_EQ(WaitForEvents(4), (std::vector<std::vector<unsigned>>{
                                    {2, 0x04, 1}, {2, 0x04, 0}, {2, 0xE4, 1}, {2, 0xE4, 0}}));
    INPUT buttons[2] = {};
    for (INPUT& b : buttons) b.type = INPUT_MOUSE;
    buttons[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    buttons[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ASSERT_EQ(SendInput(2, buttons, sizeof(INPUT)), 2u);
    // The left button comes as kind 0, code 1.
    EXPECT_EQ(WaitForEvents(2), (std::vector<std::vector<unsigned>>{{0, 1, 1}, {0, 1, 0}}));

    // Cleared: the system no longer holds the collections for the window.
    HIDLib::Instance()->SetInputCallback(nullptr);
    EXPECT_TRUE(HIDLib::Instance()->RawInputRegistrations().empty());
    EXPECT_TRUE(SystemRegistrations().empty());
}

TEST(HIDLibOnWin32Test, InputCallbackSetBeforeTheWindowIsRegisteredOnceItExists) {
    HIDLib::Instance()->SetInputCallback(InputListener);
    // Setting the callback before Initialize registers nothing with the system, because there is
    // no window yet.
    EXPECT_TRUE(SystemRegistrations().empty());
    ASSERT_EQ(HIDLib::Instance()->Initialize(), 0u);
    HWND window = WaitForOwnHiddenWindow();
    ASSERT_NE(window, nullptr);
    // The registration follows once the window exists, so the test waits up to 10 s for all six
    // entries.
    Eventually([] { return SystemRegistrations().size() >= 6; }, 10000);
    const std::vector<RAWINPUTDEVICE> registered = SystemRegistrations();
    ASSERT_EQ(registered.size(), 6u);
    for (const RAWINPUTDEVICE& d : registered) EXPECT_EQ(d.hwndTarget, window);
    INPUT keys[] = {Key(0x1E, false, false), Key(0x1E, false, true)};
    ASSERT_EQ(SendInput(std::size(keys), keys, sizeof(INPUT)), std::size(keys));
    EXPECT_EQ(WaitForEvents(2), (std::vector<std::vector<unsigned>>{{2, 0x04, 1}, {2, 0x04, 0}}));
}

}  // namespace
}  // namespace kvetest
