// kvengined: the user's engine daemon. Runs in the foreground until SIGTERM, SIGINT or SIGHUP;
// started by hand or by the user's service manager (kvengined.service, or socket-activated through
// kvengined.socket).
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <kvedevice/Version.h>

#include "EngineCore.h"
#include "InputDevices.h"
#include "Server.h"
#include "platform/linux/EngineSocket.h"

namespace {

// Descriptors 0 to 2 are the standard streams, so the socket-activation protocol starts passed
// sockets at 3.
constexpr int kFirstPassedFd = 3;  // the first descriptor a service manager hands over

void Usage(FILE* to) {
    std::fprintf(to,
                 "Usage: kvengined [--socket PATH]\n"
                 "Keeps the macros, command bindings and pointer settings that KVEdevice hosts\n"
                 "send to the engine driver, and plays them on the maker's input devices.\n"
                 "\n"
                 "  --socket PATH  listen on PATH (default: $KVENGINE_SOCKET, else\n"
                 "                 $XDG_RUNTIME_DIR/kvengine.sock)\n"
                 "  --help         show this help\n"
                 "  --version      show the version\n");
}

// The listening socket a service manager passed, or -1.
int PassedSocket() {
    // Adopted only when LISTEN_PID names this process, so variables inherited from a parent meant
    // for someone else are ignored, and only when exactly one descriptor was passed; anything else
    // makes the daemon create its own socket.
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (pid == nullptr || fds == nullptr) return -1;
    if (std::strtol(pid, nullptr, 10) != getpid() || std::strtol(fds, nullptr, 10) != 1) return -1;
    // Cleared so that processes the daemon starts do not take the descriptor for theirs.
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    return kFirstPassedFd;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            Usage(stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("kvengined %s\n", KVEDEVICE_VERSION_STRING);
            return 0;
        }
        // A `--socket` with no path after it, like any unknown argument, prints the usage to
        // stderr and exits with 2.
        if (arg == "--socket" && i + 1 < argc) {
            path = argv[++i];
        } else {
            Usage(stderr);
            return 2;
        }
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSignals, signal);
    // Blocked before the signalfd is made, so the stop signals are queued for the descriptor
    // instead of ending the process; threads created later inherit this mask.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0) {
        std::perror("kvengined: signalfd");
        return 1;
    }

    kve::engined::EngineCore core;
    kve::engined::Server server(core);
    // An explicit `--socket` wins over a socket the service manager passed.
    const int passed = path.empty() ? PassedSocket() : -1;
    if (passed >= 0) {
        server.Adopt(passed);
        std::fprintf(stderr, "kvengined: listening on the socket the service manager passed\n");
    } else {
        // The default path is empty when neither environment variable is set, which the check
        // below turns into an error.
        if (path.empty()) path = kve::platform::EngineSocketPath();
        if (path.empty()) {
            std::fprintf(stderr,
                         "kvengined: no socket path: set XDG_RUNTIME_DIR or KVENGINE_SOCKET, or "
                         "give --socket\n");
            return 1;
        }
        std::string error;
        if (!server.Listen(path, error)) {
            std::fprintf(stderr, "kvengined: %s\n", error.c_str());
            return 1;
        }
        std::fprintf(stderr, "kvengined: listening on %s\n", path.c_str());
    }
    // Declared after the server, whose loop it watches from: it ends first, releasing every key its
    // devices hold and every grab.
    kve::engined::InputDevices input(server, core);
    // Registered before the loop runs, so the very first request that changes the store already
    // refreshes the input side.
    server.OnStoreChanged([&input] { input.Refresh(); });
    if (!input.Start())
        std::fprintf(stderr,
                     "kvengined: no udev: serving requests without following input devices\n");
    // Returns when a stop signal arrives; `input`, `server` and `core` are then destroyed in that
    // order.
    server.Run(stopFd);
    close(stopFd);
    return 0;
}
