// The DeviceLib singleton: its factory, device lists, callback kinds and the firmware frame.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "devicelib/DeviceLib.h"
#include "devicelib/DeviceLibFactory.h"
#include "support/BenchFixture.h"
#include "support/Chunks.h"

namespace kvetest {
namespace {

// One captured callback invocation: a copy of the device record (when one was passed), the first
// one or two 32-bit words of the event, and the calling thread, so tests can check both content
// and which thread delivered it.
struct Call {
    DeviceInfo device{};
    bool hadDevice = false;
    uint32_t a = 0;
    uint32_t b = 0;
    std::thread::id thread;
};

// Guards both vectors and g_chains, since callbacks may arrive on a library thread while the test
// thread reads or clears them.
std::mutex g_callsLock;
std::vector<Call> g_calls;
// Filled only by OnFirmwareOther, so a test can show that a replaced callback is never invoked.
std::vector<Call> g_otherCalls;

// Copies the record by value so the test keeps no pointer into the library's memory. The event is
// read with memcpy because a void pointer carries no alignment guarantee. `words` is the number of
// 4-byte words the event holds. The lock is held only for the push, after all copying is done.
void Record(std::vector<Call>& into, DeviceInfo* device, const void* event, size_t words) {
    Call call;
    call.hadDevice = device != nullptr;
    if (device) call.device = *device;
    std::memcpy(&call.a, event, 4);
    if (words > 1) std::memcpy(&call.b, static_cast<const uint8_t*>(event) + 4, 4);
    call.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> hold(g_callsLock);
    into.push_back(call);
}

// Connection events are read as one word (1 connected, 0 removed). Firmware events are read as two
// (status, then a value).
void OnConnection(DeviceInfo* device, void* event) { Record(g_calls, device, event, 1); }
void OnFirmware(DeviceInfo* device, void* event) { Record(g_calls, device, event, 2); }
void OnFirmwareOther(DeviceInfo* device, void* event) { Record(g_otherCalls, device, event, 2); }
// Used where a test checks only the status returned by registration.
void Ignore(DeviceInfo*, void*) {}

class DeviceLibTest : public BenchTest {
protected:
    // Clears the shared vectors under the lock, so calls left over from an earlier test never
    // count in this one.
    void SetUp() override {
        BenchTest::SetUp();
        std::lock_guard<std::mutex> hold(g_callsLock);
        g_calls.clear();
        g_otherCalls.clear();
    }
};

// Exposes the firmware frame, which the protocol libraries run their operations in.
class FrameProbe : public DeviceLib {
public:
    using DeviceLib::firmwareDevice;
    using DeviceLib::hid;
    using DeviceLib::kve;
    using DeviceLib::rq4;
    using DeviceLib::z5;
    using DeviceLib::RunFirmwareFrame;
};

// Makes a FrameProbe the library's singleton, as a host with its own factory would.
FrameProbe* InstallFrameProbe() {
    // Returns the same function-static FrameProbe on every call, so every test that installs the
    // probe shares one object that outlives each test.
    struct ProbeFactory : DeviceLibFactory {
        DeviceLib* NewDeviceLib() override {
            static FrameProbe probe;
            return &probe;
        }
    };
    // Static so that the pointer handed to SetFactory stays valid for the rest of the run.
    static ProbeFactory factory;
    DeviceLib::SetFactory(&factory);
    // The cast holds only because Instance returns what the installed factory made, as
    // NewFactoryMakesTheNextInstance checks.
    return static_cast<FrameProbe*>(DeviceLib::Instance());
}

TEST_F(DeviceLibTest, DeviceListsBeforeAndAfterInitialize) {
    // A non-null sentinel, so the test shows that GetDevices writes null rather than leaving the
    // caller's value alone.
    DeviceInfo* list = reinterpret_cast<DeviceInfo*>(0x1);
    // Before Initialize there is no HID layer: an empty list and the HID layer's status.
    EXPECT_EQ(DeviceLib_GetDevices(&list), DL_STATUS_NO_HID);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(DeviceLib_FreeDevices(nullptr), 0u);

    // With nothing plugged, Initialize succeeds and the list is still null, now with status 0.
    DeviceLib_Initialize();
    list = reinterpret_cast<DeviceInfo*>(0x1);
    EXPECT_EQ(DeviceLib_GetDevices(&list), 0u);
    EXPECT_EQ(list, nullptr);
}

TEST_F(DeviceLibTest, OneFreeDevicesCallFreesAThreeRecordList) {
    // Three interfaces with product ids 0x100, 0x101 and 0x102, plugged in that order.
    for (unsigned i = 0; i < 3; ++i) Plug(MakeIdentity(0x1038, static_cast<uint16_t>(0x100 + i), i));
    {
        // Swallows the diagnostics Initialize prints.
        CapturedOutput out;
        DeviceLib_Initialize();
    }
    DeviceInfo* list = nullptr;
    ASSERT_EQ(DeviceLib_GetDevices(&list), 0u);
    std::vector<uint32_t> products;
    // Walking `next` gives the records in plug order.
    for (DeviceInfo* d = list; d; d = d->next) products.push_back(d->productId);
    EXPECT_EQ(products, (std::vector<uint32_t>{0x100, 0x101, 0x102}));
    // The leak checker of the sanitizer build verifies that all three records are gone.
    EXPECT_EQ(DeviceLib_FreeDevices(list), 0u);
}

TEST_F(DeviceLibTest, CallbackKindsBeforeAndAfterInitialize) {
    // The status and the diagnostic line expected for each kind before Initialize. An empty line
    // means nothing may be printed at all.
    struct Case {
        uint32_t kind;
        uint32_t before;
        const char* beforeLine;
    } cases[] = {
        {DLCB_CONNECTION, DL_STATUS_NO_HID, "HIDLib not initialized?\n"},
        {DLCB_FIRMWARE, 0, ""},
        {DLCB_FIRMWARE2, 0, ""},
        {DLCB_INPUT, DL_STATUS_NO_HID, "HIDLib not initialized?\n"},
        {DLCB_CMDINTERFACE, DL_STATUS_NO_HID, "HIDLib not initialized?\n"},
        {DLCB_KVECOMMAND, 0, ""},
        {6, 0, "Unknown callback type\n"},
        {0xFFFFFFFF, 0, "Unknown callback type\n"},
    };
    // The prefix Report writes: the function signature, then a newline and a tab.
    const std::string header =
        "*DEVICELIB* - unsigned int DeviceLib::SetCallback(unsigned int, DeviceLibCallback)\n\t";
    for (const Case& c : cases) {
        CapturedOutput out;
        EXPECT_EQ(DeviceLib_SetCallback(c.kind, Ignore), c.before) << c.kind;
        const std::string text = out.Take();
        // Kinds 6 and 0xFFFFFFFF return 0 yet print "Unknown callback type". The firmware and
        // KVE-command kinds return 0 silently even before Initialize.
        EXPECT_EQ(text, *c.beforeLine ? header + c.beforeLine : "") << c.kind;
    }
    DeviceLib_Initialize();
    for (const Case& c : cases) {
        CapturedOutput out;
        // After Initialize every kind returns 0, unknown ones included. Only the absence of "not
        // initialized" is checked, so the unknown-kind line may still appear.
        EXPECT_EQ(DeviceLib_SetCallback(c.kind, Ignore), 0u) << c.kind;
        const std::string text = out.Take();
        EXPECT_EQ(text.find("not initialized"), std::string::npos) << c.kind;
    }
}

// Plugs the maker's interfaces with these product ids, starts the library and registers the
// connection callback, which must have heard of each as connected, on this thread, by then.
void RegisterWithInterfacesListed(const std::vector<uint16_t>& productIds, DeviceLibCallback callback) {
    Bench& bench = Bench::Instance();
    for (size_t i = 0; i < productIds.size(); ++i)
        bench.Plug(std::make_shared<VirtualHid>(MakeIdentity(0x1038, productIds[i], static_cast<unsigned>(i + 1))));
    {
        CapturedOutput out;
        DeviceLib_Initialize();
    }
    // Registration delivers the reports synchronously. The checks below run without waiting and
    // require one call per product id, each with a == 1 and on this thread.
    EXPECT_EQ(DeviceLib_SetCallback(DLCB_CONNECTION, callback), 0u);
    std::lock_guard<std::mutex> hold(g_callsLock);
    // An ASSERT failure here returns only from this helper, and the calling test continues.
    ASSERT_EQ(g_calls.size(), productIds.size());
    for (const Call& call : g_calls) {
        EXPECT_EQ(call.a, 1u);
        EXPECT_EQ(call.thread, std::this_thread::get_id());
    }
}

TEST_F(DeviceLibTest, ConnectionCallbackHearsOfKnownDevicesOnTheRegisteringThread) {
    RegisterWithInterfacesListed({0x1414, 0x1415}, OnConnection);
    std::lock_guard<std::mutex> hold(g_callsLock);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].device.productId, 0x1414u);
    EXPECT_EQ(g_calls[1].device.productId, 0x1415u);
}

