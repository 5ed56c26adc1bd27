// The updater on the bench, in a terminal: the terminal front end against the bench build of the
// library, with the bench's default controller (old firmware) plugged in. It writes an image file
// of the size the virtual controller accepts into the current directory when there is none, starts
// the update when it is offered, and when the completion shows it turns the virtual controller off
// and on, as the completion text asks the user to, so that its new versions are read.
//
//   updater-bench-demo [--timeout SECONDS]   the whole update
//   updater-bench-demo --write-image          only writes the image file (for the dialog program)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/ExportedDeviceLibrary.h"
#include "core/SystemClock.h"
#include "platform/sim/Bench.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/devices/EngineController.h"
#include "text/TextFrontEnd.h"

namespace {

using namespace kve::updater;
using kve::sim::Bench;
using kve::sim::EngineController;

// Deterministic contents; the virtual controller keeps whatever it is sent.
bool WriteImage() {
    if (std::filesystem::exists(FIRMWARE_FILE_NAME)) return true;
    const size_t size = kve::sim::DefaultControllerConfig().imageSize;
    std::ofstream file(FIRMWARE_FILE_NAME, std::ios::binary);
    for (size_t i = 0; i < size; ++i) file.put(static_cast<char>((i * 131 + 7) & 0xFF));
    file.close();
    if (!file) {
        std::cerr << "updater-bench-demo: cannot write " << FIRMWARE_FILE_NAME << '\n';
        return false;
    }
    std::cerr << "updater-bench-demo: wrote " << FIRMWARE_FILE_NAME << " (" << size << " bytes) in "
              << std::filesystem::current_path().string() << '\n';
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--write-image") == 0) return WriteImage() ? 0 : 1;

    TextOptions options;
    options.yes = true;
    options.timeoutSeconds = 120;
    if (argc == 3 && std::strcmp(argv[1], "--timeout") == 0) {
        options.timeoutSeconds = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    } else if (argc != 1) {
        std::cerr << "usage: updater-bench-demo [--timeout SECONDS] | --write-image\n";
        return kExitUsage;
    }
    if (!WriteImage()) return kExitError;

    Bench& bench = Bench::Instance();
    auto controller =
        std::dynamic_pointer_cast<EngineController>(bench.Find(kve::sim::ControllerIdentity().path));
    if (!controller) {
        std::cerr << "updater-bench-demo: the bench has no controller plugged in\n";
        return kExitError;
    }

    ExportedDeviceLibrary library;
    SystemClock clock;
    TextFrontEnd frontEnd(Edition::TavrinSystemUpdate(), options, library, clock, std::cin, std::cerr);
    bool cycled = false;
    frontEnd.SetStateHook([&](const DialogState& state) {
        if (state.phase != DialogPhase::Complete || cycled) return;
        cycled = true;
        // The library must be listening for device changes before the controller leaves.
        while (bench.AttachedLoops() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::cerr << "\nbench:    turning the controller off and on\n";
        controller->PowerCycle();
    });
    return frontEnd.Run();
}
