// The listener registry of the HID layer's base: connection listeners, the single slots and the
// retrying Read and Write.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "devicelib/Diagnostics.h"
#include "devicelib/hid/HIDLibBase.h"
#include "support/BenchFixture.h"

namespace kvetest {
namespace {

// A HID layer with a fixed set of devices whose reads and writes fail a set number of times.
class FakeLayer : public HIDLibBase {
public:
    using HIDLibBase::NotifyConnectionListeners;
    using HIDLibBase::NotifyInputListener;
    using HIDLibBase::Read;
    using HIDLibBase::Write;

    // Gives the known devices handles 1..n in order; these are what a newly registered connection
    // listener is told about.
    explicit FakeLayer(unsigned devices = 0) {
        for (unsigned i = 0; i < devices; ++i) {
            DeviceInfo d{};
            d.handle = i + 1;
            known.push_back(d);
        }
    }
    unsigned Initialize() override { return 0; }
    // Each call counts one attempt and fails while failures is still positive before its
    // decrement. With failures = 1, the first call fails and the second returns 0.
    unsigned Read(unsigned, HID_REPORT_TYPE, unsigned char*, unsigned) override {
        ++attempts;
        return failures-- > 0 ? 0xFEADFA11u : 0u;
    }
    unsigned Write(unsigned, HID_REPORT_TYPE, unsigned char*, unsigned) override {
        ++attempts;
        return failures-- > 0 ? 0x3F17FA11u : 0u;
    }
    // Walks known backwards and pushes each copy onto the front, so the chain comes out in known's
    // order; with no devices it returns null.
    DeviceInfo* GetDevices() override {
        DeviceInfo* head = nullptr;
        for (auto it = known.rbegin(); it != known.rend(); ++it) {
            auto* copy = new DeviceInfo(*it);
            copy->next = head;
            head = copy;
        }
        return head;
    }
    // next is read before the node is deleted, because the node cannot be touched afterwards.
    void FreeDevices(DeviceInfo* list) override {
        while (list) {
            DeviceInfo* next = list->next;
            delete list;
            list = next;
        }
    }
    std::vector<DeviceInfo> known;
    int failures = 0;
    int attempts = 0;
};

// Holds a connection listener's device handle and flag; InputListener reuses the two fields for an
// event's code and state.
struct Heard {
    uint32_t handle;
    uint32_t connected;
};
// One lock covers both vectors, because notifications can arrive on another thread, as in the
// concurrent test.
std::mutex g_lock;
std::vector<Heard> g_heardA, g_heardB;
// Set by the test that needs it, so SelfRemoving can reach the layer from inside a notification.
FakeLayer* g_layer = nullptr;

// Takes the connected flag from the first four bytes of the payload with memcpy, which makes no
// alignment assumption about the payload. A null device is recorded as handle 0.
void Note(std::vector<Heard>& into, DeviceInfo* d, void* e) {
    uint32_t connected;
    std::memcpy(&connected, e, 4);
    std::lock_guard<std::mutex> hold(g_lock);
    into.push_back({d ? d->handle : 0, connected});
}
void ListenerA(DeviceInfo* d, void* e) { Note(g_heardA, d, e); }
void ListenerB(DeviceInfo* d, void* e) { Note(g_heardB, d, e); }
// Unregisters itself and registers B from inside a notification.
void SelfRemoving(DeviceInfo* d, void* e) {
    Note(g_heardA, d, e);
    g_layer->UnregisterConnectionCallback(SelfRemoving);
    g_layer->RegisterConnectionCallback(ListenerB);
}
// Records the event's code in place of a handle and its state in place of the flag.
void InputListener(DeviceInfo*, void* e) {
    DeviceEvent event;
    std::memcpy(&event, e, sizeof event);
    std::lock_guard<std::mutex> hold(g_lock);
    g_heardA.push_back({event.code, event.state});
}

class ListenerRegistryTest : public BenchTest {
protected:
    // The recordings are globals that outlive each test, so they are emptied before each one.
    void SetUp() override {
        BenchTest::SetUp();
        g_heardA.clear();
        g_heardB.clear();
    }
};

TEST_F(ListenerRegistryTest, ANewListenerHearsOfEveryKnownDeviceOnceInOrder) {
    FakeLayer layer(3);
    layer.RegisterConnectionCallback(ListenerA);
    layer.RegisterConnectionCallback(ListenerA);  // a second registration is ignored
    ASSERT_EQ(g_heardA.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g_heardA[i].handle, i + 1);
        EXPECT_EQ(g_heardA[i].connected, 1u);
    }
    DeviceInfo d{};
    d.handle = 9;
    // A disconnection arrives as flag 0.
    layer.NotifyConnectionListeners(&d, false);
    ASSERT_EQ(g_heardA.size(), 4u);  // registered once, so told once
    EXPECT_EQ(g_heardA[3].connected, 0u);
}

// With no known devices, registering reports nothing, and unregistering a listener that was never
// added changes nothing.
TEST_F(ListenerRegistryTest, RegisteringWithNoDeviceAndUnregisteringStrangers) {
    FakeLayer layer;
    layer.RegisterConnectionCallback(ListenerA);
    EXPECT_TRUE(g_heardA.empty());
    layer.UnregisterConnectionCallback(ListenerB);  // never registered: no change
    DeviceInfo d{};
    layer.NotifyConnectionListeners(&d, true);
    EXPECT_EQ(g_heardA.size(), 1u);
    layer.UnregisterConnectionCallback(ListenerA);
    layer.NotifyConnectionListeners(&d, true);
    EXPECT_EQ(g_heardA.size(), 1u);
}

TEST_F(ListenerRegistryTest, InputSlotSilentWhenEmptyOrCleared) {
    FakeLayer layer;
    // The listener is expected to see code 0x04 from this event.
    DeviceEvent event{2, 1, 0x04, 1, 0};
    layer.NotifyInputListener(&event);  // nothing set: nothing happens
    layer.SetInputCallback(InputListener);
    layer.NotifyInputListener(&event);
    layer.SetInputCallback(nullptr);
    layer.NotifyInputListener(&event);
    ASSERT_EQ(g_heardA.size(), 1u);
    EXPECT_EQ(g_heardA[0].handle, 0x04u);
}

TEST_F(ListenerRegistryTest, ListenersMayChangeTheRegistryFromInsideANotification) {
    FakeLayer layer;
    g_layer = &layer;
    layer.RegisterConnectionCallback(SelfRemoving);
    DeviceInfo d{};
    d.handle = 5;
    layer.NotifyConnectionListeners(&d, true);  // SelfRemoving leaves, B joins (hears nothing yet)
    layer.NotifyConnectionListeners(&d, false);
    // SelfRemoving heard only the first notification and B only the second: the changes made
    // inside the first notification apply from the next notification on.
    EXPECT_EQ(g_heardA.size(), 1u);
    ASSERT_EQ(g_heardB.size(), 1u);
    EXPECT_EQ(g_heardB[0].connected, 0u);
}

// One thread notifies in a loop while this thread registers and unregisters 2000 times.
// Afterwards, a single notification must reach B exactly once, so the registry must end up
// consistent; A's recordings are not checked.
TEST_F(ListenerRegistryTest, HostThreadsRegisterWhileNotificationsRun) {
    FakeLayer layer;
    std::atomic<bool> stop{false};
    std::thread notifier([&] {
        DeviceInfo d{};
        while (!stop) layer.NotifyConnectionListeners(&d, true);
    });
    for (int i = 0; i < 2000; ++i) {
        layer.RegisterConnectionCallback(ListenerA);
        layer.UnregisterConnectionCallback(ListenerA);
    }
    stop = true;
    notifier.join();
    layer.RegisterConnectionCallback(ListenerB);
    DeviceInfo d{};
    layer.NotifyConnectionListeners(&d, true);
    EXPECT_EQ(g_heardB.size(), 1u);
}

// Under virtual time, retries r allows up to r + 1 attempts, with one numbered line and a 100 ms
// pause before each retry. For example, retries 5 with one failure makes 2 attempts, logs "#0",
// takes 100 ms and returns 0. Retries 0 makes a single attempt and returns its failure without
// logging or pausing.
TEST_F(ListenerRegistryTest, RetryingReadAndWriteMakeTheirAttemptsAndPauses) {
    bench.UseVirtualTime(true);
    struct Case {
        bool write;
        unsigned retries;
        int failures;
        int attempts;
        uint32_t status;
        const char* lines;
    } cases[] = {
        {false, 2, 100, 3, 0xFEADFA11, "Retrying HID READ #0\nRetrying HID READ #1\n"},
        {true, 2, 100, 3, 0x3F17FA11, "Retrying HID WRITE #0\nRetrying HID WRITE #1\n"},
        {false, 5, 1, 2, 0, "Retrying HID READ #0\n"},
        {true, 0, 100, 1, 0x3F17FA11, ""},
    };
    for (const Case& c : cases) {
        FakeLayer layer;
        layer.failures = c.failures;
        unsigned char report[4] = {};
        const uint32_t before = bench.Now();
        CapturedOutput out;
        // These are the base's five-argument Read and Write, made public by the using
        // declarations; they call the overrides above for each attempt.
        const unsigned status = c.write ? layer.Write(1, HID_REPORT_IO, report, 4, c.retries)
                                        : layer.Read(1, HID_REPORT_IO, report, 4, c.retries);
        EXPECT_EQ(out.Take(), c.lines);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(layer.attempts, c.attempts);
        EXPECT_EQ(bench.Now() - before, 100u * static_cast<uint32_t>(c.attempts - 1));
    }
}

TEST_F(ListenerRegistryTest, CopiesCarryTheListenersAndSlots) {
    FakeLayer layer(1);
    layer.RegisterConnectionCallback(ListenerA);
    layer.SetInputCallback(InputListener);
    // Copying the layer carries over its connection listener and input slot, so the copy's
    // notifications reach the same functions.
    FakeLayer copy(layer);
    DeviceInfo d{};
    copy.NotifyConnectionListeners(&d, true);
    DeviceEvent event{};
    copy.NotifyInputListener(&event);
    // The count is 3 because the original's registration reported its one device and the copy then
    // notified once and delivered one input.
    EXPECT_EQ(g_heardA.size(), 3u);  // registration report, the copy's notification, the input
}

}  // namespace
}  // namespace kvetest
