// kvectl's headset commands: flash and verify a headset's firmware from an SFS image file, with a
// progress bar. The headset is the first listed interface of the maker's headset (vendor 0x1038,
// product 0x1216) unless a handle is given.
#include <kvedevice/DeviceLib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Command.h"
#include "platform/host/HostOutput.h"


namespace kve::kvectl {

namespace {

constexpr uint16_t kHeadsetVendor = 0x1038;
constexpr uint16_t kHeadsetProduct = 0x1216;
constexpr int kBarWidth = 40;

std::FILE* g_progressOut = nullptr;
bool g_terminal = false;
int g_tenthShown = -1;  // off a terminal: the last tenth shown

// On a terminal a bar redrawn in place; elsewhere one line per tenth done.
void ShowProgress(uint32_t percent) {
    if (!g_terminal) {
        const int tenth = static_cast<int>(percent / 10);
        if (tenth > g_tenthShown) std::fprintf(g_progressOut, "%3u %%\n", percent);
        g_tenthShown = std::max(g_tenthShown, tenth);
        return;
    }
    const int filled = static_cast<int>(percent) * kBarWidth / 100;
    std::fprintf(g_progressOut, "\r[%.*s%*s] %3u %%", filled, "########################################",
                 kBarWidth - filled, "", percent);
    std::fflush(g_progressOut);
}

// The firmware callback: the progress is shown as it comes; the outcome ends a bar's line.
void OnFirmware(DeviceInfo*, void* event) {
    FirmwareEvent firmware;
    std::memcpy(&firmware, event, sizeof firmware);
    if (g_progressOut == nullptr) return;
    switch (firmware.status) {
        case DEVICELIB_FWSTATUS_STARTED: g_tenthShown = -1; ShowProgress(0); break;
        case DEVICELIB_FWSTATUS_PROGRESS: ShowProgress(std::min<uint32_t>(firmware.value, 100)); break;
        default:
            if (g_terminal) std::fputc('\n', g_progressOut);
            break;
    }
}

uint32_t FindHeadset() {
    DeviceInfo* list = nullptr;
    uint32_t handle = 0;
    if (DeviceLib_GetDevices(&list) != 0) return 0;
    for (DeviceInfo* device = list; device != nullptr && handle == 0; device = device->next)
        if (device->vendorId == kHeadsetVendor && device->productId == kHeadsetProduct) handle = device->handle;
    DeviceLib_FreeDevices(list);
    return handle;
}

const char* StatusText(uint32_t status, bool verify) {
    if (verify && status == DL_STATUS_FLASH_FAILED) return "the headset's firmware differs from the image, or it did not answer";
    switch (status) {
        case DL_STATUS_NO_DEVICE: return "no headset has that handle";
        case DL_STATUS_BAD_FILE: return "the image file is missing, unreadable or empty";
        case DL_STATUS_BAD_CHUNK: return "the library refused the request";
        default: return "the headset's firmware operation failed";
    }
}

uint32_t Operate(uint32_t handle, const std::string& path, bool verify) {
    std::vector<uint8_t> stream(8 + (path.size() + 3) / 4 * 4, 0);
    const uint32_t header[2] = {DLTID_CNXTFWFILENAME, static_cast<uint32_t>(path.size())};
    std::memcpy(stream.data(), header, sizeof header);
    std::memcpy(stream.data() + 8, path.data(), path.size());
    const auto length = static_cast<uint32_t>(stream.size());
    return verify ? DeviceLib_Read(handle, DLLIB_RQ4, stream.data(), length)
                  : DeviceLib_Write(handle, DLLIB_RQ4, stream.data(), length);
}

// FILE [HANDLE]; a flash takes --verify before them to compare what it wrote.
int Run(Context& context, std::vector<std::string> arguments, bool verify) {
    bool verifyAfter = false;
    if (!verify && !arguments.empty() && arguments[0] == "--verify") {
        verifyAfter = true;
        arguments.erase(arguments.begin());
    }
    if (arguments.empty()) return context.Usage("which image file?");
    if (arguments.size() > 2) return context.Usage("too many arguments");
    std::optional<uint64_t> handle;
    if (arguments.size() == 2) {
        handle = context.Number(arguments[1], "HANDLE", 1, 0xFFFFFFFF);
        if (!handle) return kExitUsage;
    }
    if (!context.StartLibrary()) return kExitFailed;
    if (!handle) {
        handle = FindHeadset();
        if (*handle == 0) {
            context.Message("no headset is connected");
            return kExitFailed;
        }
    }
    const std::string& path = arguments[0];
    g_progressOut = context.out;
    g_terminal = platform::IsTerminal(context.out);
    DeviceLib_SetCallback(DLCB_FIRMWARE, OnFirmware);
    const auto target = static_cast<uint32_t>(*handle);
    uint32_t status = Operate(target, path, verify);
    if (status == 0 && verifyAfter) {
        std::fprintf(context.out, "the headset's firmware is written; comparing\n");
        verify = true;
        status = Operate(target, path, true);
    }
    DeviceLib_SetCallback(DLCB_FIRMWARE, nullptr);
    g_progressOut = nullptr;
    if (status != 0) {
        char code[16];
        std::snprintf(code, sizeof code, "%08x", status);
        context.Message(std::string(verify ? "verify" : "flash") + " failed: " + StatusText(status, verify) + " (status " +
                        code + ")");
        return kExitFailed;
    }
    std::fprintf(context.out, verify ? "the headset holds the image\n" : "the headset's firmware is written\n");
    return kExitOk;
}

int Flash(Context& context, const std::vector<std::string>& arguments) { return Run(context, arguments, false); }
int Verify(Context& context, const std::vector<std::string>& arguments) { return Run(context, arguments, true); }


}  // namespace

KVECTL_COMMAND("headset-flash", "[--verify] FILE [HANDLE]", "writes an SFS firmware image into a headset", Flash);
KVECTL_COMMAND("headset-verify", "FILE [HANDLE]", "compares a headset's firmware with an SFS image", Verify);

}  // namespace kve::kvectl
