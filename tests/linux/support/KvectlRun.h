#pragma once
// Runs the kvectl program (KVECTL_PROGRAM) from a Linux test, under the test's umockdev preload,
// and collects its exit status and both outputs.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kvetest {

struct KvectlOutcome {
    int status;
    std::string out, err;
};

inline std::string Slurp(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `arguments` as a shell would split them (the tests pass plain words).
inline KvectlOutcome RunKvectl(const std::string& arguments) {
    const std::string dir = std::getenv("UMOCKDEV_DIR");
    const std::string out = dir + "/kvectl.out", err = dir + "/kvectl.err";
    const int status = std::system(
        (std::string(KVECTL_PROGRAM) + " " + arguments + " >" + out + " 2>" + err).c_str());
    KvectlOutcome run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
    unlink(out.c_str());
    unlink(err.c_str());
    return run;
}

}  // namespace kvetest
