#pragma once
// The daemon's engine: the driver's requests of its clients against one store, and the command ids
// of fired bindings queued for the clients that listen. Plain values, no system calls; one thread.
//
// Listening: a client whose RegisterBindingEvent was accepted (the server checks the signal it was
// given first) gets every id fired from then on in a queue of its own, until it leaves; its
// GetTriggeredCommands takes up to ten of them. A client that does not listen gets a count of 0.
#include <cstdint>
#include <map>
#include <vector>

#include "DriverStore.h"

namespace kve::engined {

class EngineCore {
public:
    using ClientId = uint64_t;
    static constexpr size_t kMaxWaiting =
        1024;  // ids kept per listening client; later ones dropped

    struct Answer {
        bool accepted = false;
        uint32_t bytesReturned = 0;
        std::vector<uint8_t> output;  // as long as the client's output buffer
        bool storeChanged = false;    // macros or bindings of some device may differ now
        bool signalAgain = false;     // more ids wait for this client after this answer
    };

    // One request of a client, input byte for byte; `outputLength` is the client's buffer size.
    Answer Handle(ClientId client, uint32_t code, const uint8_t* input, size_t inputLength,
                  uint32_t outputLength);
    void DropClient(ClientId client);

    // A binding fired: the id joins the queue of every listening client. Returns the clients to
    // signal.
    std::vector<ClientId> QueueCommand(uint32_t id);
    // The ids waiting for a client.
    size_t Waiting(ClientId client) const;

    const DriverStore& Store() const { return store; }

private:
    DriverStore store;
    std::map<ClientId, std::vector<uint32_t>> listeners;  // waiting ids per listening client
};

}  // namespace kve::engined
