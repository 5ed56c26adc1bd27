// The HID layer's life: first enumeration, the message thread, arrivals and removals, set-up
// failures and shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "devicelib/hid/HIDLib.h"
#include "devicelib/hid/HidInfo.h"
#include "support/BenchFixture.h"

namespace kvetest {
namespace {

struct Heard {
    uint32_t handle;
    uint32_t productId;
    uint32_t connected;
    std::thread::id thread;
    bool stillListed;  // the record was still in the list during the call
};
// Guards g_heard and g_byListener, which callbacks fill from the message thread while the test
// thread reads them.
std::mutex g_lock;
std::vector<Heard> g_heard;

// Reads the first four bytes of the event as the connected flag (1 on arrival, 0 on removal in
// these tests); memcpy makes no assumption about the event's alignment. The list lookup happens
// before g_lock is taken, so the record's presence is sampled at the moment of the call.
void Listener(DeviceInfo* d, void* e) {
    uint32_t connected;
    std::memcpy(&connected, e, 4);
    HidInfo* record = nullptr;
    const bool listed = HIDLib::Instance()->InterfaceList().FindByHandle(d->handle, record);
    std::lock_guard<std::mutex> hold(g_lock);
    g_heard.push_back({d->handle, d->productId, connected, std::this_thread::get_id(), listed});
}

// Returns a copy under the lock, so callers can index the result while the message thread keeps
// appending.
std::vector<Heard> HeardSoFar() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_heard;
}

// Copies (handle, productId) pairs while walking the linked list through next, then releases the
// whole list with FreeDevices, so the returned vector outlives it.
std::vector<std::pair<uint32_t, uint32_t>> Listed() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    DeviceInfo* list = HIDLib::Instance()->GetDevices();
    for (DeviceInfo* d = list; d; d = d->next) out.emplace_back(d->handle, d->productId);
    HIDLib::Instance()->FreeDevices(list);
    return out;
}

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

class HIDLibLifecycleTest : public BenchTest {
protected:
    // Clears the shared record so callbacks heard in an earlier test do not count in this one.
    void SetUp() override {
        BenchTest::SetUp();
        std::lock_guard<std::mutex> hold(g_lock);
        g_heard.clear();
    }
};

