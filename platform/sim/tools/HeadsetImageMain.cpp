// Writes the firmware image a host flashes into the bench's default headset: the current
// firmware, as a file of the SFS format. Demos and manual runs against the bench build use it.
//
//   bench-headset-image [--old] FILE
//
// --old writes the firmware the headset starts with instead (a host then has nothing to change).
#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/sim/Scenario.h"

namespace {

const char kUsage[] = "usage: bench-headset-image [--old] FILE\n";

int BadCommandLine(const char* message) {
    std::fprintf(stderr, "bench-headset-image: %s\n%s", message, kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const option options[] = {{"old", no_argument, nullptr, 'o'}, {"help", no_argument, nullptr, 'h'},
                              {nullptr, 0, nullptr, 0}};
    bool current = true;
    const char* path = nullptr;
    opterr = 0;
    for (int code; (code = getopt_long(argc, argv, "-:h", options, nullptr)) != -1;) {
        if (code == 'h') {
            std::printf("%s  Writes the bench headset's current firmware as an SFS image to FILE;\n"
                        "  --old writes the firmware it starts with instead. -- ends the options.\n",
                        kUsage);
            return 0;
        }
        if (code == 'o') current = false;
        else if (code != 1) return BadCommandLine((std::string("unknown option ") + argv[optind - 1]).c_str());
        else if (path != nullptr) return BadCommandLine("one FILE only");
        else path = optarg;
    }
    for (; optind < argc; ++optind) {
        if (path != nullptr) return BadCommandLine("one FILE only");
        path = argv[optind];
    }
    if (path == nullptr) return BadCommandLine("which file?");
    const kve::sim::SfsImage image = kve::sim::MakeSfsImage(kve::sim::HeadsetFirmwareSpec(current));
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::perror(path);
        return 1;
    }
    const bool written = std::fwrite(image.bytes.data(), 1, image.bytes.size(), out) == image.bytes.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(path);
        return 1;
    }
    uint32_t version = 0;  // partition 0's header
    std::memcpy(&version, image.bytes.data() + 0x10, sizeof version);
    std::printf("%s: %lu bytes, firmware version 0x%08lX\n", path,
                static_cast<unsigned long>(image.bytes.size()), static_cast<unsigned long>(version));
    return 0;
}
