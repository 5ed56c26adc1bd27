#pragma once
// Standard output on a file while the object lives, as a host that keeps the library's diagnostics
// has it: every line is formatted, written and flushed. On the way in and out it waits until the
// library has noticed the change (it keeps its last look at standard output for a while).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/StandardOutput.h"

namespace kvebench {

class OutputToFile {
public:
    OutputToFile() : path("/tmp/kve-bench-output-" + std::to_string(getpid()) + ".log") {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, STDOUT_FILENO);
        close(file);
        SettleOutputCheck(false);
    }
    ~OutputToFile() {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        std::remove(path.c_str());
        SettleOutputCheck(true);
    }
    OutputToFile(const OutputToFile&) = delete;
    OutputToFile& operator=(const OutputToFile&) = delete;

    // What was written to the file so far.
    std::string Text() const {
        std::fflush(stdout);
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    // Waits (a second at most) until the library's look at standard output gives `discarded`.
    static void SettleOutputCheck(bool discarded) {
        for (int i = 0; i < 1000 && kve::platform::StandardOutputDiscarded() != discarded; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::string path;
    int saved = -1;
};

}  // namespace kvebench
