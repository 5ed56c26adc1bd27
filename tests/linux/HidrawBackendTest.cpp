// The Linux platform layer on emulated hidraw devices: enumeration, identity and capabilities, the
// report id byte in each direction, collections of one node, and interrupt transfer outcomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <tuple>

#include "platform/Clock.h"
#include "platform/EngineDriver.h"
#include "platform/Enumeration.h"
#include "platform/Failure.h"
#include "platform/Event.h"
#include "platform/HidFile.h"
#include "platform/Module.h"
#include "platform/linux/HidrawFile.h"
#include "platform/linux/ReportDescriptor.h"
#include "platform/linux/UdevMessageLoop.h"
#include "support/Descriptors.h"
#include "support/HidrawTestbed.h"

namespace platform = kve::platform;
using kvetest::Bytes;
using kvetest::EmulatedIdentity;
using kvetest::HidrawTestbed;
namespace descriptors = kvetest::descriptors;

namespace {

// Builds the identity of one emulated node from its report descriptor, vendor id and USB product
// string. The product id and the USB flag keep their EmulatedIdentity defaults;
// IdentityOfTheDevice expects that default product id to read back as 0x1414.
EmulatedIdentity Identity(Bytes descriptor, uint16_t vendorId = 0x1038, std::string product = "Emulated Pad") {
    EmulatedIdentity id;
    id.vendorId = vendorId;
    id.descriptor = std::move(descriptor);
    id.product = std::move(product);
    return id;
}

// Takes an identity by value and clears only its USB flag. The listing test shows that such a node
// is still listed for its vendor.
EmulatedIdentity Wireless(EmulatedIdentity id) {
    id.usb = false;
    return id;
}

// Returns size bytes that count up from first. The uint8_t cast wraps at 256, so Pattern(514,
// 0x10) wraps past 0xFF and starts again from 0x00.
Bytes Pattern(size_t size, uint8_t first) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// Lays out a buffer the way the library does, with the report id byte first and the data after it.
// The vector starts filled with id and the copy then overwrites every byte but the first, so
// Prefixed(0, Pattern(32, x)) is the 33-byte buffer a node without ids uses.
Bytes Prefixed(uint8_t id, const Bytes& data) {
    Bytes bytes(data.size() + 1, id);
    std::copy(data.begin(), data.end(), bytes.begin() + 1);
    return bytes;
}

// Widens each char to its own char16_t, one by one. This is enough for the ASCII /dev paths these
// tests use.
std::unique_ptr<platform::HidFile> Open(const std::string& path) {
    return platform::OpenHidPath(std::u16string(path.begin(), path.end()));
}

// An interrupt read that completes at once or within a second.
bool ReadReport(platform::HidFile& file, Bytes& buffer) {
    // A transfer either ends at start or hands back a pending object. A start that is neither
    // Pending nor Completed counts as a failed read.
    platform::StartedTransfer started = file.StartRead(buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (started.outcome != platform::TransferStart::Pending)
        return started.outcome == platform::TransferStart::Completed;
    // Being signalled within 1000 ms is not enough. Cancelled and unplugged transfers are also
    // signalled, and only Complete() tells them apart from a read that delivered data.
    return started.pending->Wait(1000) == platform::TransferWait::Signalled && started.pending->Complete();
}

// Each test gets its own testbed. Nodes are numbered hidraw0, hidraw1, … in the order the test
// plugs them, which is what the expected paths rely on.
class HidrawBackend : public ::testing::Test {
protected:
    HidrawTestbed bed;
};

}  // namespace

TEST_F(HidrawBackend, ListsOneInterfacePerCollectionInNodeOrder) {
    // Eleven nodes: hidraw10 sorts after hidraw9; the node with three collections gives three paths.
    bed.Plug(Identity(descriptors::VendorCommand()));
    // hidraw1 has three top-level collections, so it yields three paths.
    bed.Plug(Identity(descriptors::KeyboardWithMediaKeys(), 0x1234));
    // Nine mice, hidraw2 to hidraw10, so that a two-digit node exists and must sort by number.
    for (int i = 2; i <= 10; ++i) bed.Plug(Identity(descriptors::BootMouse(), 0x1234));

    // The first collection of a node uses the bare node path. Later collections add "#1", "#2" in
    // descriptor order, and they come right after their node.
    std::vector<std::u16string> expected{u"/dev/hidraw0", u"/dev/hidraw1", u"/dev/hidraw1#1", u"/dev/hidraw1#2"};
    for (int i = 2; i <= 10; ++i) {
        const std::string node = "/dev/hidraw" + std::to_string(i);
        expected.emplace_back(node.begin(), node.end());
    }
    // hidraw10 is expected last, after hidraw9, so the order is numeric and not the string order
    // that would put it after hidraw1.
    EXPECT_EQ(platform::EnumerateHidPaths(), expected);

    // Each entry lists usage, usage page, then input, output and feature report lengths. The
    // lengths count the leading report id byte: the 32-byte vendor reports give 33, and the 8-byte
    // keyboard report with id 1 gives 9.
    const std::pair<std::string, platform::HidCaps> caps[] = {
        {"/dev/hidraw0", {0x01, 0xFFC0, 33, 33, 33}},
        {"/dev/hidraw1", {0x06, 0x01, 9, 2, 0}},
        {"/dev/hidraw1#1", {0x01, 0x0C, 3, 0, 0}},
        {"/dev/hidraw1#2", {0x80, 0x01, 2, 0, 0}},
        {"/dev/hidraw10", {0x02, 0x01, 4, 0, 0}},
    };
    for (const auto& [path, want] : caps) {
        auto file = Open(path);
        ASSERT_TRUE(file) << path;
        platform::HidCaps got;
        ASSERT_TRUE(file->GetCaps(got));
        EXPECT_EQ(std::tie(got.usage, got.usagePage, got.inputReportByteLength, got.outputReportByteLength,
                           got.featureReportByteLength),
                  std::tie(want.usage, want.usagePage, want.inputReportByteLength, want.outputReportByteLength,
                           want.featureReportByteLength))
            << path;
    }
    // Only #1 and #2 exist on hidraw1, so #3 must fail to open rather than fall back to a
    // collection.
    EXPECT_FALSE(Open("/dev/hidraw1#3")) << "a collection the node does not have";
    EXPECT_FALSE(Open("/dev/hidraw99"));
}

TEST_F(HidrawBackend, IdentityOfTheDevice) {
    // The UTF-8 product string has a two-byte and a four-byte sequence. The four-byte one must
    // come back as a UTF-16 surrogate pair.
    bed.Plug(Identity(descriptors::VendorCommand(), 0x1038, "Pad \xC3\xA9\xF0\x9F\x8E\xAE"));
    bed.Plug(Identity(descriptors::BootMouse(), 0x1234, ""));  // no USB product string

    auto pad = Open("/dev/hidraw0");
    ASSERT_TRUE(pad);
    platform::HidAttributes attributes;
    ASSERT_TRUE(pad->GetAttributes(attributes));
    EXPECT_EQ(attributes.vendorId, 0x1038);
    EXPECT_EQ(attributes.productId, 0x1414);

    char16_t name[64];
    // The size is passed in bytes, not UTF-16 units: sizeof name is 128 for 64 units.
    ASSERT_TRUE(pad->GetProductString(name, sizeof name));
    EXPECT_EQ(std::u16string(name), u"Pad \u00E9\U0001F3AE");
    // A buffer too short for the string gets what fits, without a terminator.
    char16_t shortName[3] = {u'x', u'x', u'x'};
    // 4 bytes holds two UTF-16 units, so only "Pa" is written and the third unit keeps its 'x'.
    // That is how the expected "Pax" shows both the cut and the missing terminator.
    ASSERT_TRUE(pad->GetProductString(shortName, 4));
    EXPECT_EQ(std::u16string(shortName, 3), u"Pax");

    // Without a USB product string the HID device's name stands in.
    auto mouse = Open("/dev/hidraw1");
    ASSERT_TRUE(mouse);
    // An empty USB product string counts as absent. The expected text, trailing space included, is
    // the HID name the testbed gives this node.
    ASSERT_TRUE(mouse->GetProductString(name, sizeof name));
    EXPECT_EQ(std::u16string(name), u"Maker ");
}

TEST_F(HidrawBackend, ListingDescribesWhatOpeningTellsWithoutOpening) {
    // The 70-character name is longer than the 64-unit buffers used below, so copying it checks
    // truncation.
    const std::shared_ptr<kvetest::EmulatedHidraw> devices[] = {
        bed.Plug(Identity(descriptors::VendorCommand(), 0x1038, "Pad \xC3\xA9")),
        bed.Plug(Identity(descriptors::KeyboardWithMediaKeys(), 0x1038, std::string(70, 'k'))),  // longer than a name
        bed.Plug(Identity(descriptors::BootMouse(), 0x1234, "Other Mouse")),
        bed.Plug(Identity(descriptors::VendorCommandNumbered(), 0x1038, "")),  // no USB product string
        bed.Plug(Wireless(Identity(descriptors::BootKeyboard(), 0x1038, "Wireless"))),
    };

    // Enumeration is filtered by vendor and must work from what can be read without opening a
    // node.
    const std::vector<platform::HidInterface> listed = platform::EnumerateHidInterfaces(0x1038);
    // A nonzero request count would mean enumeration opened or queried the node instead of
    // describing it from outside.
    for (const auto& device : devices) EXPECT_EQ(device->Requests(), 0u) << device->Devnode() << " was opened";

    // The other vendor's mouse is left out.
    std::vector<std::u16string> paths;
    for (const platform::HidInterface& interface : listed) paths.push_back(interface.path);
    // hidraw2, the other vendor's mouse, is absent. hidraw1 contributes three paths, and the
    // wireless hidraw4 is still listed.
    EXPECT_EQ(paths, (std::vector<std::u16string>{u"/dev/hidraw0", u"/dev/hidraw1", u"/dev/hidraw1#1",
                                                  u"/dev/hidraw1#2", u"/dev/hidraw3", u"/dev/hidraw4"}));
    for (const platform::HidInterface& interface : listed) {
        const std::string path(interface.path.begin(), interface.path.end());
        EXPECT_TRUE(interface.described) << path;
        auto file = platform::OpenHidPath(interface.path);
        ASSERT_TRUE(file) << path;
        platform::HidAttributes attributes;
        platform::HidCaps caps;
        ASSERT_TRUE(file->GetAttributes(attributes) && file->GetCaps(caps));
        EXPECT_EQ(std::tie(interface.attributes.vendorId, interface.attributes.productId,
                           interface.attributes.versionNumber),
                  std::tie(attributes.vendorId, attributes.productId, attributes.versionNumber))
            << path;
        EXPECT_EQ(std::tie(interface.caps.usage, interface.caps.usagePage, interface.caps.inputReportByteLength,
                           interface.caps.outputReportByteLength, interface.caps.featureReportByteLength),
                  std::tie(caps.usage, caps.usagePage, caps.inputReportByteLength, caps.outputReportByteLength,
                           caps.featureReportByteLength))
            << path;
        // Both buffers start zeroed, so comparing all 64 units also checks that nothing differs
        // after the terminator or in the truncated 70-character name.
        char16_t opened[64] = {}, described[64] = {};
        ASSERT_TRUE(file->GetProductString(opened, sizeof opened));
        // CopyProductString gets the same byte size as GetProductString, so both must cut the
        // string at the same point.
        ASSERT_TRUE(platform::CopyProductString(interface.product, described, sizeof described));
        EXPECT_EQ(std::u16string(described, 64), std::u16string(opened, 64)) << path;
    }
}

TEST_F(HidrawBackend, NodeWhoseDescriptorDoesNotParse) {
    // An end of collection without its opening item.
    const auto device = bed.Plug(Identity(Bytes{0x06, 0xC0, 0xFF, 0xC0}));
    const std::vector<platform::HidInterface> listed = platform::EnumerateHidInterfaces(0x1038);
    ASSERT_EQ(listed.size(), 1u);
    // A descriptor that fails to parse leaves the interface undescribed instead of dropping it
    // from the list.
    EXPECT_FALSE(listed[0].described) << "left to be opened, which tells no capabilities either";

    // It opens, as every node has a first collection, but tells no capabilities and reads nothing.
    auto file = Open("/dev/hidraw0");
    ASSERT_TRUE(file);
    platform::HidCaps caps;
    EXPECT_FALSE(file->GetCaps(caps));
    // The failure names the request and the node, so a caller can report why the interface gave no
    // capabilities.
    EXPECT_EQ(platform::Describe(platform::LastSystemFailure()),
              "HIDIOCGRDESC /dev/hidraw0: no usable report descriptor")
        << "the cause the HID layer keeps for the interface it cannot list";
    Bytes buffer(33, 0);
    // Input is queued before the read, so the Failed outcome shows the read is refused at start
    // and not merely left without data.
    device->QueueInput(Bytes(32, 1));
    EXPECT_EQ(file->StartRead(buffer.data(), 33).outcome, platform::TransferStart::Failed);
    // An unparsed descriptor gives no later collections, only the implicit first one.
    EXPECT_FALSE(Open("/dev/hidraw0#1"));
}

TEST_F(HidrawBackend, NodesLinkToTheirHidDevice) {
    // As the kernel links them, for readers of sysfs that go through the link.
    bed.Plug(Identity(descriptors::VendorCommand()));
    bed.Plug(Identity(descriptors::BootMouse(), 0x1234));
    const Bytes wants[] = {descriptors::VendorCommand(), descriptors::BootMouse()};
    for (int i = 0; i < 2; ++i) {
        // The path goes through the node's device link, as the kernel lays it out in sysfs.
        const std::string file = "/sys/class/hidraw/hidraw" + std::to_string(i) + "/device/report_descriptor";
        std::FILE* in = std::fopen(file.c_str(), "rb");
        ASSERT_NE(in, nullptr) << file;
        Bytes read(4096);
        // The 4096-byte buffer is shrunk to the count actually read, so the comparison checks the
        // exact descriptor length.
        read.resize(std::fread(read.data(), 1, read.size(), in));
        std::fclose(in);
        EXPECT_EQ(read, wants[i]) << file;
    }
}

TEST_F(HidrawBackend, ReportIdByteInEveryDirection) {
    // Without report ids the library's buffers still start with a 0 byte; hidraw leaves it out of
    // interrupt input only.
    auto plain = bed.Plug(Identity(descriptors::VendorCommand()));
    auto numbered = bed.Plug(Identity(descriptors::VendorCommandNumbered()));
    // Feature answers are given with their id byte first, the same way the library's buffers hold
    // them.
    plain->SetFeatureAnswer(Prefixed(0, Pattern(32, 0xA0)));
    // 514 data bytes plus the id make the 515-byte block read below.
    numbered->SetFeatureAnswer(Prefixed(2, Pattern(514, 0x10)));
    numbered->SetInputAnswer(Prefixed(1, Pattern(32, 0x50)));

    auto plainFile = Open("/dev/hidraw0");
    auto numberedFile = Open("/dev/hidraw1");
    ASSERT_TRUE(plainFile && numberedFile);

    // The device sends 32 bytes without an id. The read must put 0 in buffer[0] and the data after
    // it.
    plain->QueueInput(Pattern(32, 0x01));
    Bytes buffer(33, 0xEE);
    ASSERT_TRUE(ReadReport(*plainFile, buffer));
    EXPECT_EQ(buffer, Prefixed(0, Pattern(32, 0x01)));

    // With report ids, the id arrives as part of the data and stays in buffer[0].
    numbered->QueueInput(Prefixed(1, Pattern(32, 0x30)));
    ASSERT_TRUE(ReadReport(*numberedFile, buffer));
    EXPECT_EQ(buffer, Prefixed(1, Pattern(32, 0x30)));

    // A device that sends a shorter report: the rest of the buffer is zero.
    plain->QueueInput(Pattern(4, 0x01));
    ASSERT_TRUE(ReadReport(*plainFile, buffer));
    Bytes expected = Prefixed(0, Pattern(4, 0x01));
    expected.resize(33, 0);
    EXPECT_EQ(buffer, expected);

    const Bytes output = Prefixed(0, Pattern(32, 0x70));
    // Output keeps its leading 0 byte on its way to the node: the recorded report is the full
    // 33-byte buffer.
    ASSERT_EQ(plainFile->StartWrite(output.data(), 33).outcome, platform::TransferStart::Completed);
    EXPECT_EQ(plain->OutputReports(), std::vector<Bytes>{output});

    const Bytes feature = Prefixed(0, Pattern(32, 0x90));
    ASSERT_TRUE(plainFile->SetFeature(feature.data(), 33));
    EXPECT_EQ(plain->FeatureWrites(), std::vector<Bytes>{feature});
    Bytes got(33, 0);
    // The feature read returns the answer set earlier, with its id byte, not the feature just
    // written.
    ASSERT_TRUE(plainFile->GetFeature(got.data(), 33));
    EXPECT_EQ(got, Prefixed(0, Pattern(32, 0xA0)));

    Bytes block(515, 0);
    // buffer[0] selects which feature report is asked for, here id 2.
    block[0] = 2;
    ASSERT_TRUE(numberedFile->GetFeature(block.data(), 515));
    EXPECT_EQ(block, Prefixed(2, Pattern(514, 0x10)));
    block[0] = 7;  // a report the device does not have
    // An id the device does not have fails the call instead of returning an empty report.
    EXPECT_FALSE(numberedFile->GetFeature(block.data(), 515));

    Bytes now(33, 0);
    now[0] = 1;
    // Reads the current input report for id 1 on request. The result is the answer set with
    // SetInputAnswer, not queued interrupt input.
    ASSERT_TRUE(numberedFile->GetInputReport(now.data(), 33));
    EXPECT_EQ(now, Prefixed(1, Pattern(32, 0x50)));

    // The request numbers carry 14 bits of length: a longer report is refused, not truncated.
    Bytes huge(0x4000, 0);
    // 0x4000 is 16384, one more than the largest length that fits in 14 bits, 16383.
    EXPECT_FALSE(plainFile->GetFeature(huge.data(), 0x4000));
    EXPECT_FALSE(plainFile->SetFeature(huge.data(), 0x4000));
    // Still one write, so the refused SetFeature sent nothing to the node.
    EXPECT_TRUE(plain->FeatureWrites().size() == 1);
}

TEST_F(HidrawBackend, EachCollectionReadsItsOwnInputReports) {
    auto keyboard = bed.Plug(Identity(descriptors::KeyboardWithMediaKeys()));
    // #1 is the consumer control collection, the second one in the descriptor.
    auto media = Open("/dev/hidraw0#1");
    ASSERT_TRUE(media);
    keyboard->QueueInput(Prefixed(1, Pattern(8, 0x04)));  // a key report of the keyboard collection
    keyboard->QueueInput({0x02, 0xE9, 0x00});             // volume up, consumer control collection
    Bytes buffer(3, 0);
    // The id 1 keyboard report queued first is skipped. This collection's read returns only the id
    // 2 report, sized to its 3-byte input length.
    ASSERT_TRUE(ReadReport(*media, buffer));
    EXPECT_EQ(buffer, (Bytes{0x02, 0xE9, 0x00}));
}

// One command device without report ids, opened.
class HidrawTransfers : public HidrawBackend {
protected:
    // Members are set up in declaration order, after the base's testbed, so the node is plugged
    // before Open runs. A null file here means the open itself failed.
    void SetUp() override { ASSERT_TRUE(file); }
    std::shared_ptr<kvetest::EmulatedHidraw> device = bed.Plug(Identity(descriptors::VendorCommand()));
    std::unique_ptr<platform::HidFile> file = Open("/dev/hidraw0");
    // Filled with 0xEE so any byte the read leaves untouched shows in the comparisons.
    Bytes buffer = Bytes(33, 0xEE);
};

TEST_F(HidrawTransfers, PendingReadOutcomes) {
    // A cancel before any transfer has waited does not end the first one that waits.
    file->CancelIo();
    platform::StartedTransfer started = file->StartRead(buffer.data(), 33);
    ASSERT_EQ(started.outcome, platform::TransferStart::Pending);
    // With no input queued, a 30 ms wait times out and the transfer stays open.
    EXPECT_EQ(started.pending->Wait(30), platform::TransferWait::TimedOut);
    EXPECT_EQ(started.pending->Poll(), platform::TransferPoll::Incomplete);
    device->QueueInput(Pattern(32, 0x40));
    ASSERT_EQ(started.pending->Wait(2000), platform::TransferWait::Signalled);
    EXPECT_TRUE(started.pending->Complete());
    // After Complete, polling reports Done instead of starting over.
    EXPECT_EQ(started.pending->Poll(), platform::TransferPoll::Done);
    EXPECT_EQ(buffer, Prefixed(0, Pattern(32, 0x40)));

    // Input that arrives while the transfer is only polled.
    started = file->StartRead(buffer.data(), 33);
    ASSERT_EQ(started.outcome, platform::TransferStart::Pending);
    device->QueueInput(Pattern(32, 0x60));
    platform::TransferPoll poll = platform::TransferPoll::Incomplete;
    // Polls up to 200 times at 5 ms, about one second, without ever waiting on the transfer.
    for (int i = 0; i < 200 && poll == platform::TransferPoll::Incomplete; ++i) {
        poll = started.pending->Poll();
        if (poll == platform::TransferPoll::Incomplete) platform::Sleep(5);
    }
    EXPECT_EQ(poll, platform::TransferPoll::Done);
    EXPECT_EQ(buffer, Prefixed(0, Pattern(32, 0x60)));

    // A cancelled transfer leaves the next input to the next read.
    started = file->StartRead(buffer.data(), 33);
    ASSERT_EQ(started.outcome, platform::TransferStart::Pending);
    started.pending->Cancel();
    // A cancelled transfer does not complete, and it takes none of the input queued after it.
    EXPECT_FALSE(started.pending->Complete());
    device->QueueInput(Pattern(32, 0x10));
    ASSERT_TRUE(ReadReport(*file, buffer));
    EXPECT_EQ(buffer, Prefixed(0, Pattern(32, 0x10)));
}

TEST_F(HidrawTransfers, ReadEndsWithFailureWhenTheNodeLeavesOrIoIsCancelled) {
    platform::StartedTransfer started = file->StartRead(buffer.data(), 33);
    ASSERT_EQ(started.outcome, platform::TransferStart::Pending);
    // The cancel comes from another thread 50 ms into the wait. It must wake the waiter, and
    // Complete then reports failure.
    std::thread cancel([&] {
        platform::Sleep(50);
        file->CancelIo();
    });
    EXPECT_EQ(started.pending->Wait(5000), platform::TransferWait::Signalled);
    EXPECT_FALSE(started.pending->Complete());
    cancel.join();

    // A cancel that came before a transfer started does not end it.
    started = file->StartRead(buffer.data(), 33);
    ASSERT_EQ(started.outcome, platform::TransferStart::Pending);
    // The 30 ms timeout shows the earlier cancel did not carry over to this new transfer.
    EXPECT_EQ(started.pending->Wait(30), platform::TransferWait::TimedOut);

    std::thread unplug([&] {
        platform::Sleep(50);
        // Removing the node while a read waits must signal it too, again without a successful
        // Complete.
        bed.Unplug(device);
    });
    EXPECT_EQ(started.pending->Wait(5000), platform::TransferWait::Signalled);
    EXPECT_FALSE(started.pending->Complete());
    unplug.join();
    // Once the node is gone, reads, writes and feature requests all fail at once instead of going
    // pending.
    EXPECT_EQ(file->StartRead(buffer.data(), 33).outcome, platform::TransferStart::Failed);
    const Bytes output(33, 0);
    EXPECT_EQ(file->StartWrite(output.data(), 33).outcome, platform::TransferStart::Failed);
    EXPECT_FALSE(file->GetFeature(buffer.data(), 33));
}

namespace {

// Records what a message loop delivers.
class RecordingSink : public platform::MessageSink {
public:
    // Each change is stored under the lock before notifying, so a waiter woken by the condition
    // variable sees it.
    void OnDeviceChange(const platform::DeviceChange& change) override {
        std::lock_guard<std::mutex> hold(lock);
        changes.push_back(change);
        arrived.notify_all();
    }
    std::vector<std::pair<platform::DeviceChange::Kind, std::u16string>> WaitFor(size_t count) {
        std::unique_lock<std::mutex> hold(lock);
        // The wait gives up after five seconds and returns whatever has arrived, so a missing
        // change shows up as a shorter list in the comparison.
        arrived.wait_for(hold, std::chrono::seconds(5), [&] { return changes.size() >= count; });
        std::vector<std::pair<platform::DeviceChange::Kind, std::u16string>> out;
        // Only the kind and the path are kept for comparison.
        for (const auto& c : changes) out.emplace_back(c.kind, c.path);
        return out;
    }

private:
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<platform::DeviceChange> changes;
};

}  // namespace

TEST_F(HidrawBackend, MessageLoopAnnouncesEveryCollectionOfANode) {
    RecordingSink sink;
    kve::platform::hidraw::UdevMessageLoop loop;
    // The order is Attach, Open, WatchDevices, and only then Run on its own thread.
    ASSERT_TRUE(loop.Attach(&sink));
    ASSERT_TRUE(loop.Open());
    EXPECT_NE(loop.Target(), 0u);
    ASSERT_TRUE(loop.WatchDevices());
    std::thread thread([&] { loop.Run(); });

    auto keyboard = bed.Plug(Identity(descriptors::KeyboardWithMediaKeys()));
    // Waiting for the three arrivals before unplugging keeps all arrivals ahead of the removals in
    // the recorded order.
    sink.WaitFor(3);
    bed.Unplug(keyboard);
    const auto changes = sink.WaitFor(6);
    // Quit ends Run on the other thread, and the join comes before UnwatchDevices.
    loop.Quit();
    thread.join();
    loop.UnwatchDevices();

    constexpr auto kDeviceArrival = platform::DeviceChange::Kind::Arrival;
    constexpr auto kDeviceRemoveComplete = platform::DeviceChange::Kind::Removal;
    const std::vector<std::pair<platform::DeviceChange::Kind, std::u16string>> expected{
        {kDeviceArrival, u"/dev/hidraw0"},        {kDeviceArrival, u"/dev/hidraw0#1"},
        {kDeviceArrival, u"/dev/hidraw0#2"},      {kDeviceRemoveComplete, u"/dev/hidraw0"},
        {kDeviceRemoveComplete, u"/dev/hidraw0#1"}, {kDeviceRemoveComplete, u"/dev/hidraw0#2"}};
    // Removal is announced for every collection path of the node, in the same order as arrival.
    EXPECT_EQ(changes, expected);
}

// What one read of the node makes of the caller's buffer, case by case: an empty read is a report
// only where no report id was to be read (a one-byte buffer on a node without ids).
TEST(HidrawInputReports, AnEmptyReadIsAReportOnlyWithoutReportIds) {
    using platform::hidraw::HidrawFile;
    using platform::hidraw::ReportDescriptor;
    const Bytes plain = descriptors::VendorCommand(), numbered = descriptors::VendorCommandNumbered();
    const auto withoutIds = ReportDescriptor::Parse(plain.data(), plain.size());
    const auto withIds = ReportDescriptor::Parse(numbered.data(), numbered.size());
    ASSERT_TRUE(withoutIds && withIds);
    ASSERT_FALSE(withoutIds->UsesReportIds());
    ASSERT_TRUE(withIds->UsesReportIds());

    uint8_t one = 0xA5;
    // A one-byte buffer on a node without ids has no room for data, only the id byte. An empty
    // read therefore counts as a report, with that byte set to 0.
    EXPECT_TRUE(HidrawFile::TakeInputReport(*withoutIds, 0, &one, 1, 0));
    EXPECT_EQ(one, 0);
    Bytes buffer(4, 0xA5);
    // With ids, the id itself has to be read, so an empty read yields no report.
    EXPECT_FALSE(HidrawFile::TakeInputReport(*withIds, 0, buffer.data(), 4, 0));
}

TEST(UdevMessageLoop, QuitBeforeRunIsKept) {
    RecordingSink sink;
    kve::platform::hidraw::UdevMessageLoop loop;
    // Quit before Attach and Open is not lost: the later Run sees it and returns.
    loop.Quit();
    ASSERT_TRUE(loop.Attach(&sink));
    ASSERT_TRUE(loop.Open());
    loop.Run();  // returns at once
    loop.Close();
    // Close resets the target to 0, the value it has before Open.
    EXPECT_EQ(loop.Target(), 0u);
}

// Linux has no engine driver: its device never opens, so every engine command answers as it does
// when the driver cannot be opened.
TEST(LinuxServices, NoEngineDriver) { EXPECT_FALSE(platform::OpenEngineDriver()); }

TEST(LinuxServices, AutoResetEvent) {
    auto event = platform::CreateAutoResetEvent();
    ASSERT_TRUE(event);
    event->Set();
    // Two Sets in a row leave one signal, as for an auto-reset event, so the second wait times
    // out.
    event->Set();
    EXPECT_EQ(event->Wait(0), platform::EventWait::Signalled);
    EXPECT_EQ(event->Wait(20), platform::EventWait::TimedOut) << "two sets before a wait wake it once";

    // The driver signals the event through the value it is given.
    const uint64_t one = 1;
    // The handle value is a descriptor that accepts an 8-byte count. Writing 1 to it signals the
    // event the way Set does.
    ASSERT_EQ(write(static_cast<int>(event->HandleValue()), &one, sizeof one), 8);
    EXPECT_EQ(event->Wait(0), platform::EventWait::Signalled);

    std::thread setter([&] {
        platform::Sleep(30);
        event->Set();
    });
    // An infinite wait returns as soon as the other thread's Set arrives, about 30 ms later.
    EXPECT_EQ(event->Wait(platform::Event::kInfinite), platform::EventWait::Signalled);
    setter.join();
}

TEST(LinuxServices, ModulesByBaseName) {
    // A base name is turned into the system library file name, so "udev" loads libudev.so.
    auto udev = platform::LoadModule("udev");  // libudev.so
    ASSERT_TRUE(udev);
    EXPECT_NE(udev->Symbol("udev_new"), nullptr);
    // A symbol the library lacks comes back as null, not as a failure of the module.
    EXPECT_EQ(udev->Symbol("no_such_function"), nullptr);
    EXPECT_FALSE(platform::LoadModule("kve-no-such-module"));
}

TEST(LinuxServices, ClockTicksInMilliseconds) {
    const uint32_t start = platform::TickCount();
    platform::Sleep(20);
    // TickCount is a 32-bit millisecond count. The unsigned subtraction still gives the right
    // elapsed time across a wrap.
    const uint32_t elapsed = platform::TickCount() - start;
    EXPECT_GE(elapsed, 20u);
    // The upper bound catches a clock in the wrong unit rather than a slow machine.
    EXPECT_LT(elapsed, 5000u);
}

TEST(LinuxServices, AFailedOpenKeepsTheCallAndTheSystemsError) {
    EXPECT_FALSE(platform::OpenHidPath(u"/dev/kve-no-such-hidraw"));
    const platform::SystemFailure failure = platform::LastSystemFailure();
    // The failure keeps the call made and its path apart from errno. Describe joins them as "call:
    // message (error N)".
    EXPECT_EQ(failure.call, "open /dev/kve-no-such-hidraw");
    EXPECT_EQ(failure.error, ENOENT);
    EXPECT_EQ(platform::Describe(failure),
              "open /dev/kve-no-such-hidraw: No such file or directory (error 2)");
}
