// TavrinSystemUpdate for terminals.
#include <cstdio>

#include "core/ExportedDeviceLibrary.h"
#include "core/SystemClock.h"
#include "text/TextProgram.h"

int main(int argc, char** argv) {
    using namespace kve::updater;
    std::string message;
    bool informational = false;
    // An empty result ends the program here. With informational set, the message goes to standard
    // output and the status is kExitDone; otherwise it goes to standard error with kExitUsage.
    const auto options = TextFrontEnd::ParseArguments(argc, argv, message, &informational);
    if (!options) {
        std::fputs(message.c_str(), informational ? stdout : stderr);
        return informational ? kExitDone : kExitUsage;
    }
    ExportedDeviceLibrary library;
    SystemClock clock;
    return RunTextProgram(options->earlierBuild ? Edition::Padflash() : Edition::TavrinSystemUpdate(),
                          *options, library, clock);
}