TEST_F(DeviceLibTest, InitializeFillsTheFieldsADerivedClassSees) {
    {
        // Constructed directly, not through the factory, so it is not the singleton and has never
        // been initialized.
        const FrameProbe fresh;  // every field null after construction
        EXPECT_EQ(fresh.hid.get(), nullptr);
        EXPECT_EQ(fresh.z5.get(), nullptr);
        EXPECT_EQ(fresh.rq4.get(), nullptr);
        EXPECT_EQ(fresh.kve.get(), nullptr);
        EXPECT_EQ(fresh.firmwareDevice, nullptr);
    }
    // Installed before Initialize, so Initialize fills the probe's own fields.
    FrameProbe* probe = InstallFrameProbe();
    {
        CapturedOutput out;
        ASSERT_EQ(DeviceLib_Initialize(), 0u);
    }
    // z5 stays null here: the mouse-family library is not loadable in this test.
    EXPECT_NE(probe->hid.get(), nullptr);
    EXPECT_NE(probe->rq4.get(), nullptr);
    EXPECT_NE(probe->kve.get(), nullptr);
    // Restores the default factory for later tests. The probe itself lives on as a static.
    DeviceLib::SetFactory(nullptr);
}

// The report at registration is one list of copies: a host walking `next` from any record sees
// the rest of the interfaces, in list order, and then the end.
std::vector<std::vector<uint32_t>> g_chains;
void OnConnectionWalkingTheList(DeviceInfo* device, void* event) {
    std::vector<uint32_t> chain;
    // Capped at 8 records so that a cycle in `next` cannot hang the test.
    for (const DeviceInfo* d = device; d != nullptr && chain.size() < 8; d = d->next)
        chain.push_back(d->productId);
    // Record takes g_callsLock itself, so the lock below is taken only after it returns.
    // std::mutex is not recursive, so taking it first would deadlock.
    Record(g_calls, device, event, 1);
    std::lock_guard<std::mutex> hold(g_callsLock);
    g_chains.push_back(std::move(chain));
}