// Three interfaces are plugged, but only the two with vendor 0x1038 are expected in the list.
// Numbers follow plugging order and skip the foreign interface, so instance 3 gets handle 2.
TEST_F(HIDLibLifecycleTest, FirstEnumerationListsTheMakersInterfacesInOrder) {
    Plug(MakeIdentity(0x1038, 0x1414, 1, 1, 0xFFC0, 33, 33, 515, u"Pad"));
    Plug(MakeIdentity(0x046A, 0x0011, 2));
    Plug(MakeIdentity(0x1038, 0x1500, 3));
    CapturedOutput out;
    EXPECT_EQ(HIDLib::Instance()->Initialize(), 0u);
    const std::string text = out.Take();
    EXPECT_EQ(Listed(), (Pairs{{1, 0x1414}, {2, 0x1500}}));

    const std::u16string path = MakeIdentity(0x1038, 0x1414, 1).path;
    // The path as the creation report prints it.
    const std::string upper = "\\\\?\\HID#VID_1038&PID_1414&MI_00#BENCH&1&0000#"
                              "{4D1E55B2-F16F-11CF-88CB-001111000030}";
    // The report is searched for, not compared whole, because the captured output holds other
    // lines around it.
    EXPECT_NE(text.find("Created HidInfo\n===============\nPath:      " + upper +
                        "\nName:      Pad\nVID:       0x1038\nPID:       0x1414\n"
                        "Usage:     0x1\nUsagePage: 0xffc0\n"),
              std::string::npos)
        << text;

    // GetDeviceInfo hands back a record that the caller frees with FreeDevices. A handle nobody
    // has, such as 99, yields nullptr.
    DeviceInfo* info = HIDLib::Instance()->GetDeviceInfo(1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(NameOf(*info), "Pad");
    EXPECT_EQ(info->inputReportLength, 33u);
    EXPECT_EQ(info->featureReportLength, 515u);
    HIDLib::Instance()->FreeDevices(info);
    EXPECT_EQ(HIDLib::Instance()->GetDeviceInfo(99), nullptr);

    // A second Initialize starts nothing and changes nothing.
    ASSERT_TRUE(WaitForMessageThread());
    // This waits for the thread first, so the second Initialize meets a running loop and must not
    // attach another one.
    EXPECT_EQ(HIDLib::Instance()->Initialize(), 0u);
    Settle();
    EXPECT_EQ(bench.AttachedLoops(), 1u);
    EXPECT_EQ(Listed(), (Pairs{{1, 0x1414}, {2, 0x1500}}));
}

// If open, attributes or caps fails, that interface gets no record and uses up no number. A failed
// product string still gets a record, with an empty name, and takes handle 1 even though it was
// plugged fourth.
TEST_F(HIDLibLifecycleTest, InterfacesThatCannotBeDescribedGetNoRecordAndNoNumber) {
    struct Fault {
        const char* what;
        // A pointer to member lets one loop raise a different fault flag on each device.
        std::atomic<bool> kve::sim::HidFaults::*flag;
    } faults[] = {{"open", &kve::sim::HidFaults::open},
                  {"attributes", &kve::sim::HidFaults::attributes},
                  {"caps", &kve::sim::HidFaults::caps}};
    // Each device gets its own instance, so each has its own path.
    unsigned instance = 1;
    for (const Fault& f : faults) {
        auto device = std::make_shared<VirtualHid>(MakeIdentity(0x1038, 0x2000, instance++));
        (device->faults.*f.flag) = true;
        bench.Plug(device);
    }
    auto nameless = std::make_shared<VirtualHid>(MakeIdentity(0x1038, 0x3000, instance++));
    nameless->faults.productString = true;
    bench.Plug(nameless);
    CapturedOutput out;
    HIDLib::Instance()->Initialize();
    out.Take();
    EXPECT_EQ(Listed(), (Pairs{{1, 0x3000}}));
    DeviceInfo* info = HIDLib::Instance()->GetDeviceInfo(1);
    ASSERT_NE(info, nullptr);
    // An empty name: the first character is the terminator.
    EXPECT_EQ(info->name[0], 0);
    HIDLib::Instance()->FreeDevices(info);
}

TEST_F(HIDLibLifecycleTest, ArrivalsAndRemovalsReachListenersOnTheMessageThread) {
    Plug(MakeIdentity(0x1038, 0x1414, 1));
    CapturedOutput out;
    HIDLib::Instance()->Initialize();
    ASSERT_TRUE(WaitForMessageThread());
    HIDLib::Instance()->RegisterConnectionCallback(Listener);
    // Registering replays the already-listed interface at once, on the registering thread, before
    // any later change.
    ASSERT_EQ(HeardSoFar().size(), 1u);
    EXPECT_EQ(HeardSoFar()[0].thread, std::this_thread::get_id());

    // Another maker's interface arriving later is listed too.
    auto foreign = Plug(MakeIdentity(0x046A, 0x0011, 2));
    // Later changes arrive asynchronously on the message thread, so the test polls.
    ASSERT_TRUE(Eventually([] { return HeardSoFar().size() == 2; }));
    Heard arrival = HeardSoFar()[1];
    EXPECT_EQ(arrival.connected, 1u);
    EXPECT_EQ(arrival.handle, 2u);
    EXPECT_NE(arrival.thread, std::this_thread::get_id());

    bench.Unplug(foreign->Identity().path);
    ASSERT_TRUE(Eventually([] { return HeardSoFar().size() == 3; }));
    Heard removal = HeardSoFar()[2];
    EXPECT_EQ(removal.connected, 0u);
    EXPECT_EQ(removal.handle, 2u);
    // The listener heard the removal while the record could still be found, so the record goes
    // only after listeners are told.
    EXPECT_TRUE(removal.stillListed);  // told before the record goes
    EXPECT_EQ(removal.thread, arrival.thread);
    // Settle lets the removal finish before the list is checked.
    Settle();
    HidInfo* record = nullptr;
    EXPECT_FALSE(HIDLib::Instance()->InterfaceList().FindByHandle(2, record));

    // Plugged in again, it gets the next unused number.
    Plug(MakeIdentity(0x046A, 0x0011, 2));
    ASSERT_TRUE(Eventually([] { return HeardSoFar().size() == 4; }));
    // Numbers are not reused: the returning interface gets 3, not its old 2.
    EXPECT_EQ(HeardSoFar()[3].handle, 3u);
    const std::string text = out.Take();
    // The printed product ID has no leading zeros, so 0x0011 appears as 0x11.
    EXPECT_NE(text.find("PID:       0x11\n"), std::string::npos);
}

// Listeners numbered 0 to kListeners - 1, each with its own record of what it heard.
constexpr size_t kListeners = 96;
// One record per listener, indexed by the template argument N.
std::array<std::vector<std::pair<uint32_t, uint32_t>>, kListeners> g_byListener;

// Each N instantiates a separate function with its own address, so 96 distinct callbacks can be
// registered. The callback carries no context that could tell them apart.
template <size_t N>
void NumberedListener(DeviceInfo* d, void* e) {
    uint32_t connected;
    std::memcpy(&connected, e, 4);
    std::lock_guard<std::mutex> hold(g_lock);
    g_byListener[N].emplace_back(d->handle, connected);
}

// Expands the index sequence into an array of the 96 function pointers.
template <size_t... N>
constexpr std::array<DeviceLibCallback, kListeners> MakeListeners(std::index_sequence<N...>) {
    return {&NumberedListener<N>...};
}

TEST_F(HIDLibLifecycleTest, ListenersRegisteringWhileDevicesComeAndGoHearEachChangeOnceInOrder) {
    const auto listeners = MakeListeners(std::make_index_sequence<kListeners>());
    std::vector<HidIdentity> identities;
    // Six paths with the same product ID; churn picks among them at random.
    for (unsigned i = 1; i <= 6; ++i) identities.push_back(MakeIdentity(0x1038, 0x1400, i));
    for (size_t i = 0; i < 3; ++i) Plug(identities[i]);
    CapturedOutput out;
    HIDLib::Instance()->Initialize();
    ASSERT_TRUE(WaitForMessageThread());

    // Two threads work on the same paths, one plugging what is absent, the other unplugging what
    // is present, while four threads register the listeners at random moments.
    std::atomic<bool> stop{false};
    // The plugger adds only paths that are absent. The unplugger removes a random path whether or
    // not it is present, so some of its calls find nothing.
    auto churn = [&](bool plugging, unsigned seed) {
        std::minstd_rand random(seed);
        while (!stop) {
            const HidIdentity& id = identities[random() % identities.size()];
            if (plugging && !bench.Find(id.path))
                bench.Plug(std::make_shared<VirtualHid>(id));
            else if (!plugging)
                bench.Unplug(id.path);
            // Pauses of 0 to 99 microseconds let plugging and unplugging interleave.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 100));
        }
    };
    std::thread plugger(churn, true, 1u), unplugger(churn, false, 2u);
    std::vector<std::thread> registrants;
    for (size_t t = 0; t < 4; ++t) {
        registrants.emplace_back([&, t] {
            // Fixed seeds, different from the churn seeds 1 and 2, make each thread's pauses
            // repeatable.
            std::minstd_rand random(static_cast<unsigned>(t) + 10);
            // Thread t registers listeners t, t+4, t+8, and so on, so the four threads cover all
            // 96 with 24 each.
            for (size_t i = t; i < kListeners; i += 4) {
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
                HIDLib::Instance()->RegisterConnectionCallback(listeners[i]);
            }
        });
    }
    for (auto& thread : registrants) thread.join();
    // Churn continues for a while after the last registration, so late listeners also hear
    // changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    plugger.join();
    unplugger.join();
    // Settle lets every posted change reach the listeners before the records are read.
    Settle();

    std::set<uint32_t> listed;
    for (const auto& [handle, productId] : Listed()) listed.insert(handle);
    EXPECT_EQ(listed.size(), bench.Devices().size()) << "the list follows the bench";
    std::lock_guard<std::mutex> hold(g_lock);
    for (size_t n = 0; n < kListeners; ++n) {
        std::map<uint32_t, std::vector<uint32_t>> perInterface;
        // Groups what this listener heard by handle. Because numbers are not reused, a handle may
        // see at most one arrival and then one removal.
        for (const auto& [handle, connected] : g_byListener[n]) perInterface[handle].push_back(connected);
        std::set<uint32_t> believed;
        for (const auto& [handle, heard] : perInterface) {
            // A removal heard alone, a repeated event, or a removal before its arrival all fail
            // here.
            const bool inOrder = heard == std::vector<uint32_t>{1} ||
                                 heard == std::vector<uint32_t>{1, 0};
            EXPECT_TRUE(inOrder) << "listener " << n << ", interface " << handle << ": "
                                 << ::testing::PrintToString(heard);
            // The handles whose last news was an arrival must be exactly the listed ones.
            if (heard.back() == 1) believed.insert(handle);
        }
        EXPECT_EQ(believed, listed) << "listener " << n;
    }
}

TEST_F(HIDLibLifecycleTest, ARepeatedArrivalKeepsOneRecordThatLeavesWithTheInterface) {
    HIDLib::Instance()->Initialize();
    ASSERT_TRUE(WaitForMessageThread());
    HIDLib::Instance()->RegisterConnectionCallback(Listener);
    CapturedOutput out;
    auto device = Plug(MakeIdentity(0x1038, 0x1414, 1));
    Settle();
    // Posts a second arrival for a path already recorded, without plugging anything new.
    bench.PostDeviceChange({kve::platform::DeviceChange::Kind::Arrival, device->Identity().path});
    Settle();
    EXPECT_EQ(Listed(), (Pairs{{1, 0x1414}}));  // same record, same number
    bench.Unplug(device->Identity().path);
    Settle();
    EXPECT_TRUE(Listed().empty());
    const auto heard = HeardSoFar();
    // Only the first arrival and the removal are heard; the repeated arrival adds no callback.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].connected, 1u);
    EXPECT_EQ(heard[1].connected, 0u);
}

// The bench finds an interface by its path in any case, and a path plugged twice is found and
// unplugged in plugging order.
TEST_F(HIDLibLifecycleTest, TheBenchFindsPathsInAnyCaseAndInPluggingOrder) {
    // first and twin share one path (both are instance 1) but have different names, so the test
    // can tell which one Find returns.
    auto first = Plug(MakeIdentity(0x1038, 0x1414, 1));
    auto twin = Plug(MakeIdentity(0x1038, 0x1414, 1, 1, 0xFFC0, 33, 33, 33, u"Twin"));
    auto other = Plug(MakeIdentity(0x1038, 0x1415, 2));
    const std::u16string path = first->Identity().path;
    std::u16string upper = path;
    // Upper-cases ASCII letters only; the assertion below makes sure the path contained some.
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    ASSERT_NE(upper, path);
    EXPECT_EQ(bench.Find(upper), first);
    // Unplug removes the earliest plugged match, leaving twin under the same path.
    EXPECT_TRUE(bench.Unplug(upper));
    EXPECT_EQ(bench.Find(path), twin);
    EXPECT_EQ(bench.Devices(), (std::vector<std::shared_ptr<VirtualHid>>{twin, other}));
    EXPECT_TRUE(bench.Unplug(path));
    EXPECT_EQ(bench.Find(path), nullptr);
    // Unplug reports false when no interface has the path.
    EXPECT_FALSE(bench.Unplug(path));
    EXPECT_EQ(bench.Find(other->Identity().path), other);
}

// The bench's delivery wait ends once the loop has handled every change posted before it (not
// merely taken it off the queue), and a delivery that itself waits is not held up by its own loop.
TEST_F(HIDLibLifecycleTest, TheBenchsDeliveryWaitEndsWhenEveryPostedChangeIsHandled) {
    // Counts handled changes on the loop's own thread.
    struct CountingSink : kve::platform::MessageSink {
        std::atomic<int> handled{0};
        std::atomic<int> nestedWait{-1};  // -1: not tried; then 1 (ended) or 0 (ran out)
        void OnDeviceChange(const kve::platform::DeviceChange&) override {
            // The first delivery waits from inside the loop's handler. Recording 1 means the wait
            // returned true instead of blocking on its own unfinished delivery.
            if (nestedWait == -1) nestedWait = Bench::Instance().WaitForDelivery() ? 1 : 0;
            // Yielding widens the gap between taking a change off the queue and finishing it, so a
            // wait that ended on dequeue would see fewer than 3 handled.
            std::this_thread::yield();
            ++handled;
        }
    } sink;
    kve::sim::BenchMessageLoop loop;
    // The loop is attached, opened and watching, and the bench's listener is up, before the runner
    // thread starts and any plug is posted.
    ASSERT_TRUE(loop.Attach(&sink));
    ASSERT_TRUE(loop.Open());
    ASSERT_TRUE(loop.WatchDevices());
    ASSERT_TRUE(bench.WaitForListener());
    std::thread runner([&loop] { loop.Run(); });
    for (unsigned instance = 1; instance <= 3; ++instance) Plug(MakeIdentity(0x1038, 0x1414, instance));
    EXPECT_TRUE(bench.WaitForDelivery());
    EXPECT_EQ(sink.handled.load(), 3);
    EXPECT_EQ(sink.nestedWait.load(), 1);
    // Quit ends Run, so the join returns; unwatching comes after the loop has stopped.
    loop.Quit();
    runner.join();
    loop.UnwatchDevices();
}

TEST_F(HIDLibLifecycleTest, OtherDeviceChangesAreIgnored) {
    HIDLib::Instance()->Initialize();
    ASSERT_TRUE(WaitForMessageThread());
    HIDLib::Instance()->RegisterConnectionCallback(Listener);
    auto device = std::make_shared<VirtualHid>(MakeIdentity(0x1038, 0x1414, 1));
    // The interface exists but the news is of another kind (another device type, an event that is
    // neither arrival nor removal); then a removal of a path nobody knows.
    bench.Plug(device);
    Settle();
    // The count is taken after Settle. Registration replayed each listed interface once, so
    // HeardSoFar must still equal it at the end.
    const size_t known = Listed().size();
    using Kind = kve::platform::DeviceChange::Kind;
    bench.PostDeviceChange({Kind::Other, device->Identity().path});
    // A removal for a path that has no record.
    bench.PostDeviceChange({Kind::Removal, u"\\\\?\\HID#NOBODY"});
    Settle();
    EXPECT_EQ(Listed().size(), known);
    EXPECT_EQ(HeardSoFar().size(), known);
}

// Runs each failure in a child process through EXPECT_EXIT.
TEST_F(HIDLibLifecycleTest, MessageThreadSetUpFailuresLeaveTheFirstListWorking) {
    // Each process may start its message thread once; run each failure in a child process.
    struct Case {
        const char* what;
        std::atomic<bool> kve::sim::SystemFaults::*flag;
    } cases[] = {{"class", &kve::sim::SystemFaults::registerClass},
                 {"window", &kve::sim::SystemFaults::createWindow},
                 {"notifications", &kve::sim::SystemFaults::registerNotifications}};
    for (const Case& c : cases) {
        auto child = [&c] {
                Bench& b = Bench::Instance();
                b.faults.*c.flag = true;
                b.Plug(std::make_shared<VirtualHid>(MakeIdentity(0x1038, 0x1414, 1)));
                // Initialize must still report 0 when the message thread's set-up fails. The
                // distinct exit codes 10, 11 and 12 tell which check failed.
                if (HIDLib::Instance()->Initialize() != 0) std::_Exit(10);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // After 100 ms, no loop may be attached.
                if (b.AttachedLoops() != 0) std::_Exit(11);
                b.faults.*c.flag = false;
                // With the fault cleared, this interface still goes unlisted, because no
                // notifications reach the library. The list stays as the first enumeration left
                // it.
                b.Plug(std::make_shared<VirtualHid>(MakeIdentity(0x1038, 0x1415, 2)));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (Listed() != Pairs{{1, 0x1414}}) std::_Exit(12);
                std::_Exit(0);
        };
        // The empty pattern accepts any stderr; only the exit code matters.
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << c.what;
    }
}

TEST_F(HIDLibLifecycleTest, ThreadCreationFailureSkipsTheEnumerationUntilALaterTry) {
    Plug(MakeIdentity(0x1038, 0x1414, 1));
    bench.faults.createThread = true;
    CapturedOutput out;
    // When thread creation fails, Initialize returns this status and builds no list.
    EXPECT_EQ(HIDLib::Instance()->Initialize(), 0xDEADBEEFu);
    EXPECT_TRUE(Listed().empty());
    bench.faults.createThread = false;
    // A later Initialize retries the whole start-up and enumerates.
    EXPECT_EQ(HIDLib::Instance()->Initialize(), 0u);
    EXPECT_EQ(Listed(), (Pairs{{1, 0x1414}}));
    EXPECT_TRUE(WaitForMessageThread());
}

TEST_F(HIDLibLifecycleTest, ShutdownEndsTheThreadAndClosesEveryFile) {
    auto child = [] {
            // Points standard output at stderr so EXPECT_EXIT can match the library's lines.
            dup2(2, 1);  // the library's lines go to standard output; the check reads stderr
            Bench& b = Bench::Instance();
            auto device = std::make_shared<VirtualHid>(
                MakeIdentity(0x1038, 0x1414, 1, 1, 0xFFC0, 4, 4, 4, u"Pad"));
            b.Plug(device);
            HIDLib::Instance()->Initialize();
            // Exit codes 4 and 3 tell a listener that never came up from a failed write.
            if (!b.WaitForListener()) std::_Exit(4);
            unsigned char report[4] = {0, 1, 2, 3};
            // The feature write is the transfer whose file opening prints the "Opened Pad" line.
            if (HIDLib::Instance()->Write(1, HID_REPORT_FEATURE, report, 4) != 0) std::_Exit(3);
            // std::exit runs static destructors, which std::_Exit would skip; the "Closed Pad"
            // line depends on them.
            std::exit(0);  // static destruction: quit, join, close
    };
    // The file opened by the transfer, then closed at exit (a matcher rather than a regular
    // expression: the simple expressions of some platforms have no alternation).
    auto openedThenClosed = ::testing::Truly([](const std::string& text) {
        const size_t opened = text.find("Opened Pad\n");
        // Searching from the opened position requires "Closed" to come after "Opened".
        return opened != std::string::npos && text.find("Closed Pad\n", opened) != std::string::npos;
    });
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), openedThenClosed);
}

}  // namespace
}  // namespace kvetest
