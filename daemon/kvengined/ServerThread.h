#pragma once
// The daemon's server on a thread of its own, on a socket in a fresh temporary directory, for
// programs that run the daemon in their own process (tests, benchmarks). Set the server up (watch
// more, add the input side) before Start; Fire may be called from any thread: the ids are fired on
// the server's thread, as the input side fires them.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Server.h"

namespace kve::engined {

class ServerThread {
public:
    ServerThread() {
        char pattern[] = "/tmp/kvengined-XXXXXX";
        if (mkdtemp(pattern) != nullptr) dir = pattern;
        path = dir + "/s";
    }
    ~ServerThread() {
        Stop();
        close(stopFd);
        close(fireFd);
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    const std::string& Path() const { return path; }

    bool Start(std::string& error) {
        if (!server.Listen(path, error)) return false;
        server.Watch(fireFd, [this] {
            uint64_t count;
            while (read(fireFd, &count, sizeof count) == sizeof count) {
                std::vector<uint32_t> ids;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    ids.swap(toFire);
                }
                server.Fire(ids);
            }
        });
        loop = std::thread([this] { server.Run(stopFd); });
        return true;
    }
    // Ends the server's loop; the core may be read afterwards.
    void Stop() {
        if (!loop.joinable()) return;
        const uint64_t one = 1;
        if (write(stopFd, &one, sizeof one) == sizeof one) loop.join();
    }
    void Fire(const std::vector<uint32_t>& ids) {
        {
            std::lock_guard<std::mutex> hold(lock);
            toFire.insert(toFire.end(), ids.begin(), ids.end());
        }
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(fireFd, &one, sizeof one);
    }

    EngineCore core;
    Server server{core};

private:
    std::string dir, path;
    int stopFd = eventfd(0, EFD_CLOEXEC);
    int fireFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::mutex lock;
    std::vector<uint32_t> toFire;
    std::thread loop;
};

}  // namespace kve::engined