TEST_F(DeviceLibTest, TheRegistrationReportsRecordsLinkTheRestOfTheList) {
    // SetUp does not clear g_chains, so it is cleared here.
    g_chains.clear();
    RegisterWithInterfacesListed({0x1401, 0x1402, 0x1403}, OnConnectionWalkingTheList);
    {
        std::lock_guard<std::mutex> hold(g_callsLock);
        // Record k links to k+1. The first report sees all three ids, the second sees two, the
        // third sees one.
        EXPECT_EQ(g_chains, (std::vector<std::vector<uint32_t>>{
                                {0x1401, 0x1402, 0x1403}, {0x1402, 0x1403}, {0x1403}}));
        // Cleared before the hot-plug changes, so only the reports of those changes are counted.
        g_calls.clear();
        g_chains.clear();
    }
    // A later change is a record of its own, and a removal of a listed one too.
    Plug(MakeIdentity(0x1038, 0x1404, 4));
    // The path comes from an identity rebuilt with the same arguments as the interface plugged
    // earlier.
    bench.Unplug(MakeIdentity(0x1038, 0x1402, 2).path);
    Settle();
    std::lock_guard<std::mutex> hold(g_callsLock);
    ASSERT_EQ(g_calls.size(), 2u);
    // The plug reports 1 and the removal reports 0. Each is a lone record whose `next` is null, so
    // each chain holds one id.
    EXPECT_EQ(g_calls[0].a, 1u);
    EXPECT_EQ(g_calls[1].a, 0u);
    EXPECT_EQ(g_chains, (std::vector<std::vector<uint32_t>>{{0x1404}, {0x1402}}));
}

