#pragma once
// The daemon's socket side: a Unix stream socket that only the daemon's own user may use (mode
// 0600, and every peer's uid checked with SO_PEERCRED), one poll() loop on one thread for the
// socket, its clients and whatever else the daemon watches (input devices), and the engine core
// behind it. A client may send any number of requests on its connection; a malformed frame (a
// buffer above the largest one) ends that client, never the daemon.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EngineCore.h"

namespace kve::engined {

class Server {
public:
    explicit Server(EngineCore& core);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Makes the socket at `path`: a stale socket left there is replaced; a socket a daemon answers
    // on, or anything that is not a socket, is left alone and makes this fail with `error` set.
    bool Listen(const std::string& path, std::string& error);
    // Takes a listening socket handed over by the service manager.
    void Adopt(int listeningSocket);

    // Watches another descriptor in the loop; `readable` runs on the loop's thread.
    void Watch(int fd, std::function<void()> readable);
    void Unwatch(int fd);
    // Runs when a request may have changed some device's macros or bindings.
    void OnStoreChanged(std::function<void()> changed);

    // Serves until `stopFd` becomes readable (an eventfd or signalfd; it is not read).
    void Run(int stopFd);

    // Fired bindings: each id is queued for every listening client, which is signalled.
    void Fire(const std::vector<uint32_t>& ids);

private:
    struct Client;
    void Accept();
    void Serve(Client& client);  // false: the client is dropped
    bool Answer(Client& client);
    void Drop(uint64_t id);
    void Signal(uint64_t id);

    EngineCore& core;
    int listener = -1;
    std::string socketPath;  // removed at the end when we made it
    uint64_t nextClient = 1;
    std::map<uint64_t, std::unique_ptr<Client>> clients;
    std::map<int, std::function<void()>> watched;
    std::function<void()> storeChanged;
};

}  // namespace kve::engined
