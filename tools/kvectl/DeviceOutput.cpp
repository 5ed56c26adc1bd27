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
    std::fflush(out);
}

std::string JsonString(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string json = "\"";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json.push_back('\\');
            json.push_back(c);
        } else if (byte < 0x20) {
            json += "\\u00";
            json.push_back(digits[byte >> 4]);
            json.push_back(digits[byte & 0xF]);
        } else {
            json.push_back(c);  // UTF-8 as it is
        }
    }
    return json + "\"";
}

std::string DeviceJson(const DeviceInfo& device) {
    return "{\"handle\": " + std::to_string(device.handle) +
           ", \"vendorId\": " + std::to_string(device.vendorId) +
           ", \"productId\": " + std::to_string(device.productId) +
           ", \"usagePage\": " + std::to_string(device.usagePage) +
           ", \"usage\": " + std::to_string(device.usage) +
           ", \"inputReportLength\": " + std::to_string(device.inputReportLength) +
           ", \"outputReportLength\": " + std::to_string(device.outputReportLength) +
           ", \"featureReportLength\": " + std::to_string(device.featureReportLength) +
           ", \"name\": " + JsonString(DeviceName(device)) + "}";
}

namespace connections {

namespace {
std::mutex g_lock;
std::condition_variable g_changed;
std::FILE* g_output = nullptr;
int g_count = 0;

void OnConnection(DeviceInfo* device, void* event) {
    if (device == nullptr || event == nullptr) return;
    uint32_t connected;
    std::memcpy(&connected, event, sizeof connected);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_output != nullptr) PrintDeviceLine(g_output, connected ? "connected   " : "disconnected", *device);
        ++g_count;
    }
    g_changed.notify_all();
}
}  // namespace

void Start(std::FILE* out) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_output = out;
    }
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
    return g_changed.wait_for(hold, limit, [&] { return g_count >= count; });
}

}  // namespace connections

}  // namespace kve::kvectl
