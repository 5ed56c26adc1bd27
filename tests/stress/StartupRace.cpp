// Start-up against hot-plug, one process per run: the library is initialised while interfaces come
// and go, a connection listener registers while Initialize runs and another one afterwards. Once
// every interface has left and the message thread has handled every change, the list must be empty
// and each listener must have heard, of every interface it heard of, its arrival once and then its
// removal once.
//
//   startup_race --processes N [--seeds A,B,...] [--parallel P]   runs N processes, seeds in turn
//   startup_race --child SEED                                      one run (what each process does)
//
// Exit status: 0 when every run held; 1 when a run found a fault (each one printed on standard
// error); 2 for a usage error or a run that could not be started or ended abnormally.
#include <kvedevice/DeviceLib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/Bench.h"
#include "platform/sim/VirtualHid.h"

extern char** environ;

namespace {

using kve::sim::Bench;
using kve::sim::MakeIdentity;
using kve::sim::VirtualHid;

constexpr uint16_t kVendor = 0x1038;
constexpr unsigned kInstances = 4;  // paths that come and go (a path may come back)

struct Heard {
    std::mutex lock;
    std::map<uint32_t, std::vector<uint32_t>> byHandle;  // what each handle's record told, in order
    void Note(const DeviceInfo* device, const void* event) {
        uint32_t connected = 0;
        std::memcpy(&connected, event, sizeof connected);
        std::lock_guard<std::mutex> hold(lock);
        byHandle[device->handle].push_back(connected);
    }
};
Heard g_first;
Heard g_second;
void First(DeviceInfo* device, void* event) { g_first.Note(device, event); }
void Second(DeviceInfo* device, void* event) { g_second.Note(device, event); }

// Spins or sleeps a few microseconds, so that the threads meet at varying points.
void Jitter(std::mt19937& rng) {
    const unsigned pause = rng() % 64;
    if (pause < 24) return;
    if (pause < 48) {
        for (unsigned i = 0; i < pause * 8; ++i) std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause * 4));
}

// Faults of one listener, one line each; empty when it heard every interface it heard of arrive
// once and then leave once.
std::vector<std::string> ListenerFaults(const char* name, Heard& heard) {
    std::vector<std::string> faults;
    std::lock_guard<std::mutex> hold(heard.lock);
    for (const auto& [handle, told] : heard.byHandle) {
        if (told == std::vector<uint32_t>{1, 0}) continue;
        std::string sequence;
        for (uint32_t connected : told) sequence += connected ? " arrival" : " removal";
        faults.push_back(std::string(name) + " listener, handle " + std::to_string(handle) + ":" +
                         sequence);
    }
    return faults;
}

