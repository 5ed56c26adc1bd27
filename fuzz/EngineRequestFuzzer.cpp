// Feeds arbitrary requests to the engine daemon's core: a control code (one of the driver's, picked
// by the first byte, or the raw word when the byte is 0xFF), an output buffer size and an input
// buffer of exactly the remaining bytes (so a read past it is caught). Checks that an accepted
// macro holds at most 128 steps of the four step types with a trigger of kind 0 to 2, that a
// triggered-commands answer never counts more than ten ids nor writes past the output buffer, and
// that a refused request leaves the store as it was. What the store holds for each device, written
// as the daemon answers a query, reads back to the same (written again, the same bytes); the input
// itself read as such an answer is refused or taken, never read past.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "daemon/kvengined/EngineCore.h"

namespace {

using namespace kve::engined;

void Check(bool condition) {
    if (!condition) std::abort();
}

constexpr uint32_t kCodes[] = {
    kMacroClientStop,      kMacroClientStart,     kAddMacro,
    kClearMacros,          kSetAcceleration,      kSetDeceleration,
    kSetSmoothing,         kSetCpiValues,         kSetActiveCpi,
    kCommandClientStop,    kCommandClientStart,   kAddCommandBinding,
    kClearCommandBindings, kRegisterBindingEvent, kGetTriggeredCommands,
    kRestoreDefaults,
};

size_t CountEntries(const DriverStore& store) {
    size_t n = 0;
    for (const auto& [device, settings] : store.Stores()) {
        n += 1 + settings.macros.size() + settings.bindings.size() +
             settings.acceleration.has_value() + settings.deceleration.has_value() +
             settings.smoothing.has_value() + settings.cpi.has_value() + settings.activeCpi;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EngineCore core;
    // Some state to change: a listener with ids waiting.
    const uint8_t handle[4] = {1, 0, 0, 0};
    Check(core.Handle(1, kRegisterBindingEvent, handle, sizeof handle, 0).accepted);
    for (uint32_t id = 0; id < 15; ++id) core.QueueCommand(id);

    size_t at = 0;
    while (size - at >= 4) {
        uint32_t code = kCodes[data[at] % std::size(kCodes)];
        const uint32_t outputLength = data[at + 1];
        const size_t length = data[at + 2] | (size_t{data[at + 3]} << 8);
        at += 4;
        if (data[at - 4] == 0xFF && size - at >= 4) {
            std::memcpy(&code, data + at, 4);
            at += 4;
        }
        const size_t taken = std::min(length, size - at);
        const std::vector<uint8_t> input(data + at, data + at + taken);
        at += taken;

        DriverRequest request;
        const bool decoded =
            DecodeDriverRequest(code, input.data(), input.size(), outputLength, request);
        if (decoded && code == kAddMacro) {
            Check(request.macro.steps.size() <= kMacroSlots && request.macro.trigger.kind <= 2);
            for (const DriverStep& step : request.macro.steps)
                Check(step.type <= 2 || step.type == 4);
        }
        const size_t before = CountEntries(core.Store());
        const EngineCore::Answer answer =
            core.Handle(1, code, input.data(), input.size(), outputLength);
        Check(answer.output.size() == outputLength && answer.bytesReturned <= outputLength);
        if (code == kQueryDeviceSettings) {
            // The daemon's own query, not a driver request: it takes a 4-byte device word, changes
            // nothing, and returns the device's settings as EncodeDeviceSettings writes them
            // (nothing for a device without settings).
            Check(CountEntries(core.Store()) == before && !answer.storeChanged);
            if (answer.accepted) {
                Check(input.size() == 4);
                uint32_t word;
                std::memcpy(&word, input.data(), 4);
                const DriverDeviceKey device{static_cast<uint16_t>(word >> 16),
                                             static_cast<uint16_t>(word)};
                const DriverSettings* held = core.Store().Find(device);
                const std::vector<uint8_t> expected =
                    EncodeDeviceSettings(device, held ? *held : DriverSettings{});
                Check(std::vector<uint8_t>(answer.output.begin(),
                                           answer.output.begin() + answer.bytesReturned) == expected);
            }
            continue;
        }
        Check(answer.accepted == decoded);
        if (!decoded) Check(CountEntries(core.Store()) == before);
        if (decoded && code == kGetTriggeredCommands) {
            uint32_t count;
            std::memcpy(&count, answer.output.data(), 4);
            Check(count <= kMaxTriggeredIds);
        }
    }
    for (const auto& [device, settings] : core.Store().Stores()) {
        const std::vector<uint8_t> dump = EncodeDeviceSettings(device, settings);
        DriverSettings back;
        Check(DecodeDeviceSettings(dump.data(), dump.size(), device, back));
        Check(EncodeDeviceSettings(device, back) == dump);
    }
    const std::vector<uint8_t> exact(data, data + size);
    DriverSettings any;
    if (DecodeDeviceSettings(exact.data(), exact.size(), {0x1038, 0x1612}, any)) {
        const std::vector<uint8_t> again = EncodeDeviceSettings({0x1038, 0x1612}, any);
        DriverSettings twice;
        Check(DecodeDeviceSettings(again.data(), again.size(), {0x1038, 0x1612}, twice));
    }
    return 0;
}
