#pragma once
// Raw input registrations as the system keeps them for a process: one entry per collection, in the
// order first registered. Used by the backends that carry raw input themselves (the bench, Linux);
// not locked, its owner serialises the calls.
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/MessageLoop.h"

namespace kve::platform {

class RawInputRegistry {
public:
    // Checks every entry first, as the system does, and changes nothing when one is refused: an
    // empty list, a withdrawal (kRawInputRemove) that names a window, an entry with kRawInputSink
    // and no window, or an entry for a window other than `window`. Then applies them in order: an
    // entry replaces the one for its collection or is added; a withdrawal removes it.
    bool Apply(const std::vector<RawInputDevice>& devices, uintptr_t window);
    // True when the record's collection is registered for `window` with kRawInputSink (a hidden
    // window is never in the foreground, so it hears only what it sinks).
    bool Delivers(const RawInput& input, uintptr_t window) const;
    const std::vector<RawInputDevice>& Entries() const { return entries; }

    // The collection a record belongs to: keyboard records to usage page 1 usage 6, mouse records
    // to 1/2, HID records to their own.
    static std::pair<uint16_t, uint16_t> CollectionOf(const RawInput& input);

private:
    std::vector<RawInputDevice> entries;
};

}  // namespace kve::platform
