// Start-up of a process that loads the library and ends before DeviceLib_Initialize: the bench
// build (virtual devices inside) against the system build, the same small C host run with each on
// its library path, alternately in one run. Processor time (user and system) of each child from
// the system's accounting of the child (wait4); its peak resident memory as the child reads it
// (the accounting's figure also holds the memory of the process the child was spawned from).
//
// Counters: x_os_cpu (bench build / system build, processor time summed over the runs), x_os_rss
// (median peak resident memory, same ratio), and the per-process figures.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Median.h"

extern char** environ;

namespace {

struct Usage {
    double cpuUs = 0;
    double maxRssKb = 0;
};

double Us(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); }

// Runs the start-up host once with the library found in `libraryDir`; false when it did not run
// or failed.
bool RunHost(const char* libraryDir, Usage& usage) {
    std::vector<std::string> env{std::string("LD_LIBRARY_PATH=") + libraryDir};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("LD_LIBRARY_PATH=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char host[] = KVE_STARTUP_HOST;
    char peak[] = "peak";
    char* argv[] = {host, peak, nullptr};

    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child = 0;
    const bool spawned = posix_spawn(&child, host, &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char chunk[64];
    ssize_t n = 0;
    while (spawned && (n = read(out[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    if (!spawned) return false;

    int status = 0;
    rusage used{};
    if (wait4(child, &status, 0, &used) != child) return false;
    usage.cpuUs = Us(used.ru_utime) + Us(used.ru_stime);
    usage.maxRssKb = std::strtod(text.c_str(), nullptr);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && usage.maxRssKb > 0;
}

void BenchBuildStartUpAgainstSystemBuild(benchmark::State& state) {
    double osCpu = 0, benchCpu = 0;
    std::vector<double> osRss, benchRss;
    for (auto _ : state) {
        Usage os, bench;
        if (!RunHost(KVE_OS_LIBDIR, os) || !RunHost(KVE_BENCH_LIBDIR, bench)) {
            state.SkipWithError("the start-up host failed");
            return;
        }
        osCpu += os.cpuUs;
        benchCpu += bench.cpuUs;
        osRss.push_back(os.maxRssKb);
        benchRss.push_back(bench.maxRssKb);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["os_cpu_us"] = osCpu / runs;
    state.counters["bench_cpu_us"] = benchCpu / runs;
    state.counters["x_os_cpu"] = osCpu > 0 ? benchCpu / osCpu : 0;
    state.counters["os_rss_kb"] = kvebench::Median(osRss);
    state.counters["bench_rss_kb"] = kvebench::Median(benchRss);
    state.counters["x_os_rss"] = kvebench::Median(benchRss) / kvebench::Median(osRss);
}
BENCHMARK(BenchBuildStartUpAgainstSystemBuild)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
