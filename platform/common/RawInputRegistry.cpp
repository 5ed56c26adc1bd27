/*
 * Keeps the process's raw input registrations in one vector, which Apply edits and Delivers
 * searches. CollectionOf maps each record to the usage page and usage that both of them compare.
 */
#include "RawInputRegistry.h"

#include <algorithm>

namespace kve::platform {

bool RawInputRegistry::Apply(const std::vector<RawInputDevice>& devices, uintptr_t window) {
    if (devices.empty()) return false;
    for (const RawInputDevice& entry : devices) {
        const bool remove = (entry.flags & kRawInputRemove) != 0;
        if (remove && entry.target != 0) return false;
        // An entry with target 0 and without kRawInputSink is accepted and stored as it is;
        // Delivers never matches it, since it needs the target to equal a nonzero window.
        if (!remove && entry.target == 0 && (entry.flags & kRawInputSink) != 0) return false;
        if (!remove && entry.target != 0 && entry.target != window) return false;
    }
    for (const RawInputDevice& entry : devices) {
        // Entries match by usage page and usage alone, so a later entry for the same collection
        // overwrites flags and target in place and keeps its position.
        auto same = std::find_if(entries.begin(), entries.end(), [&](const RawInputDevice& known) {
            return known.usagePage == entry.usagePage && known.usage == entry.usage;
        });
        if (entry.flags & kRawInputRemove) {
            if (same != entries.end()) entries.erase(same);
        } else if (same != entries.end()) {
            *same = entry;
        } else {
            entries.push_back(entry);
        }
    }
    return true;
}

bool RawInputRegistry::Delivers(const RawInput& input, uintptr_t window) const {
    const std::pair<uint16_t, uint16_t> collection = CollectionOf(input);
    return window != 0 && std::any_of(entries.begin(), entries.end(), [&](const RawInputDevice& e) {
               return e.usagePage == collection.first && e.usage == collection.second && e.target == window &&
                      (e.flags & kRawInputSink) != 0;
           });
}

std::pair<uint16_t, uint16_t> RawInputRegistry::CollectionOf(const RawInput& input) {
    switch (input.kind) {
        case RawInput::Kind::Keyboard: return {0x01, 0x06};
        case RawInput::Kind::Mouse: return {0x01, 0x02};
        // HID records, and any kind value outside these three, use the usage page and usage they
        // carry.
        case RawInput::Kind::Hid: break;
    }
    return {input.usagePage, input.usage};
}

}  // namespace kve::platform
