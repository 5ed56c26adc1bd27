// kvectl: a command-line host of the device library.
//   kvectl list     lists the maker's HID interfaces the library knows
//   kvectl watch N  reports arrivals and removals for N seconds
//   kvectl demo     on the bench (kvectl-bench): lists the interfaces, then unplugs and replugs
//                   virtual devices and shows what the library reports
#include <kvedevice/DeviceLib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#ifdef KVECTL_BENCH
#include "platform/sim/Bench.h"
#include "platform/sim/Scenario.h"
#endif

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
int g_events = 0;

std::string Name(const DeviceInfo& device) {
    std::string out;
    for (size_t i = 0; i < 128 && device.name[i] != 0; ++i) {
        const unsigned c = device.name[i];
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

void PrintDevice(const char* prefix, const DeviceInfo& device) {
    std::printf("kvectl: %s handle %u  %04X:%04X  usage %04X/%04X  in %u out %u feature %u  \"%s\"\n",
                prefix, device.handle, device.vendorId, device.productId, device.usagePage,
                device.usage, device.inputReportLength, device.outputReportLength,
                device.featureReportLength, Name(device).c_str());
    std::fflush(stdout);
}

void OnConnection(DeviceInfo* device, void* event) {
    uint32_t connected;
    std::memcpy(&connected, event, sizeof connected);
    PrintDevice(connected ? "connected   " : "disconnected", *device);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        ++g_events;
    }
    g_changed.notify_all();
}

int List() {
    DeviceLib_Initialize();
    DeviceInfo* list = nullptr;
    DeviceLib_GetDevices(&list);
    int count = 0;
    for (DeviceInfo* d = list; d != nullptr; d = d->next, ++count) PrintDevice("device", *d);
    DeviceLib_FreeDevices(list);
    std::printf("kvectl: %d interface(s)\n", count);
    return 0;
}

int Watch(int seconds) {
    DeviceLib_Initialize();
    DeviceLib_SetCallback(DLCB_CONNECTION, OnConnection);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}

#ifdef KVECTL_BENCH
// Waits until the library has reported `count` events in all.
bool WaitForEvents(int count) {
    std::unique_lock<std::mutex> hold(g_lock);
    return g_changed.wait_for(hold, std::chrono::seconds(5), [&] { return g_events >= count; });
}

int Demo() {
    using kve::sim::Bench;
    Bench& bench = Bench::Instance();
    std::printf("kvectl: the bench has %zu virtual interface(s) plugged in\n", bench.Devices().size());
    DeviceLib_Initialize();
    std::printf("kvectl: registering for connection events (known interfaces are reported at once)\n");
    DeviceLib_SetCallback(DLCB_CONNECTION, OnConnection);
    int expected = g_events;

    auto controller = bench.Find(kve::sim::ControllerIdentity().path);
    if (controller) {
        std::printf("kvectl: unplugging the controller\n");
        bench.Unplug(controller->Identity().path);
        if (!WaitForEvents(++expected)) return 1;
        std::printf("kvectl: plugging it in again (it gets a new handle)\n");
        bench.Plug(std::make_shared<kve::sim::VirtualHid>(controller->Identity()));
        if (!WaitForEvents(++expected)) return 1;
    }
    std::printf("kvectl: plugging in another maker's keyboard (arrivals are not filtered by vendor)\n");
    auto keyboard = std::make_shared<kve::sim::VirtualHid>(kve::sim::ForeignKeyboardIdentity());
    bench.Plug(keyboard);
    if (!WaitForEvents(++expected)) return 1;
    std::printf("kvectl: unplugging it\n");
    bench.Unplug(keyboard->Identity().path);
    if (!WaitForEvents(++expected)) return 1;
    std::printf("kvectl: the library now knows:\n");
    return List();
}

#endif

int Usage() {
#ifdef KVECTL_BENCH
    std::fprintf(stderr, "usage: kvectl-bench list | watch SECONDS | demo\n");
#else
    std::fprintf(stderr, "usage: kvectl list | watch SECONDS\n");
#endif
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    if (command == "list") return List();
    if (command == "watch") return Watch(argc > 2 ? std::atoi(argv[2]) : 10);
#ifdef KVECTL_BENCH
    if (command == "demo") return Demo();
#endif
    return Usage();
}
