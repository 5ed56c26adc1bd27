// Strings that come from devices and the system: interface paths and product strings, through the
// HID layer's record of an interface (its name, the path forms it compares, the lines it prints),
// and the controller's radio version text through the updater's version parsing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/TextConversion.h"
#include "devicelib/hid/HidInfo.h"
#include "platform/Enumeration.h"
#include "platform/sim/Bench.h"
#include "updater/core/ControllerUpdater.h"

namespace {

std::u16string Units(const uint8_t* data, size_t size) {
    std::u16string units(size / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
    return units;
}

// The radio version as the updater should read it, worked out another way: the digits that follow
// the first space and any white space after it, as a decimal number that stops at the largest
// 32-bit value; 0 without a space or digits.
uint32_t ExpectedRadioVersion(const std::string& text) {
    const size_t space = text.find(' ');
    if (space == std::string::npos) return 0;
    const size_t first = text.find_first_not_of(" \t\n\v\f\r", space);
    if (first == std::string::npos) return 0;
    std::string digits = text.substr(first, text.find_first_not_of("0123456789", first) - first);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    const std::string largest = std::to_string(std::numeric_limits<uint32_t>::max());
    if (digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest))
        return std::numeric_limits<uint32_t>::max();
    return digits.empty() ? 0 : static_cast<uint32_t>(std::stoul(digits));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::freopen("/dev/null", "w", stdout);
    kve::sim::Bench::Instance().UseVirtualTime(true);
    return 0;
}

// Input: path size (1 byte, in UTF-16 units), the path, the product string (UTF-16 units); the
// whole input is also the radio version text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (kve::updater::ControllerUpdater::ParseRadioVersion(text) != ExpectedRadioVersion(text))
        std::abort();

    if (size < 1) return 0;
    const size_t pathBytes = std::min<size_t>(size_t{data[0]} * 2, size - 1);
    std::u16string path = Units(data + 1, pathBytes);
    const std::u16string product = Units(data + 1 + pathBytes, size - 1 - pathBytes);
    if (path.empty()) path = u"\\\\?\\hid#fuzz";

    kve::sim::HidIdentity identity;
    identity.path = path;
    identity.productId = 0x1414;
    identity.usage = 1;
    identity.usagePage = 0xFFC0;
    identity.inputReportLength = identity.outputReportLength = identity.featureReportLength = 33;
    identity.product = product;
    auto device = std::make_shared<kve::sim::VirtualHid>(identity);
    kve::sim::Bench::Instance().Plug(device);

    std::u16string compared = path;
    UpperCasePath(compared);

    // An interface on the bench is always described, whatever its path and product string.
    std::unique_ptr<HidInfo> record{HidInfo::Create(compared)};
    if (!record) std::abort();
    // The name is the product string as the device gave it: cut at its first NUL and at the 64
    // units the product string request asks for.
    const std::u16string expected = product.substr(0, std::min<size_t>(product.find(u'\0'), 64));
    const char16_t* name = record->info.name;
    size_t nameUnits = 0;
    while (nameUnits < 128 && name[nameUnits] != u'\0') ++nameUnits;
    if (std::u16string(name, nameUnits) != expected) std::abort();
    // Printed, the record's bounded name reads as the product string does.
    if (kve::Utf8(record->info.name, 128) != kve::Utf8(expected)) std::abort();
    record.reset();
    kve::sim::Bench::Instance().Unplug(path);
    return 0;
}
