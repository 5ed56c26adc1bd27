// The Linux build of the library, end to end on emulated hidraw devices: the first enumeration,
// reports through HID chunks, hot-plug notifications and the statuses of interrupt reads.
#include <gtest/gtest.h>
#include <kvedevice/DeviceLib.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "devicelib/hid/HIDLib.h"
#include "devicelib/hid/HidInfo.h"
#include "platform/linux/UdevMessageLoop.h"
#include "support/Chunks.h"
#include "support/Descriptors.h"
#include "support/HidrawTestbed.h"
#include "support/ListeningLoop.h"

using kvetest::Bytes;
using kvetest::Chunk;
using kvetest::PayloadOf;
using kvetest::EmulatedIdentity;
using kvetest::HidrawTestbed;
using kvetest::WaitForListeningLoop;
namespace descriptors = kvetest::descriptors;

namespace {

// The four given fields are set and the strings moved in; every other field keeps
// EmulatedIdentity's default.
EmulatedIdentity Identity(Bytes descriptor, uint16_t vendorId, uint16_t productId, std::string product) {
    EmulatedIdentity id;
    id.vendorId = vendorId;
    id.productId = productId;
    id.product = std::move(product);
    id.descriptor = std::move(descriptor);
    return id;
}

// The vendor-command descriptor under 0x1038:0x1414, which the tests below expect as one interface
// with usage page 0xFFC0 and 33-byte reports.
EmulatedIdentity Controller() { return Identity(descriptors::VendorCommand(), 0x1038, 0x1414, "Emulated Pad"); }

// Walks the library's list through next, copying each entry by value before the list is handed
// back; the status of DeviceLib_GetDevices is not checked, and a list left null gives an empty
// vector.
std::vector<DeviceInfo> Devices() {
    DeviceInfo* list = nullptr;
    DeviceLib_GetDevices(&list);
    std::vector<DeviceInfo> out;
    for (DeviceInfo* d = list; d != nullptr; d = d->next) out.push_back(*d);
    DeviceLib_FreeDevices(list);
    return out;
}

// The name is read up to its terminating zero.
std::u16string Name(const DeviceInfo& d) { return std::u16string(d.name); }

// The id byte first, then dataBytes bytes counting up from first, wrapping at 256; Report(0, 0x10)
// is 33 bytes: 0x00, 0x10, 0x11, …, 0x2F.
Bytes Report(uint8_t id, uint8_t first, size_t dataBytes = 32) {
    Bytes report(dataBytes + 1, id);
    for (size_t i = 0; i < dataBytes; ++i) report[i + 1] = static_cast<uint8_t>(first + i);
    return report;
}

struct Connection {
    DeviceInfo device;
    uint32_t connected;
};
// Written by OnConnection on the library's thread and read by the test thread, always under
// g_lock; g_connections is never cleared.
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<Connection> g_connections;

// The event is copied out with memcpy, so its alignment does not matter; the test expects 1 for an
// arrival and 0 for a departure.
void OnConnection(DeviceInfo* device, void* event) {
    uint32_t connected;
    std::memcpy(&connected, event, sizeof connected);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_connections.push_back({*device, connected});
    }
    g_changed.notify_all();
}

// The predicate also covers notifications sent before the wait began; it returns false when fewer
// than count events came within 5 seconds.
bool WaitForConnections(size_t count) {
    std::unique_lock<std::mutex> hold(g_lock);
    return g_changed.wait_for(hold, std::chrono::seconds(5), [&] { return g_connections.size() >= count; });
}

class LinuxDeviceLib : public ::testing::Test {
protected:
    // Every test initialises the library.
    void TearDown() override { WaitForListeningLoop(); }
    // A new testbed for each test, so device nodes and handles start afresh.
    HidrawTestbed bed;
};

}  // namespace

