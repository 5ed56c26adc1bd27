/*
 * Handles one client request at a time against one DriverStore and a queue of command ids per
 * listening client. The daemon's own settings query is answered here by dumping what the store
 * holds for a device. Every other code must pass DecodeDriverRequest before anything changes.
 * RegisterBindingEvent creates the client's queue in `listeners`, QueueCommand fills every queue,
 * GetTriggeredCommands empties one ten ids at a time, and DropClient removes it.
 */
#include "EngineCore.h"

#include <algorithm>

namespace kve::engined {

EngineCore::Answer EngineCore::Handle(ClientId client, uint32_t code, const uint8_t* input,
                                      size_t inputLength, uint32_t outputLength) {
    Answer answer;
    // Sized to the client's buffer before anything is checked, so a refused request still returns
    // that many zero bytes and the copy below needs no resize.
    answer.output.assign(outputLength, 0);
    if (code == kQueryDeviceSettings) {
        if (input == nullptr || inputLength != 4) return answer;
        // Little-endian word with the vendor id in the high half and the product id in the low
        // half: bytes 02 00 01 00 give 0x00010002, that is device (1, 2).
        const uint32_t word = uint32_t{input[0]} | (uint32_t{input[1]} << 8) |
                              (uint32_t{input[2]} << 16) | (uint32_t{input[3]} << 24);
        const DriverDeviceKey device{static_cast<uint16_t>(word >> 16),
                                     static_cast<uint16_t>(word)};
        const DriverSettings* settings = store.Find(device);
        const std::vector<uint8_t> dump =
            EncodeDeviceSettings(device, settings ? *settings : DriverSettings{});
        // A dump longer than the client's buffer refuses the query and leaves the output all zero.
        if (dump.size() > outputLength) return answer;
        std::copy(dump.begin(), dump.end(), answer.output.begin());
        answer.bytesReturned = static_cast<uint32_t>(dump.size());
        answer.accepted = true;
        return answer;
    }
    DriverRequest request;
    if (!DecodeDriverRequest(code, input, inputLength, outputLength, request)) return answer;
    answer.accepted = true;
    switch (code) {
        case kRegisterBindingEvent:
            listeners[client];  // a second registration keeps what waits
            break;
        case kGetTriggeredCommands: {
            auto it = listeners.find(client);
            std::vector<uint32_t> none;
            // A client that never registered drains an empty temporary, so it gets a count of 0
            // and no queue is created for it.
            std::vector<uint32_t>& waiting = it != listeners.end() ? it->second : none;
            TakeTriggeredCommands(waiting, answer.output.data());
            answer.bytesReturned = static_cast<uint32_t>(kTriggeredCommandsSize);
            // With 13 ids waiting, ten are taken and three remain, so the client is signalled
            // again.
            answer.signalAgain = !waiting.empty();
            break;
        }
        default:
            store.Apply(request);
            // Only macro and binding changes are reported, because only they decide which input
            // nodes are held; curve, smoothing and CPI requests leave this false.
            answer.storeChanged = code == kAddMacro || code == kClearMacros ||
                                  code == kAddCommandBinding || code == kClearCommandBindings ||
                                  code == kRestoreDefaults;
            break;
    }
    return answer;
}

void EngineCore::DropClient(ClientId client) { listeners.erase(client); }

std::vector<EngineCore::ClientId> EngineCore::QueueCommand(uint32_t id) {
    std::vector<ClientId> signalled;
    for (auto& [client, waiting] : listeners) {
        // A client that never fetches does not make the daemon grow without end.
        if (waiting.size() < kMaxWaiting) waiting.push_back(id);
        // The client is signalled even when its queue is full and the id was dropped.
        signalled.push_back(client);
    }
    return signalled;
}

size_t EngineCore::Waiting(ClientId client) const {
    auto it = listeners.find(client);
    return it != listeners.end() ? it->second.size() : 0;
}

}  // namespace kve::engined
