// Strings that come from devices and the system: interface paths and product strings, through the
// HID layer's record of an interface (its name, the path forms it compares, the lines it prints),
// and the controller's radio version text through the updater's version parsing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    const uint32_t version = kve::updater::ControllerUpdater::ParseRadioVersion(text);
    if (text.find(' ') == std::string::npos && version != 0) std::abort();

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
    std::u16string canonical = compared;
    kve::platform::CanonicalizePath(canonical);
    if (canonical != compared) std::abort();  // the compared form is already canonical

    if (std::unique_ptr<HidInfo> record{HidInfo::Create(compared)}) {
        // The name is the product string as the device gave it, cut to the record's size.
        const std::string name = kve::Utf8(record->info.name, 128);
        if (name.find('\0') != std::string::npos) std::abort();
    }
    kve::sim::Bench::Instance().Unplug(path);
    return 0;
}