TEST_F(DeviceLibTest, NewFactoryMakesTheNextInstance) {
    struct OwnFactory : DeviceLibFactory {
        DeviceLib* NewDeviceLib() override { return &own; }
        // A member, so it lives as long as the factory. The factory is unset before it goes out of
        // scope at the end of the test.
        DeviceLib own;
    };
    // Instance returns the same object on repeated calls until the factory changes.
    DeviceLib* first = DeviceLib::Instance();
    EXPECT_EQ(first, DeviceLib::Instance());
    OwnFactory factory;
    DeviceLib::SetFactory(&factory);
    EXPECT_EQ(DeviceLib::Instance(), &factory.own);
    DeviceLib::SetFactory(nullptr);  // back to a default factory
    EXPECT_EQ(DeviceLib::Instance(), first);
}

TEST_F(DeviceLibTest, CloneDeviceInfoCopiesNameAndNumbersButNotTheLink) {
    DeviceInfo source{};
    // No terminator anywhere, so the copy is bounded by the array's size.
    for (auto& unit : source.name) unit = u'x';  // no terminator anywhere
    source.handle = 7;
    source.productId = 0x1414;
    source.vendorId = 0x1038;
    source.usage = 1;
    source.usagePage = 0xFFC0;
    source.inputReportLength = 33;
    source.outputReportLength = 34;
    source.featureReportLength = 515;
    // `next` points back at the source, and the clone must still come out with a null link.
    source.next = &source;
    DeviceInfo* copy = DeviceLib::CloneDeviceInfo(source);
    // Compares byte for byte every field declared before `next`.
    EXPECT_EQ(std::memcmp(copy, &source, offsetof(DeviceInfo, next)), 0);
    EXPECT_EQ(copy->next, nullptr);

    // A short name stops after its terminator: what follows stays zero.
    source.name[3] = 0;
    DeviceInfo* shortName = DeviceLib::CloneDeviceInfo(source);
    EXPECT_EQ(shortName->name[2], u'x');
    EXPECT_EQ(shortName->name[4], 0);
    // The clones are freed with delete, as CloneDeviceInfo allocates them with new.
    delete copy;
    delete shortName;
}

