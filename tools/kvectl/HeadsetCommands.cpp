// kvectl's headset commands: flash and verify a headset's firmware from an SFS image file, with a
// progress bar. The headset is the first listed interface of the maker's headset (vendor 0x1038,
// product 0x1216) unless a handle is given.
#include <kvedevice/DeviceLib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <kvetools/LastFailure.h>

#include "Command.h"
#include "cli/TerminationSignals.h"
#include "platform/host/HostOutput.h"

namespace kve::kvectl {

namespace {

constexpr uint16_t kHeadsetVendor = 0x1038;
constexpr uint16_t kHeadsetProduct = 0x1216;
constexpr int kBarWidth = 40;

// What the firmware callback works with, set while an operation runs.
const Context* g_context = nullptr;
std::FILE* g_progressOut = nullptr;  // null: no progress shown (--json)
bool g_terminal = false;
int g_tenthShown = -1;  // off a terminal: the last tenth shown
bool g_barShown = false;  // progress shown since the operation started
bool g_signalAnnounced = false;

#ifdef KVECTL_BENCH
// The bench build can stop a flash part-way until a termination signal has come, so that a test
// can send one during the write without racing it: KVECTL_BENCH_PAUSE_AT=PERCENT.
constexpr auto kPauseLimit = std::chrono::seconds(60);
int g_pauseAt = -1;

void PauseForSignal(uint32_t percent) {
    if (g_pauseAt < 0 || percent < static_cast<uint32_t>(g_pauseAt)) return;
    g_pauseAt = -1;
    g_context->Message("paused at " + std::to_string(percent) + " % until a termination signal comes");
    const auto deadline = std::chrono::steady_clock::now() + kPauseLimit;
    while (g_context->PendingSignal() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
#endif

// On a terminal a bar redrawn in place; elsewhere one line per tenth done.
void ShowProgress(uint32_t percent) {
    if (g_progressOut == nullptr) return;
    if (!g_terminal) {
        const int tenth = static_cast<int>(percent / 10);
        if (tenth > g_tenthShown) std::fprintf(g_progressOut, "%3u %%\n", percent);
        g_tenthShown = std::max(g_tenthShown, tenth);
    } else {
        const int filled = static_cast<int>(percent) * kBarWidth / 100;
        std::fprintf(g_progressOut, "\r[%.*s%*s] %3u %%", filled, "########################################",
                     kBarWidth - filled, "", percent);
    }
    std::fflush(g_progressOut);
}

// Says once that a termination signal came and that the write goes on.
void AnnounceSignal() {
    const int signal = g_context->PendingSignal();
    if (signal == 0 || g_signalAnnounced) return;
    g_signalAnnounced = true;
    if (g_terminal && g_progressOut != nullptr) std::fputc('\n', g_progressOut);
    g_context->Message(std::string("(") + cli::TerminationSignals::Name(signal) +
                       " received: the write goes on to its end, as stopping it half-way would leave the "
                       "headset without working firmware; the program ends after it)");
}

// The firmware callback (on the thread that runs the operation): the progress is shown as it
// comes; the outcome ends a bar's line.
void OnFirmware(DeviceInfo*, void* event) {
    FirmwareEvent firmware;
    std::memcpy(&firmware, event, sizeof firmware);
    if (g_context == nullptr) return;
    switch (firmware.status) {
        // The bar starts with the first progress: the library reads the image after it has said
        // that it started, and a file it cannot read ends the operation with nothing shown.
        case DEVICELIB_FWSTATUS_STARTED: g_tenthShown = -1; g_barShown = false; break;
        case DEVICELIB_FWSTATUS_PROGRESS: {
            if (!g_barShown) ShowProgress(0);
            g_barShown = true;
            const uint32_t percent = std::min<uint32_t>(firmware.value, 100);
            ShowProgress(percent);
#ifdef KVECTL_BENCH
            PauseForSignal(percent);
#endif
            AnnounceSignal();
            break;
        }
        default:
            if (g_terminal && g_barShown && g_progressOut != nullptr) std::fputc('\n', g_progressOut);
            break;
    }
}

// The first listed headset's handle (0: none).
uint32_t FindHeadset() {
    DeviceInfo* list = nullptr;
    uint32_t handle = 0;
    if (DeviceLib_GetDevices(&list) != 0) return 0;
    for (DeviceInfo* device = list; device != nullptr && handle == 0; device = device->next)
        if (device->vendorId == kHeadsetVendor && device->productId == kHeadsetProduct) handle = device->handle;
    DeviceLib_FreeDevices(list);
    return handle;
}

// Why the image file cannot be used, before anything is shown or sent (empty: it can). Looked at,
// never opened: the library reads the image once, and a file it cannot read is its bad-file status.
std::string ImageProblem(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return "no such file";
    if (error) return "cannot be examined: " + error.message();
    if (status.type() != std::filesystem::file_type::regular) return "not a regular file";
    if (std::filesystem::file_size(path, error) == 0 && !error) return "empty";
    return "";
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

// FILE [HANDLE]; a flash with --verify compares what it wrote (also after a termination signal
// that came during the write: the program ends once the comparison has said whether the headset
// holds the image).
int Run(Context& context, const std::vector<std::string>& arguments, bool verify) {
    const bool verifyAfter = context.Given(kVerifyOption);
    if (arguments.empty()) return context.Usage("which image file?");
    if (arguments.size() > 2) return context.Usage("too many arguments");
    std::optional<uint64_t> handle;
    if (arguments.size() == 2) {
        handle = context.Number(arguments[1], "HANDLE", 1, 0xFFFFFFFF);
        if (!handle) return kExitUsage;
    }
    const std::string& path = arguments[0];
    if (const std::string problem = ImageProblem(path); !problem.empty()) {
        context.Message(path + ": " + problem);
        return kExitFailed;
    }
    if (!context.StartLibrary()) return kExitFailed;
    if (!handle) {
        handle = FindHeadset();
        if (*handle == 0) {
            context.Message("no headset is connected");
            return kExitFailed;
        }
    }
    g_context = &context;
    g_progressOut = context.json ? nullptr : context.out;
    g_terminal = platform::IsTerminal(context.out);
    g_signalAnnounced = false;
#ifdef KVECTL_BENCH
    if (const char* pauseAt = std::getenv("KVECTL_BENCH_PAUSE_AT")) g_pauseAt = std::atoi(pauseAt);
#endif
    DeviceLib_SetCallback(DLCB_FIRMWARE, OnFirmware);
    const auto target = static_cast<uint32_t>(*handle);
    uint32_t status = verify ? Operate(target, path, true)
                             : context.HeldWrite([&] { return Operate(target, path, false); });
    if (status == 0 && verifyAfter) {
        std::fprintf(context.out, "the headset's firmware is written; comparing\n");
        verify = true;
        status = Operate(target, path, true);
    }
    DeviceLib_SetCallback(DLCB_FIRMWARE, nullptr);
    g_context = nullptr;
    g_progressOut = nullptr;
    if (verify && status == DL_STATUS_FLASH_FAILED && *LastFailureCause() == 0)
        return context.Failed("comparing", "the headset's firmware differs from the image, or the headset did not answer",
                              status);
    if (status != 0) return context.Failed(verify ? "comparing" : "writing", FirmwareCause(status, DLLIB_RQ4, target), status);
    if (context.json)
        context.PrintJson(cli::Json::Object({{"handle", target}, {"holdsImage", true}}));
    else
        std::fprintf(context.out, verify ? "the headset holds the image\n" : "the headset's firmware is written\n");
    return kExitOk;
}

int Flash(Context& context, const std::vector<std::string>& arguments) { return Run(context, arguments, false); }
int Verify(Context& context, const std::vector<std::string>& arguments) { return Run(context, arguments, true); }

}  // namespace

KVECTL_COMMAND("headset-flash", "FILE [HANDLE]", "writes an SFS firmware image into a headset", Flash, kVerifyOption);
KVECTL_COMMAND("headset-verify", "FILE [HANDLE]", "compares a headset's firmware with an SFS image", Verify,
               kJsonOption);

}  // namespace kve::kvectl
