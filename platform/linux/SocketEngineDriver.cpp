// The engine driver on Linux: the user's engine daemon (kvengined), reached over its Unix socket
// with the driver's own control codes and buffers (platform/linux/EngineSocket.h). No daemon (no
// socket path, nothing listening, connection refused) is no driver.
//
// The binding event: a RegisterBindingEvent request for one of this process's events goes with the
// event's eventfd on a connection of its own (the event's subscription), which stays open until
// the event is destroyed; the daemon signals the eventfd while it is open. The fired ids are
// fetched on the newest subscription, whose queue they wait in.
//
// The library opens the driver for each command. A connection whose exchanges all went through is
// kept when the driver closes and handed to the next open, so that a command costs the daemon one
// request, not an accept, a request and a close. A kept connection is used only for the socket path
// it was made to, in the process that made it, and only while the daemon has not ended it (a
// closed or readable connection is dropped; the daemon never writes unasked).
//
// No failure is recorded for the calling thread: the engine command library keeps no cause, and
// its destructor's stop requests run at process exit, when the record may be gone.
#include "SocketEngineDriver.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>
#include <map>
#include <mutex>
#include <set>

#include "EngineSocket.h"
#include "platform/EngineControlCodes.h"

namespace kve::platform {

namespace {


// The process's events and their subscriptions.
class Subscriptions {
public:
    static Subscriptions& Instance() {
        static Subscriptions* instance = new Subscriptions();  // used by events until exit
        return *instance;
    }

    void EventCreated(int fd) {
        std::lock_guard<std::mutex> hold(lock);
        events.insert(fd);
    }

    void EventDestroyed(int fd) {
        std::lock_guard<std::mutex> hold(lock);
        events.erase(fd);
        Close(fd);
    }

    // A registration of one of the process's events; false for any other handle value.
    bool Register(const void* input, uint32_t& bytesReturned) {
        int handle;
        std::memcpy(&handle, input, sizeof handle);
        std::lock_guard<std::mutex> hold(lock);
        bytesReturned = 0;
        if (events.count(handle) == 0) return false;
        auto it = connections.find(handle);
        const bool fresh = it == connections.end();
        const int socket = fresh ? ConnectEngineSocket() : it->second;
        if (socket < 0) return false;
        bool broken = false;
        const bool accepted = EngineExchange(socket, kRegisterBindingEvent, input, 4, nullptr, 0,
                                             bytesReturned, broken, handle);
        if (accepted) {
            connections[handle] = socket;
            newest = handle;
        } else if (fresh) {
            close(socket);
        } else if (broken) {
            Close(handle);
        }
        return accepted;
    }

    // The fired ids on the newest subscription; false with `handled` clear when there is none.
    bool Fetch(void* output, uint32_t outputLength, uint32_t& bytesReturned, bool& handled) {
        std::lock_guard<std::mutex> hold(lock);
        auto it = connections.find(newest);
        handled = it != connections.end();
        if (!handled) return false;
        bool broken = false;
        const bool ok = EngineExchange(it->second, kGetTriggeredCommands, nullptr, 0, output,
                                       outputLength, bytesReturned, broken);
        if (broken) Close(newest);
        return ok;
    }

private:
    Subscriptions() = default;

    void Close(int handle) {
        auto it = connections.find(handle);
        if (it == connections.end()) return;
        close(it->second);
        connections.erase(it);
        if (newest == handle) newest = connections.empty() ? -1 : connections.rbegin()->first;
    }

    std::mutex lock;
    std::set<int> events;            // the eventfds of the process's living events
    std::map<int, int> connections;  // event fd -> its subscription's socket
    int newest = -1;
};

// Connections kept between opens.
class IdleConnections {
public:
    static IdleConnections& Instance() {
        static IdleConnections* instance = new IdleConnections();  // used by drivers until exit
        return *instance;
    }

    // A kept connection to the daemon at `path` that is still open; -1 when there is none.
    int Take(const std::string& path) {
        std::lock_guard<std::mutex> hold(lock);
        ForgetIfForked();
        while (!idle.empty()) {
            const Kept kept = idle.back();
            idle.pop_back();
            if (kept.path == path && StillOpen(kept.fd)) return kept.fd;
            close(kept.fd);
        }
        return -1;
    }

    void Keep(int fd, std::string path) {
        std::lock_guard<std::mutex> hold(lock);
        ForgetIfForked();
        if (idle.size() >= kMostKept) {
            close(idle.front().fd);
            idle.erase(idle.begin());
        }
        idle.push_back({fd, std::move(path)});
    }

private:
    struct Kept {
        int fd;
        std::string path;
    };
    static constexpr size_t kMostKept = 2;

    IdleConnections() = default;

    // Nothing to read and no hang-up: the daemon has neither ended the connection nor answered
    // anything not asked.
    static bool StillOpen(int fd) {
        pollfd probe{fd, POLLIN | POLLRDHUP, 0};
        return poll(&probe, 1, 0) == 0;
    }

    // A child of a fork shares the parent's connections; it makes its own.
    void ForgetIfForked() {
        const pid_t pid = getpid();
        if (pid == owner) return;
        for (const Kept& kept : idle) close(kept.fd);
        idle.clear();
        owner = pid;
    }

    std::mutex lock;
    std::vector<Kept> idle;
    pid_t owner = getpid();
};

class SocketEngineDriver : public EngineDriverDevice {
public:
    SocketEngineDriver(int fd_, std::string path_) : fd(fd_), path(std::move(path_)) {}
    ~SocketEngineDriver() override {
        if (usable)
            IdleConnections::Instance().Keep(fd, std::move(path));
        else
            close(fd);
    }
    SocketEngineDriver(const SocketEngineDriver&) = delete;
    SocketEngineDriver& operator=(const SocketEngineDriver&) = delete;

    bool Control(uint32_t code, const void* input, uint32_t inputLength, void* output,
                 uint32_t outputLength, uint32_t& bytesReturned) override {
        if (input == nullptr) inputLength = 0;
        if (output == nullptr) outputLength = 0;
        if (code == kRegisterBindingEvent && inputLength == 4)
            return Subscriptions::Instance().Register(input, bytesReturned);
        if (code == kGetTriggeredCommands) {
            bool handled = false;
            const bool ok =
                Subscriptions::Instance().Fetch(output, outputLength, bytesReturned, handled);
            if (handled) return ok;
        }
        bool broken = false;
        const bool ok = EngineExchange(fd, code, input, inputLength, output, outputLength,
                                       bytesReturned, broken);
        if (broken) usable = false;
        return ok;
    }

private:
    int fd;
    std::string path;
    bool usable = true;
};

}  // namespace

void EngineEventCreated(int fd) { Subscriptions::Instance().EventCreated(fd); }

void EngineEventDestroyed(int fd) { Subscriptions::Instance().EventDestroyed(fd); }

std::unique_ptr<EngineDriverDevice> OpenSocketEngineDriver() {
    std::string path = EngineSocketPath();
    if (path.empty()) return nullptr;
    int fd = IdleConnections::Instance().Take(path);
    if (fd < 0) fd = ConnectEngineSocket();
    if (fd < 0) return nullptr;
    return std::make_unique<SocketEngineDriver>(fd, std::move(path));
}

}  // namespace kve::platform
