// The updater on the bench, in a terminal: the terminal updater against the bench build of the
// library, with the bench's default controller (old firmware) plugged in. It writes an image file
// of the size the virtual controller accepts into the current directory when there is none, starts
// the update when it is offered, and when the completion shows it turns the virtual controller off
// and on, as the completion text asks the user to, so that its new versions are read.
//
//   updater-bench-demo [OPTIONS]          the whole update; the terminal updater's options
//                                         (--timeout 120 unless given), and
//     --fault silent-programming          the controller never answers "start programming"
//   updater-bench-demo --write-image      only writes the image file (for the dialog program)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ExportedDeviceLibrary.h"
#include "core/SystemClock.h"
#include "platform/sim/Bench.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/devices/EngineController.h"
#include "text/TextProgram.h"

namespace {

using namespace kve::updater;
using kve::sim::Bench;
using kve::sim::EngineController;

constexpr unsigned kDefaultTimeoutSeconds = 120;
constexpr uint8_t kStartProgramming = 0x23;

// Deterministic contents; the virtual controller keeps whatever it is sent. Whatever is at the
// name already (an image, or something that is not one) is left for the updater to judge.
bool WriteImage() {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(FIRMWARE_FILE_NAME, error))) return true;
    const size_t size = kve::sim::DefaultControllerConfig().imageSize;
    std::ofstream file(FIRMWARE_FILE_NAME, std::ios::binary);
    for (size_t i = 0; i < size; ++i) file.put(static_cast<char>((i * 131 + 7) & 0xFF));
    file.close();
    if (!file) {
        std::fprintf(stderr, "updater-bench-demo: cannot write %s\n", FIRMWARE_FILE_NAME);
        return false;
    }
    std::fprintf(stderr, "updater-bench-demo: wrote %s (%zu bytes) in %s\n", FIRMWARE_FILE_NAME, size,
                 std::filesystem::current_path().string().c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--write-image") == 0) return WriteImage() ? 0 : 1;

    // --fault is the demo's own; the rest are the terminal updater's.
    bool silentProgramming = false;
    std::vector<char*> rest{argv[0]};
    bool timeoutGiven = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fault") == 0) {
            if (i + 1 >= argc || std::strcmp(argv[i + 1], "silent-programming") != 0) {
                std::fprintf(stderr, "updater-bench-demo: --fault takes silent-programming\n");
                return kExitUsage;
            }
            silentProgramming = true;
            ++i;
            continue;
        }
        if (std::strcmp(argv[i], "--timeout") == 0) timeoutGiven = true;
        rest.push_back(argv[i]);
    }
    std::string message;
    bool informational = false;
    auto options = TextFrontEnd::ParseArguments(static_cast<int>(rest.size()), rest.data(), message,
                                                &informational);
    if (!options) {
        std::fputs(message.c_str(), informational ? stdout : stderr);
        return informational ? kExitDone : kExitUsage;
    }
    options->yes = true;
    if (!timeoutGiven) options->timeoutSeconds = kDefaultTimeoutSeconds;
    if (!WriteImage()) return kExitError;

    Bench& bench = Bench::Instance();
    auto controller =
        std::dynamic_pointer_cast<EngineController>(bench.Find(kve::sim::ControllerIdentity().path));
    if (!controller) {
        std::fprintf(stderr, "updater-bench-demo: the bench has no controller plugged in\n");
        return kExitError;
    }
    if (silentProgramming) controller->InjectFault(kStartProgramming, 1, EngineController::Fault::Silent);

    ExportedDeviceLibrary library;
    SystemClock clock;
    bool cycled = false;
    const auto powerCycle = [&](const DialogState& state) {
        if (state.phase != DialogPhase::Complete || cycled) return;
        cycled = true;
        // The library must be listening for device changes before the controller leaves.
        (void)bench.WaitForListener();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::fprintf(stderr, "\nbench:    turning the controller off and on\n");
        controller->PowerCycle();
    };
    return RunTextProgram(Edition::TavrinSystemUpdate(), *options, library, clock, powerCycle);
}
