// TavrinSystemUpdate for terminals.
#include <iostream>

#include "core/ExportedDeviceLibrary.h"
#include "core/SystemClock.h"
#include "text/TextFrontEnd.h"

int main(int argc, char** argv) {
    using namespace kve::updater;
    std::string message;
    const auto options = TextFrontEnd::ParseArguments(argc, argv, message);
    if (!options) {
        std::cerr << message;
        return message.rfind("usage", 0) == 0 ? kExitDone : kExitUsage;
    }
    ExportedDeviceLibrary library;
    SystemClock clock;
    TextFrontEnd frontEnd(options->earlierBuild ? Edition::Padflash() : Edition::TavrinSystemUpdate(),
                          *options, library, clock, std::cin, std::cerr);
    return frontEnd.Run();
}