TEST_F(LinuxDeviceLib, FirstInitializeListsTheMakersInterfaces) {
    const std::shared_ptr<kvetest::EmulatedHidraw> plugged[] = {
        bed.Plug(Identity(descriptors::BootMouse(), 0x1234, 0x0001, "Other Mouse")),
        bed.Plug(Controller()),
        bed.Plug(Identity(descriptors::KeyboardWithMediaKeys(), 0x1038, 0x1610, "Emulated Keyboard")),
    };

    // The maker's boot mouse is left out, and the keyboard node's three top-level collections give
    // three interfaces, so four entries in plug order.
    ASSERT_EQ(DeviceLib_Initialize(), 0u);
    // What the system's records tell is enough: no interface is opened to be listed.
    for (const auto& device : plugged) EXPECT_EQ(device->Requests(), 0u) << device->Devnode();
    const std::vector<DeviceInfo> devices = Devices();
    ASSERT_EQ(devices.size(), 4u) << "the other maker's mouse is not listed";
    struct Want {
        uint32_t productId, usage, usagePage, input, output, feature;
        std::u16string name;
    };
    // Lengths count a report id byte even without report ids: the pad's 32 data bytes give 33.
    const Want want[] = {
        {0x1414, 0x01, 0xFFC0, 33, 33, 33, u"Emulated Pad"},
        {0x1610, 0x06, 0x01, 9, 2, 0, u"Emulated Keyboard"},
        {0x1610, 0x01, 0x0C, 3, 0, 0, u"Emulated Keyboard"},
        {0x1610, 0x80, 0x01, 2, 0, 0, u"Emulated Keyboard"},
    };
    for (size_t i = 0; i < devices.size(); ++i) {
        const DeviceInfo& d = devices[i];
        // Handles are numbered from 1 in listing order.
        EXPECT_EQ(d.handle, i + 1);
        EXPECT_EQ(d.vendorId, 0x1038u);
        EXPECT_EQ(std::tie(d.productId, d.usage, d.usagePage, d.inputReportLength, d.outputReportLength,
                           d.featureReportLength),
                  std::tie(want[i].productId, want[i].usage, want[i].usagePage, want[i].input, want[i].output,
                           want[i].feature))
            << "interface " << i;
        EXPECT_EQ(Name(d), want[i].name);
    }
}

TEST_F(LinuxDeviceLib, ReportsThroughHidChunks) {
    auto controller = bed.Plug(Controller());
    ASSERT_EQ(DeviceLib_Initialize(), 0u);
    ASSERT_EQ(Devices().size(), 1u);
    const uint32_t handle = Devices()[0].handle;

    // Feature round trip: the payload is set, then the device's answer is got into it.
    controller->SetFeatureAnswer(Report(0, 0xA0));
    // The chunk carries Report(0, 0x10) as the feature written; the device's answer then
    // overwrites that payload in place.
    Bytes chunk = Chunk(DLTID_HIDFEATURE, Report(0, 0x10));
    ASSERT_EQ(DeviceLib_Read(handle, DLLIB_HID, chunk.data(), static_cast<uint32_t>(chunk.size())), 0u);
    EXPECT_EQ(controller->FeatureWrites(), std::vector<Bytes>{Report(0, 0x10)});
    EXPECT_EQ(PayloadOf(chunk), Report(0, 0xA0));

    chunk = Chunk(DLTID_HIDIO, Report(0, 0x30));
    ASSERT_EQ(DeviceLib_Write(handle, DLLIB_HID, chunk.data(), static_cast<uint32_t>(chunk.size())), 0u);
    EXPECT_EQ(controller->OutputReports(), std::vector<Bytes>{Report(0, 0x30)});

    // Interrupt input of a device without report ids reaches the host with a 0 in front.
    const Bytes report = Report(0, 0x50);
    // Only the 32 data bytes go on the wire; the library puts the 0 back in front.
    controller->QueueInput(Bytes(report.begin() + 1, report.end()));
    // Filled with 0xEE so a match proves the whole 33-byte payload was overwritten.
    chunk = Chunk(DLTID_HIDREADONLY, Bytes(33, 0xEE));
    ASSERT_EQ(DeviceLib_Read(handle, DLLIB_HID, chunk.data(), static_cast<uint32_t>(chunk.size())), 0u);
    EXPECT_EQ(PayloadOf(chunk), report);
}

