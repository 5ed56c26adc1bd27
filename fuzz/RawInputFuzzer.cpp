// Feeds arbitrary evdev event streams through the evdev translation and the records it makes,
// with a command-interface record built from the same bytes, through the HID layer's raw input
// handling on the bench. Checks what the translation makes and what hosts hear: keys with a make
// code and only the break and E0 flags, mouse records with only button and wheel flags, events of
// the two kinds with states 0 or 1, no second press of a key without a release (auto-repeat
// removed), and command-interface reports no longer than the record holds.
#include <kvedevice/DeviceLib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/linux/EvdevTranslation.h"
#include "platform/sim/Bench.h"
#include "platform/sim/Scenario.h"

namespace {

using kve::platform::RawInput;
namespace evdev = kve::platform::evdev;

std::set<uint16_t> g_held;  // keys the host heard pressed and not released
size_t g_reportLimit = 0;   // bytes the command-interface record in flight holds

void Check(bool condition) {
    if (!condition) std::abort();
}

void OnInput(DeviceInfo* device, void* data) {
    DeviceEvent event;
    std::memcpy(&event, data, sizeof event);
    Check(device == nullptr && event.reserved == 1 && event.state <= 1);
    if (event.kind == 0) {
        Check(event.code >= 1 && event.code <= 5);
    } else {
        Check(event.kind == 2 && event.code != 0);
        if (event.state == 1) Check(g_held.insert(event.code).second);
        else g_held.erase(event.code);
    }
}

void OnCmdInterface(DeviceInfo* device, void* data) {
    const auto* report = static_cast<const CommandInterfaceEvent*>(data);
    Check(device != nullptr && report->length <= g_reportLimit);
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < report->length; ++i) sum = static_cast<uint8_t>(sum + report->data[i]);
}

void Settle() {
    (void)kve::sim::Bench::Instance().WaitForDelivery();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::freopen("/dev/null", "w", stdout);
    kve::sim::Bench& bench = kve::sim::Bench::Instance();
    bench.Plug(std::make_shared<kve::sim::VirtualHid>(kve::sim::ControllerIdentity()));
    DeviceLib_Initialize();
    (void)bench.WaitForListener();
    DeviceLib_SetCallback(DLCB_INPUT, OnInput);
    DeviceLib_SetCallback(DLCB_CMDINTERFACE, OnCmdInterface);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kEventSize = 8;  // type, code, value
    std::vector<RawInput> records;
    evdev::Translator translator;
    for (size_t at = 0; at + kEventSize <= size; at += kEventSize) {
        evdev::Event event;
        std::memcpy(&event.type, data + at, 2);
        std::memcpy(&event.code, data + at + 2, 2);
        std::memcpy(&event.value, data + at + 4, 4);
        translator.Feed(event, records);
    }
    for (const RawInput& record : records) {
        if (record.kind == RawInput::Kind::Keyboard) {
            Check(record.makeCode >= 1 && record.makeCode <= 0x7F);
            Check((record.keyFlags & ~(kve::platform::kKeyBreak | kve::platform::kKeyE0)) == 0);
        } else {
            Check(record.kind == RawInput::Kind::Mouse && (record.buttonFlags & ~0x07FFu) == 0);
        }
    }

    // A command-interface record whose announced size and count come from the input and whose
    // reports are the rest of it.
    kve::sim::Bench& bench = kve::sim::Bench::Instance();
    const kve::sim::HidIdentity identity = kve::sim::ControllerIdentity();
    if (size >= 8) {
        RawInput hid;
        hid.kind = RawInput::Kind::Hid;
        hid.vendorId = identity.vendorId;
        hid.productId = identity.productId;
        hid.usagePage = identity.usagePage;
        hid.usage = identity.usage;
        std::memcpy(&hid.reportSize, data, 4);
        std::memcpy(&hid.reportCount, data + 4, 4);
        hid.reports.assign(data + 8, data + size);
        g_reportLimit = hid.reports.size();
        records.push_back(std::move(hid));
    }
    for (const RawInput& record : records) bench.DeliverRawInput(record);
    Settle();
    return 0;
}