int Child(unsigned seed) {
    Bench& bench = Bench::Instance();
    std::mt19937 rng(seed);
    // Some interfaces are present before the library starts.
    std::vector<bool> plugged(kInstances, false);
    auto identity = [](unsigned instance) {
        return MakeIdentity(kVendor, static_cast<uint16_t>(0x1400 + instance), instance + 1);
    };
    for (unsigned i = 0; i < kInstances; ++i) {
        if (rng() % 2) {
            bench.Plug(std::make_shared<VirtualHid>(identity(i)));
            plugged[i] = true;
        }
    }

    const unsigned hotPlugSeed = static_cast<unsigned>(rng());
    const unsigned listenerSeed = static_cast<unsigned>(rng());
    std::atomic<bool> go{false};
    std::thread hotPlug([&] {
        std::mt19937 local(hotPlugSeed);
        while (!go) std::this_thread::yield();
        const unsigned changes = 4 + local() % 12;
        for (unsigned n = 0; n < changes; ++n) {
            const unsigned i = local() % kInstances;
            if (plugged[i])
                bench.Unplug(identity(i).path);
            else
                bench.Plug(std::make_shared<VirtualHid>(identity(i)));
            plugged[i] = !plugged[i];
            Jitter(local);
        }
        for (unsigned i = 0; i < kInstances; ++i)
            if (plugged[i]) bench.Unplug(identity(i).path);
    });
    // Registers as soon as the library lets it, that is while Initialize runs.
    std::thread listener([&] {
        std::mt19937 local(listenerSeed);
        while (!go) std::this_thread::yield();
        Jitter(local);
        while (DeviceLib_SetCallback(DLCB_CONNECTION, First) != 0) std::this_thread::yield();
    });
    go = true;
    Jitter(rng);
    const uint32_t status = DeviceLib_Initialize();
    hotPlug.join();
    listener.join();
    DeviceLib_SetCallback(DLCB_CONNECTION, Second);
    const bool delivered = bench.WaitForDelivery();

    std::vector<std::string> faults;
    if (status != 0) faults.push_back("Initialize answered " + std::to_string(status));
    if (!delivered) faults.push_back("the message thread did not handle every change in time");
    DeviceInfo* list = nullptr;
    DeviceLib_GetDevices(&list);
    for (DeviceInfo* d = list; d != nullptr; d = d->next)
        faults.push_back("ghost: handle " + std::to_string(d->handle) + " listed after every interface left");
    DeviceLib_FreeDevices(list);
    for (const std::string& fault : ListenerFaults("first", g_first)) faults.push_back(fault);
    for (const std::string& fault : ListenerFaults("second", g_second)) faults.push_back(fault);
    for (const std::string& fault : faults) std::fprintf(stderr, "seed %u: %s\n", seed, fault.c_str());
    return faults.empty() ? 0 : 1;
}

std::vector<unsigned> ParseSeeds(const char* text) {
    std::vector<unsigned> seeds;
    std::string rest = text;
    size_t at = 0;
    while (at <= rest.size()) {
        const size_t comma = rest.find(',', at);
        const std::string part = rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char* end = nullptr;
        const unsigned long value = std::strtoul(part.c_str(), &end, 10);
        if (part.empty() || *end != 0) return {};
        seeds.push_back(static_cast<unsigned>(value));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return seeds;
}

// Runs `processes` children, each with the next seed of the list plus the run's number, at most
// `parallel` at a time.
int Parent(const char* self, unsigned processes, const std::vector<unsigned>& seeds, unsigned parallel) {
    unsigned started = 0;
    unsigned running = 0;
    unsigned failed = 0;
    unsigned broken = 0;
    auto reap = [&] {
        int status = 0;
        if (::wait(&status) < 0) return;
        --running;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 1)
            ++failed;
        else
            ++broken;
    };
    // The library's diagnostics are not wanted: the children's standard output is the null device.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    while (started < processes) {
        while (running >= parallel) reap();
        const unsigned seed = seeds[started % seeds.size()] * 100003u + started;
        const std::string seedText = std::to_string(seed);
        char childFlag[] = "--child";
        std::vector<char*> argv = {const_cast<char*>(self), childFlag, const_cast<char*>(seedText.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ) != 0) {
            std::fprintf(stderr, "startup_race: cannot start %s\n", self);
            ++broken;
        } else {
            ++running;
        }
        ++started;
    }
    while (running > 0) reap();
    posix_spawn_file_actions_destroy(&actions);
    std::printf("startup_race: %u processes, %u with faults, %u ended abnormally\n", processes, failed, broken);
    if (broken > 0) return 2;
    return failed > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0)
        return Child(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    unsigned processes = 0;
    unsigned parallel = 2;
    std::vector<unsigned> seeds = {1};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--processes")
            processes = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (option == "--seeds")
            seeds = ParseSeeds(argv[i + 1]);
        else if (option == "--parallel")
            parallel = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else
            processes = 0;
    }
    if (argc % 2 == 0 || processes == 0 || seeds.empty() || parallel == 0) {
        std::fprintf(stderr,
                     "usage: startup_race --processes N [--seeds A,B,...] [--parallel P]\n"
                     "       startup_race --child SEED\n");
        return 2;
    }
    // The children run this very program.
    return Parent("/proc/self/exe", processes, seeds, parallel);
}