TEST_F(LinuxDeviceLib, InputOfOneCollectionOfANodeWithSeveral) {
    auto keyboard = bed.Plug(Identity(descriptors::KeyboardWithMediaKeys(), 0x1038, 0x1610, "Emulated Keyboard"));
    ASSERT_EQ(DeviceLib_Initialize(), 0u);
    HidInfo* media = nullptr;
    // The consumer control collection (page 0x0C, usage 0x01) of the keyboard node has a handle of
    // its own.
    ASSERT_TRUE(HIDLib::Instance()->InterfaceList().Find(0x1038, 0x1610, 0x01, 0x0C, media));
    const uint32_t handle = media->info.handle;

    keyboard->QueueInput({0x01, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0});  // a key of the keyboard collection
    keyboard->QueueInput({0x02, 0xE9, 0x00});                       // volume up
    Bytes buffer(3, 0);
    // Both reports come from the same node; a read on the media handle passes over report 1 and
    // returns report 2, whose 3 bytes fill the buffer.
    ASSERT_EQ(HIDLib::Instance()->Read(handle, HID_REPORT_IO, buffer.data(), 3), HID_STATUS_OK);
    EXPECT_EQ(buffer, (Bytes{0x02, 0xE9, 0x00}));
}

TEST_F(LinuxDeviceLib, HotPlugIsAnnouncedToConnectionListeners) {
    ASSERT_EQ(DeviceLib_Initialize(), 0u);
    // The callback is set only once the listening loop is running.
    ASSERT_TRUE(WaitForListeningLoop());
    ASSERT_EQ(DeviceLib_SetCallback(DLCB_CONNECTION, OnConnection), 0u);
    EXPECT_TRUE(Devices().empty());

    auto controller = bed.Plug(Controller());
    ASSERT_TRUE(WaitForConnections(1));
    bed.Unplug(controller);
    // The second event is the departure; each waits at most 5 seconds.
    ASSERT_TRUE(WaitForConnections(2));

    std::lock_guard<std::mutex> hold(g_lock);
    ASSERT_EQ(g_connections.size(), 2u);
    EXPECT_EQ(g_connections[0].connected, 1u);
    EXPECT_EQ(g_connections[1].connected, 0u);
    for (const Connection& c : g_connections) {
        // Both events name handle 1 and the pad's identity, the departure included.
        EXPECT_EQ(c.device.handle, 1u);
        EXPECT_EQ(c.device.vendorId, 0x1038u);
        EXPECT_EQ(c.device.productId, 0x1414u);
        EXPECT_EQ(c.device.usagePage, 0xFFC0u);
        EXPECT_EQ(c.device.inputReportLength, 33u);
        EXPECT_EQ(Name(c.device), u"Emulated Pad");
    }
    // After the departure the record is gone from the list.
    EXPECT_TRUE(Devices().empty());
}

TEST_F(LinuxDeviceLib, InterruptReadStatuses) {
    auto controller = bed.Plug(Controller());
    ASSERT_EQ(DeviceLib_Initialize(), 0u);
    ASSERT_TRUE(WaitForListeningLoop());
    HIDLib* hid = HIDLib::Instance();
    Bytes buffer(33, 0);

    // A silent device: the read is cancelled after its wait (and polls).
    EXPECT_EQ(hid->Read(1, HID_REPORT_IO, buffer.data(), 33), HID_STATUS_READ_TIMEOUT);
    EXPECT_EQ(hid->Read(1, HID_REPORT_READ_ONLY, buffer.data(), 33, 1), HID_STATUS_READ_TIMEOUT);

    // Input that comes during the polls after the wait.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        controller->QueueInput(Bytes(32, 0x77));
    });
    // Input queued 600 ms after this read starts must still be returned by it.
    EXPECT_EQ(hid->Read(1, HID_REPORT_IO, buffer.data(), 33, 4), HID_STATUS_OK);
    late.join();
    Bytes expected(33, 0x77);
    // No report ids, so a 0 goes in front of the 32 bytes of 0x77.
    expected[0] = 0;
    EXPECT_EQ(buffer, expected);

    // The device leaves during the read: the read fails, the record goes.
    std::thread unplug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bed.Unplug(controller);
    });
    // The node is removed 100 ms into this read, which then fails instead of timing out.
    EXPECT_EQ(hid->Read(1, HID_REPORT_IO, buffer.data(), 33, 8), HID_STATUS_READ_FAILED);
    unplug.join();
    // The record is removed asynchronously, so the list is checked again until it is empty or 5000
    // has passed.
    EXPECT_TRUE(kvetest::Eventually([&] { return Devices().empty(); }, 5000));
    // With the record gone, handle 1 is no longer known.
    EXPECT_EQ(hid->Read(1, HID_REPORT_IO, buffer.data(), 33), HID_STATUS_BAD_HANDLE);
}
