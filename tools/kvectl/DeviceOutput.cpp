/*
 * Formats DeviceInfo records as text lines or JSON objects, and relays the library's connection
 * callbacks. Start stores the output stream and mode under a mutex and registers OnConnection.
 * Each report is printed and counted under that mutex, and a condition variable wakes WaitFor as
 * the count grows. A caller takes Count before causing a change, then waits for one more report.
 * Stop only clears the output, so later reports are still counted.
 */
#include "DeviceOutput.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/TextConversion.h"

namespace kve::kvectl {

std::string DeviceName(const DeviceInfo& device) {
    return kve::Utf8(device.name, sizeof device.name / sizeof device.name[0]);
}

void PrintDeviceLine(std::FILE* out, const char* label, const DeviceInfo& device) {
    std::fprintf(out, "%s handle %u  %04X:%04X  usage %04X/%04X  in %u out %u feature %u  \"%s\"\n",
                 label, device.handle, device.vendorId, device.productId, device.usagePage,
                 device.usage, device.inputReportLength, device.outputReportLength,
                 device.featureReportLength, DeviceName(device).c_str());
    // Flushed after each line, so a reader on a pipe sees each report as it comes.
    std::fflush(out);
}

cli::Json DeviceJson(const DeviceInfo& device) {
    return cli::Json::Object({{"handle", device.handle},
                              {"vendorId", device.vendorId},
                              {"productId", device.productId},
                              {"usagePage", device.usagePage},
                              {"usage", device.usage},
                              {"inputReportLength", device.inputReportLength},
                              {"outputReportLength", device.outputReportLength},
                              {"featureReportLength", device.featureReportLength},
                              {"name", DeviceName(device)}});
}

namespace connections {

namespace {
std::mutex g_lock;
std::condition_variable g_changed;
std::FILE* g_output = nullptr;
bool g_json = false;
int g_count = 0;

void OnConnection(DeviceInfo* device, void* event) {
    // A report without a device or event is ignored and not counted, so it cannot satisfy a
    // WaitFor.
    if (device == nullptr || event == nullptr) return;
    uint32_t connected;
    // The first 4 bytes of the event say connected (nonzero) or disconnected; memcpy reads them
    // without assuming alignment.
    std::memcpy(&connected, event, sizeof connected);
    {
        // The lock orders the library's threads against Start and Stop, so no line is written to a
        // stream that Stop has just cleared.
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_output != nullptr && g_json) {
            std::fprintf(g_output, "%s\n",
                         cli::Json::Object({{"event", connected ? "connected" : "disconnected"},
                                            {"interface", DeviceJson(*device)}})
                             .Text()
                             .c_str());
            std::fflush(g_output);
        } else if (g_output != nullptr) {
            PrintDeviceLine(g_output, connected ? "connected   " : "disconnected", *device);
        }
        // Counted whether or not anything was printed, so the targets of WaitFor stay right after
        // Stop.
        ++g_count;
    }
    // Notified after the lock is released, so a woken waiter does not block on it at once.
    g_changed.notify_all();
}
}  // namespace

void Start(std::FILE* out, bool json) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_output = out;
        g_json = json;
    }
    // The output is set before registering, so the interfaces reported at once are printed too.
    DeviceLib_SetCallback(DLCB_CONNECTION, OnConnection);
}

void Stop() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_output = nullptr;
}

int Count() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_count;
}

bool WaitFor(int count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(g_lock);
    // The predicate covers spurious wakeups and reports that came before the wait. With Count 2
    // and WaitFor(3), the call returns true at once if the third report has already arrived.
    return g_changed.wait_for(hold, limit, [&] { return g_count >= count; });
}

}  // namespace connections

}  // namespace kve::kvectl
