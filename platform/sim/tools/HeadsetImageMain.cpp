// Writes the firmware image a host flashes into the bench's default headset: the current
// firmware, as a file of the SFS format. Demos and manual runs against the bench build use it.
//
//   bench-headset-image FILE [--old]
//
// --old writes the firmware the headset starts with instead (a host then has nothing to change).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/sim/Scenario.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--old") != 0)) {
        std::fprintf(stderr, "usage: bench-headset-image FILE [--old]\n");
        return 2;
    }
    const bool current = argc == 2;
    const kve::sim::SfsImage image = kve::sim::MakeSfsImage(kve::sim::HeadsetFirmwareSpec(current));
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(image.bytes.data(), 1, image.bytes.size(), out) == image.bytes.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    uint32_t version = 0;  // partition 0's header
    std::memcpy(&version, image.bytes.data() + 0x10, sizeof version);
    std::printf("%s: %lu bytes, firmware version 0x%08lX\n", argv[1],
                static_cast<unsigned long>(image.bytes.size()), static_cast<unsigned long>(version));
    return 0;
}
