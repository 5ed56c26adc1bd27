// The engine driver on Linux: the user's engine daemon (kvengined), reached over its Unix socket
// with the driver's own control codes and buffers (platform/linux/EngineSocket.h). No daemon (no
// socket path, nothing listening, connection refused) is no driver.
//
// The binding event: a RegisterBindingEvent request for one of this process's events goes with the
// event's eventfd on a connection of its own (the event's subscription), which stays open until
// the event is destroyed; the daemon signals the eventfd while it is open. The fired ids are
// fetched on the newest subscription, whose queue they wait in.
//
// No failure is recorded for the calling thread: the engine command library keeps no cause, and
// its destructor's stop requests run at process exit, when the record may be gone.
#include "SocketEngineDriver.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "EngineSocket.h"
#include "platform/EngineDriver.h"

namespace kve::platform {

namespace {

constexpr uint32_t kRegisterBindingEvent = 0xC0DE0054;
constexpr uint32_t kGetTriggeredCommands = 0xC0DE0058;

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

class SocketEngineDriver : public EngineDriverDevice {
public:
    explicit SocketEngineDriver(int fd_) : fd(fd_) {}
    ~SocketEngineDriver() override { close(fd); }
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
        return EngineExchange(fd, code, input, inputLength, output, outputLength, bytesReturned,
                              broken);
    }

private:
    int fd;
};

}  // namespace

void EngineEventCreated(int fd) { Subscriptions::Instance().EventCreated(fd); }

void EngineEventDestroyed(int fd) { Subscriptions::Instance().EventDestroyed(fd); }

std::unique_ptr<EngineDriverDevice> OpenEngineDriver() {
    const int fd = ConnectEngineSocket();
    if (fd < 0) return nullptr;
    return std::make_unique<SocketEngineDriver>(fd);
}

}  // namespace kve::platform
