// The hidden window and its loop on the real system calls: set-up and undo, quit from any thread at
// any time, device-change messages as the window receives them, raw input registration.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "OwnWindows.h"
#include "platform/win32/Win32MessageLoop.h"

namespace kvetest {
namespace {

using kve::platform::DeviceChange;
using kve::platform::kRawInputSink;
using kve::platform::MessageSink;
using kve::platform::RawInput;
using kve::platform::Win32MessageLoop;

class RecordingSink : public MessageSink {
public:
    void OnDeviceChange(const DeviceChange& change) override {
        std::lock_guard<std::mutex> hold(mutex);
        changes.push_back(change);
        threads.push_back(std::this_thread::get_id());
    }
    void OnRawInput(const RawInput& input) override {
        std::lock_guard<std::mutex> hold(mutex);
        inputs.push_back(input);
        arrived.notify_all();
    }
    bool WaitForInput(size_t count) {
        std::unique_lock<std::mutex> hold(mutex);
        return arrived.wait_for(hold, std::chrono::seconds(5), [&] { return inputs.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<DeviceChange> changes;
    std::vector<std::thread::id> threads;
    std::vector<RawInput> inputs;
};

// Runs a loop on a thread of its own, set up the way the HID layer sets it up, and undoes the
// set-up in reverse when the loop ends.
class LoopThread {
public:
    explicit LoopThread(MessageSink& sink) {
        std::promise<HWND> ready;
        std::future<HWND> created = ready.get_future();
        thread = std::thread([&] {
            if (!loop.Attach(&sink)) return ready.set_value(nullptr);
            if (!loop.Open()) {
                loop.Detach();
                return ready.set_value(nullptr);
            }
            if (!loop.WatchDevices()) {
                loop.Close();
                loop.Detach();
                return ready.set_value(nullptr);
            }
            ready.set_value(reinterpret_cast<HWND>(loop.Target()));
            loop.Run();
            loop.UnwatchDevices();
            loop.Close();
            loop.Detach();
        });
        window = created.get();
    }
    ~LoopThread() { Stop(); }
    void Stop() {
        loop.Quit();
        if (thread.joinable()) thread.join();
    }

    Win32MessageLoop loop;
    std::thread thread;
    HWND window = nullptr;
};

bool ClassRegistered() {
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    return GetClassInfoExW(GetModuleHandleW(nullptr), L"HIDLib", &info) != FALSE;
}

TEST(Win32MessageLoopTest, HiddenWindowIsSetUpAndUndoneInReverse) {
    RecordingSink sink;
    {
        LoopThread running(sink);
        ASSERT_NE(running.window, nullptr);
        EXPECT_EQ(OwnHiddenWindows(), std::vector<HWND>{running.window});
        EXPECT_NE(GetWindowLongW(running.window, GWL_STYLE) & WS_DISABLED, 0);
        EXPECT_FALSE(IsWindowVisible(running.window));
        EXPECT_TRUE(ClassRegistered());

        // The class exists once per process: a second loop cannot register it, and a window
        // needs the class.
        Win32MessageLoop second;
        EXPECT_FALSE(second.Attach(&sink));
        running.Stop();
        EXPECT_FALSE(IsWindow(running.window));
        EXPECT_EQ(running.loop.Target(), 0u);
    }
    EXPECT_FALSE(ClassRegistered());
    Win32MessageLoop later;
    EXPECT_FALSE(later.Open());
    ASSERT_TRUE(later.Attach(&sink));
    ASSERT_TRUE(later.Open());
    later.Close();
    later.Detach();
}

TEST(Win32MessageLoopTest, QuitIsNeverLost) {
    // Asked for before the loop runs, on a thread without a message queue: Run returns at once.
    {
        Win32MessageLoop loop;
        loop.Quit();
        loop.Run();
    }
    // Asked for from another thread at every moment of the loop thread's start.
    for (int i = 0; i < 50; ++i) {
        Win32MessageLoop loop;
        std::thread runner([&] { loop.Run(); });
        if (i % 2) std::this_thread::yield();
        loop.Quit();
        runner.join();
    }
    // Asked for while the loop waits for messages; asking again later does no harm.
    RecordingSink sink;
    LoopThread running(sink);
    ASSERT_NE(running.window, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    running.Stop();
    running.loop.Quit();
}

// A device-change record as the system passes it: a header of the given type and size, followed
// (for device interfaces) by the name.
struct BroadcastRecord {
    alignas(8) unsigned char bytes[512] = {};
    LPARAM Make(DWORD type, DWORD size, const wchar_t* name) {
        std::memset(bytes, 0, sizeof bytes);
        auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(bytes);
        header->dbch_size = size;
        header->dbch_devicetype = type;
        if (name != nullptr) {
            std::memcpy(bytes + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name), name,
                        (wcslen(name) + 1) * sizeof(wchar_t));
        }
        return reinterpret_cast<LPARAM>(bytes);
    }
};

TEST(Win32MessageLoopTest, DeviceChangesReachTheSinkOnTheLoopThread) {
    RecordingSink sink;
    LoopThread running(sink);
    ASSERT_NE(running.window, nullptr);
    const DWORD nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    const wchar_t* path = L"\\\\?\\hid#vid_1038&pid_1414#7&1&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    const DWORD fullSize = nameOffset + DWORD((wcslen(path) + 1) * sizeof(wchar_t));
    using Kind = DeviceChange::Kind;
    struct Case {
        WPARAM code;
        DWORD type;
        DWORD size;
        const wchar_t* name;
        bool withRecord;
        DeviceChange expected;
    } cases[] = {
        {DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, fullSize, path, true,
         {Kind::Arrival, reinterpret_cast<const char16_t*>(path)}},
        {DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, fullSize, path, true,
         {Kind::Removal, reinterpret_cast<const char16_t*>(path)}},
        // A name without its NUL inside the record ends with the record.
        {DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, nameOffset + 8, path, true, {Kind::Arrival, u"\\\\?\\"}},
        // Other device types and other events are no news of an interface.
        {DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, sizeof(DEV_BROADCAST_VOLUME), nullptr, true, {Kind::Other, u""}},
        {DBT_DEVNODES_CHANGED, 0, 0, nullptr, false, {Kind::Other, u""}},
    };
    BroadcastRecord record;
    for (const Case& c : cases) {
        const LPARAM data = c.withRecord ? record.Make(c.type, c.size, c.name) : 0;
        EXPECT_EQ(SendMessageW(running.window, WM_DEVICECHANGE, c.code, data), 1);
    }
    std::lock_guard<std::mutex> hold(sink.mutex);
    ASSERT_EQ(sink.changes.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(sink.changes[i].kind, cases[i].expected.kind) << i;
        EXPECT_TRUE(sink.changes[i].path == cases[i].expected.path) << i;
        EXPECT_EQ(sink.threads[i], running.thread.get_id()) << i;
    }
}

TEST(Win32MessageLoopTest, RawInputIsRegisteredForTheWindowAndDelivered) {
    RecordingSink sink;
    LoopThread running(sink);
    ASSERT_NE(running.window, nullptr);
    const uintptr_t window = running.loop.Target();
    EXPECT_TRUE(running.loop.RegisterRawInput({{0x01, 0x06, kRawInputSink, window},
                                               {0x01, 0x02, kRawInputSink, window},
                                               {0xFFC0, 0x01, kRawInputSink, window}}));
    UINT count = 0;
    ASSERT_EQ(GetRegisteredRawInputDevices(nullptr, &count, sizeof(RAWINPUTDEVICE)), 0u);
    EXPECT_EQ(count, 3u);

    // A key typed anywhere reaches the window in the background as raw keyboard input.
    INPUT key[2] = {};
    for (INPUT& k : key) {
        k.type = INPUT_KEYBOARD;
        k.ki.wScan = 0x1E;  // A
        k.ki.dwFlags = KEYEVENTF_SCANCODE;
    }
    key[1].ki.dwFlags |= KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(2, key, sizeof(INPUT)), 2u);
    ASSERT_TRUE(sink.WaitForInput(2));
    std::lock_guard<std::mutex> hold(sink.mutex);
    EXPECT_EQ(sink.inputs[0].kind, RawInput::Kind::Keyboard);
    EXPECT_EQ(sink.inputs[0].makeCode, 0x1E);
    EXPECT_EQ(sink.inputs[0].keyFlags & RI_KEY_BREAK, 0);
    EXPECT_EQ(sink.inputs[1].makeCode, 0x1E);
    EXPECT_NE(sink.inputs[1].keyFlags & RI_KEY_BREAK, 0);
}

}  // namespace
}  // namespace kvetest
