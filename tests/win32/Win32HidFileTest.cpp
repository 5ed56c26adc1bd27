// HID interfaces on the real system calls, on the virtual HID devices that wine offers (another
// maker's mouse and keyboard): discovery, identity, capabilities and an interrupt read that no
// input completes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Enumeration.h"
#include "platform/HidFile.h"

namespace kvetest {
namespace {

namespace platform = kve::platform;

constexpr uint16_t kVirtualVendor = 0x845E;

struct Opened {
    std::u16string path;
    std::unique_ptr<platform::HidFile> file;
    platform::HidAttributes attributes;
};

// The first present interface of the vendor that opens and answers.
Opened OpenFirstOf(uint16_t vendor) {
    for (std::u16string& path : platform::EnumerateHidPaths()) {
        Opened opened{path, platform::OpenHidPath(path), {}};
        if (opened.file && opened.file->GetAttributes(opened.attributes) &&
            opened.attributes.vendorId == vendor) {
            return opened;
        }
    }
    return {};
}

TEST(Win32HidFileTest, EnumerationFindsInterfacesThatOpenAndDescribeThemselves) {
    const std::vector<std::u16string> paths = platform::EnumerateHidPaths();
    ASSERT_FALSE(paths.empty());
    for (const std::u16string& path : paths) EXPECT_EQ(path.rfind(u"\\\\?\\", 0), 0u);

    Opened device = OpenFirstOf(kVirtualVendor);
    ASSERT_TRUE(device.file) << "no interface of vendor 0x845e";
    platform::HidCaps caps;
    ASSERT_TRUE(device.file->GetCaps(caps));
    EXPECT_EQ(caps.usagePage, 0x01);
    EXPECT_TRUE(caps.usage == 0x02 || caps.usage == 0x06) << caps.usage;
    EXPECT_GT(caps.inputReportByteLength, 0);

    // The name request gets the record's 128 bytes.
    char16_t name[64];
    std::fill(std::begin(name), std::end(name), u'?');
    ASSERT_TRUE(device.file->GetProductString(name, sizeof name));
    EXPECT_NE(std::u16string(name, std::char_traits<char16_t>::length(name)).size(), 0u);

    // No interface that was never there.
    EXPECT_EQ(platform::OpenHidPath(u"\\\\?\\hid#vid_1038&pid_ffff#none#{4d1e55b2-f16f-11cf-88cb-001111000030}"),
              nullptr);
}

TEST(Win32HidFileTest, InterruptReadWithoutInputTimesOutAndIsCancelled) {
    Opened device = OpenFirstOf(kVirtualVendor);
    ASSERT_TRUE(device.file);
    platform::HidCaps caps;
    ASSERT_TRUE(device.file->GetCaps(caps));
    std::vector<uint8_t> buffer(caps.inputReportByteLength);

    platform::StartedTransfer read = device.file->StartRead(buffer.data(), caps.inputReportByteLength);
    ASSERT_EQ(read.outcome, platform::TransferStart::Pending);
    EXPECT_EQ(read.pending->Wait(50), platform::TransferWait::TimedOut);
    EXPECT_EQ(read.pending->Poll(), platform::TransferPoll::Incomplete);
    read.pending->Cancel();  // returns once the read has ended
    EXPECT_EQ(read.pending->Poll(), platform::TransferPoll::Failed);
    read.pending.reset();

    // A read left pending is cancelled when it is destroyed, and the file stays usable.
    platform::StartedTransfer again = device.file->StartRead(buffer.data(), caps.inputReportByteLength);
    ASSERT_EQ(again.outcome, platform::TransferStart::Pending);
    again.pending.reset();
    platform::HidAttributes attributes;
    EXPECT_TRUE(device.file->GetAttributes(attributes));

    // A read shorter than the interface's reports fails at once and leaves nothing running.
    EXPECT_EQ(device.file->StartRead(buffer.data(), 1).outcome, platform::TransferStart::Failed);
}

TEST(Win32HidFileTest, ControlPipeRequestsTheInterfaceDoesNotServeFail) {
    Opened device = OpenFirstOf(kVirtualVendor);
    ASSERT_TRUE(device.file);
    uint8_t report[65] = {};
    EXPECT_FALSE(device.file->GetFeature(report, sizeof report));
    EXPECT_FALSE(device.file->SetFeature(report, sizeof report));
}

}  // namespace
}  // namespace kvetest