TEST_F(DeviceLibTest, FirmwareFrameReportsStartProgressAndOutcome) {
    // Report lengths 33, 33 and 515 and the name "Pad". The firmware events below must carry the
    // name but zero lengths.
    Plug(MakeIdentity(0x1038, 0x1414, 1, 1, 0xFFC0, 33, 33, 515, u"Pad"));
    FrameProbe* lib = InstallFrameProbe();
    DeviceLib_Initialize();
    DeviceInfo* list = nullptr;
    DeviceLib_GetDevices(&list);
    ASSERT_NE(list, nullptr);
    const uint32_t handle = list->handle;
    DeviceLib_FreeDevices(list);
    DeviceLib_SetCallback(DLCB_FIRMWARE, OnFirmwareOther);
    // A second registration for the firmware events replaces the first, so g_otherCalls must stay
    // empty.
    DeviceLib_SetCallback(DLCB_FIRMWARE2, OnFirmware);  // replaces the first one

    // Each progress call becomes one PROGRESS event, between STARTED and the outcome.
    auto succeed = [](void (*progress)(unsigned)) {
        progress(50);
        progress(100);
        return 0u;
    };
    auto fail = [](void (*progress)(unsigned)) {
        progress(10);
        // The FAILED event carries this raw status, while the frame returns the mapped one.
        return 0x09E9FA11u;
    };
    // map(0) would give DL_STATUS_FLASH_FAILED, yet the succeeding frame returns 0, so a zero
    // status never goes through map.
    auto map = [](unsigned status) { return status == 0x09E9FA11u ? DL_STATUS_BAD_FILE : DL_STATUS_FLASH_FAILED; };

    EXPECT_EQ(lib->RunFirmwareFrame(handle, succeed, map), 0u);
    EXPECT_EQ(lib->RunFirmwareFrame(handle, fail, map), DL_STATUS_BAD_FILE);
    // The frame clears the device it worked on once it ends, whatever the outcome.
    EXPECT_EQ(lib->firmwareDevice, nullptr);
    // No device: no notification at all.
    EXPECT_EQ(lib->RunFirmwareFrame(handle + 100, succeed, map), DL_STATUS_NO_DEVICE);

    std::lock_guard<std::mutex> hold(g_callsLock);
    EXPECT_TRUE(g_otherCalls.empty());
    std::vector<std::pair<uint32_t, uint32_t>> events;
    for (const Call& call : g_calls) {
        events.emplace_back(call.a, call.b);
        ASSERT_TRUE(call.hadDevice);
        EXPECT_EQ(call.device.handle, handle);
        EXPECT_EQ(call.device.productId, 0x1414u);
        EXPECT_EQ(call.device.vendorId, 0x1038u);
        EXPECT_EQ(call.device.usage, 1u);
        EXPECT_EQ(call.device.usagePage, 0xFFC0u);
        EXPECT_EQ(NameOf(call.device), "Pad");
        // Lengths 33 + 33 + 515 on the device, but 0 in the record passed to the firmware
        // callback.
        EXPECT_EQ(call.device.inputReportLength + call.device.outputReportLength +
                      call.device.featureReportLength,
                  0u);
    }
    using E = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(events, (std::vector<E>{{DEVICELIB_FWSTATUS_STARTED, 0},
                                      {DEVICELIB_FWSTATUS_PROGRESS, 50},
                                      {DEVICELIB_FWSTATUS_PROGRESS, 100},
                                      {DEVICELIB_FWSTATUS_SUCCEEDED, 0},
                                      {DEVICELIB_FWSTATUS_STARTED, 0},
                                      {DEVICELIB_FWSTATUS_PROGRESS, 10},
                                      {DEVICELIB_FWSTATUS_FAILED, 0x09E9FA11}}));
}

TEST_F(DeviceLibTest, FirmwareFrameRunsWithoutACallback) {
    Plug(MakeIdentity(0x1038, 0x1414, 1));
    FrameProbe* lib = InstallFrameProbe();
    DeviceLib_Initialize();
    DeviceInfo* list = nullptr;
    DeviceLib_GetDevices(&list);
    ASSERT_NE(list, nullptr);
    int ran = 0;
    // With no firmware callback registered, the operation and its progress call still run, and
    // status 5 is mapped.
    EXPECT_EQ(lib->RunFirmwareFrame(
                  list->handle, [&](void (*progress)(unsigned)) { progress(1); ++ran; return 5u; },
                  [](unsigned) { return DL_STATUS_FLASH_FAILED; }),
              DL_STATUS_FLASH_FAILED);
    EXPECT_EQ(ran, 1);
    DeviceLib_FreeDevices(list);
}

