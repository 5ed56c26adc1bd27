// Capabilities computed from report descriptors of real kinds of devices (sources in
// support/Descriptors.h), as the system's HID class reports them for each top-level collection.
#include <gtest/gtest.h>

#include <vector>

#include "platform/linux/ReportDescriptor.h"
#include "support/Descriptors.h"

using kve::platform::hidraw::ReportDescriptor;
using kvetest::descriptors::Bytes;
namespace descriptors = kvetest::descriptors;

namespace {

struct Caps {
    uint16_t usagePage, usage, input, output, feature;
    bool operator==(const Caps&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Caps& c) {
    return out << std::hex << "page 0x" << c.usagePage << " usage 0x" << c.usage << std::dec << " in " << c.input
               << " out " << c.output << " feature " << c.feature;
}

std::vector<Caps> Describe(const Bytes& bytes) {
    auto parsed = ReportDescriptor::Parse(bytes.data(), bytes.size());
    EXPECT_TRUE(parsed.has_value());
    std::vector<Caps> result;
    if (!parsed) return result;
    for (const auto& c : parsed->Collections())
        result.push_back({c.caps.usagePage, c.caps.usage, c.caps.inputReportByteLength,
                          c.caps.outputReportByteLength, c.caps.featureReportByteLength});
    return result;
}

struct Case {
    const char* name;
    Bytes descriptor;
    std::vector<Caps> expected;
};

}  // namespace

TEST(ReportDescriptor, CapabilitiesOfRealDescriptors) {
    const Case cases[] = {
        // 8 bytes in (modifiers, reserved, six keys), 5 LED bits + 3 padding out; one byte more each
        // for the report id the system counts even without report ids.
        {"boot keyboard", descriptors::BootKeyboard(), {{0x01, 0x06, 9, 2, 0}}},
        // 3 buttons + 5 padding bits, X and Y: 3 bytes; the physical collection is not top-level.
        {"boot mouse", descriptors::BootMouse(), {{0x01, 0x02, 4, 0, 0}}},
        // 16 buttons, a 4-bit hat with 4 padding bits and four 8-bit axes in; a pushed state for the
        // output, restored by pop for the feature report (4 bytes, not the 63 pushed over it).
        {"game pad", descriptors::GamePad(), {{0x01, 0x05, 8, 64, 5}}},
        {"vendor collection without report ids", descriptors::VendorCommand(), {{0xFFC0, 0x01, 33, 33, 33}}},
        // Report 1 has 32-byte input, output and feature reports; report 2 a 514-byte feature
        // report: the longest of each kind counts.
        {"vendor collection with two report ids", descriptors::VendorCommandNumbered(), {{0xFFC0, 0x01, 33, 33, 515}}},
        // Report 1 (buttons, 16-bit X and Y, wheel: 6 bytes) and vendor report 2 (16 bytes).
        {"mouse with a second input report", descriptors::MouseWithVendorReport(), {{0x01, 0x02, 17, 0, 0}}},
        // Three top-level collections, one report id each.
        {"keyboard with media and system keys",
         descriptors::KeyboardWithMediaKeys(),
         {{0x01, 0x06, 9, 2, 0}, {0x0C, 0x01, 3, 0, 0}, {0x01, 0x80, 2, 0, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Describe(c.descriptor), c.expected) << c.name;
}

TEST(ReportDescriptor, ItemFormsThatChangeNothing) {
    const Case cases[] = {
        // A 4-byte usage carries its page in the high half.
        {"extended usage", {0x0B, 0x01, 0x00, 0xC0, 0xFF, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0xC0},
         {{0xFFC0, 0x01, 5, 0, 0}}},
        // Fields outside every collection belong to no interface.
        {"field outside a collection",
         {0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x95, 0x02, 0x81, 0x02, 0xC0},
         {{0x01, 0x02, 3, 0, 0}}},
        // A long item is skipped whole.
        {"long item", {0xFE, 0x02, 0x10, 0xA1, 0xC0, 0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x02,
                       0x81, 0x02, 0xC0},
         {{0x01, 0x04, 3, 0, 0}}},
        // The longest report a 16-bit length can hold: 65534 data bytes and the id byte.
        {"longest report", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x96, 0xFE, 0xFF, 0xB1, 0x02, 0xC0},
         {{0xFF00, 0x01, 0, 0, 0xFFFF}}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Describe(c.descriptor), c.expected) << c.name;
}

TEST(ReportDescriptor, MalformedDescriptorsAreRefused) {
    const std::pair<const char*, Bytes> cases[] = {
        {"item cut short", {0x05, 0x01, 0x06, 0x01}},
        {"four-byte item cut short", {0x07, 0x01, 0x02}},
        {"end of collection without collection", {0x05, 0x01, 0xC0}},
        {"pop without push", {0x05, 0x01, 0xB4}},
        {"report id 0", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x00, 0xC0}},
        {"report id 256", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x86, 0x00, 0x01, 0xC0}},
        {"long item past the end", {0xFE, 0x05, 0x10, 0xAA}},
        {"report too long for a 16-bit length",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x96, 0xFF, 0xFF, 0xB1, 0x02, 0xC0}},
        {"report size times count beyond 32 bits",
         {0xA1, 0x01, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02, 0xC0}},
        {"push stack too deep", Bytes(33, 0xA4)},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE(ReportDescriptor::Parse(bytes.data(), bytes.size()).has_value()) << name;
}

TEST(ReportDescriptor, InputReportsAreOwnedByTheirCollection) {
    const Bytes bytes = descriptors::KeyboardWithMediaKeys();
    auto parsed = ReportDescriptor::Parse(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->UsesReportIds());
    EXPECT_EQ(parsed->CollectionOfInputReport(1), 0);
    EXPECT_EQ(parsed->CollectionOfInputReport(2), 1);
    EXPECT_EQ(parsed->CollectionOfInputReport(3), 2);
    EXPECT_EQ(parsed->CollectionOfInputReport(9), -1);

    const Bytes plain = descriptors::BootMouse();
    EXPECT_FALSE(ReportDescriptor::Parse(plain.data(), plain.size())->UsesReportIds());
}