TEST_F(DeviceLibTest, TwoThreadsInitializingAtOnceStartOneMessageThread) {
    Plug(MakeIdentity(0x1038, 0x1414, 1));
    Plug(MakeIdentity(0x1038, 0x1415, 2));
    std::atomic<bool> go{false};
    // Both threads spin on `go` so that they enter Initialize as close together as possible.
    auto body = [&] {
        while (!go) std::this_thread::yield();
        DeviceLib_Initialize();
    };
    {
        CapturedOutput out;
        std::thread a(body), b(body);
        go = true;
        a.join();
        b.join();
    }
    ASSERT_TRUE(WaitForMessageThread());
    Settle();
    // Exactly one message loop is attached, and the handles 1 and 2 show the interfaces were not
    // listed twice.
    EXPECT_EQ(bench.AttachedLoops(), 1u);
    DeviceInfo* list = nullptr;
    DeviceLib_GetDevices(&list);
    std::vector<uint32_t> handles;
    for (DeviceInfo* d = list; d; d = d->next) handles.push_back(d->handle);
    DeviceLib_FreeDevices(list);
    EXPECT_EQ(handles, (std::vector<uint32_t>{1, 2}));
}

// Host calls from any thread at any time: start-up, callbacks, lists and writes all at once (the
// thread sanitizer build checks that they share nothing unguarded).
TEST_F(DeviceLibTest, InitializeCallbacksListsAndWritesFromManyThreadsAtOnce) {
    Plug(MakeIdentity(0x1038, 0x1414, 1, 1, 0xFFC0, 8, 8, 8));
    // Type word, length word 8, then the eight payload bytes 0 to 7: sixteen bytes in all.
    std::vector<uint8_t> hidChunk = {DLTID_HIDFEATURE, 0, 0, 0, 8, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    // The path does not exist, so the KVE write exercises the firmware path without flashing
    // anything.
    std::vector<uint8_t> firmwareChunk =
        FirmwareChunk(DLTID_KVFWFILENAME, 0x1414, 0x1415, "/nonexistent/kve-image.bin");

    CapturedOutput out;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // Each thread gets its own copy of `body` and shares `go` by reference. It waits for `go`,
    // then runs `body` 50 times.
    auto start = [&](auto body) {
        threads.emplace_back([&go, body]() mutable {
            while (!go) std::this_thread::yield();
            for (int round = 0; round < 50; ++round) body();
        });
    };
    start([] { DeviceLib_Initialize(); });
    start([] {
        DeviceLib_SetCallback(DLCB_FIRMWARE, OnFirmware);
        DeviceLib_SetCallback(DLCB_CONNECTION, Ignore);
        DeviceLib_SetCallback(DLCB_KVECOMMAND, Ignore);
    });
    start([] {
        DeviceInfo* list = nullptr;
        DeviceLib_GetDevices(&list);
        DeviceLib_FreeDevices(list);
    });
    // mutable, so data() yields the non-const pointer DeviceLib_Write takes.
    start([hidChunk]() mutable { DeviceLib_Write(1, DLLIB_HID, hidChunk.data(), 16); });
    start([firmwareChunk]() mutable {
        DeviceLib_Write(1, DLLIB_KVE, firmwareChunk.data(),
                        static_cast<uint32_t>(firmwareChunk.size()));
    });
    go = true;
    for (auto& thread : threads) thread.join();

    // Once all is done, the library works as if it had been started alone.
    DeviceInfo* list = nullptr;
    // After every thread has joined, one device with handle 1 is listed and a HID write returns 0.
    ASSERT_EQ(DeviceLib_GetDevices(&list), 0u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->handle, 1u);
    DeviceLib_FreeDevices(list);
    EXPECT_EQ(DeviceLib_Write(1, DLLIB_HID, hidChunk.data(), 16), 0u);
}

}  // namespace
}  // namespace kvetest
