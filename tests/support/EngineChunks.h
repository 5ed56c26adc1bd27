#pragma once
// Engine chunk payloads as hosts lay them out (little-endian, as the library takes them): a host's
// raw event, a word, parts joined, a macro. Header-only, for the bench's and the Linux tests.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace kvetest {

using Bytes = std::vector<uint8_t>;

// A host's 8-byte raw event: kind, usage page, code, value.
inline Bytes RawEvent(uint8_t kind, uint8_t usagePage, uint16_t code, uint32_t value) {
    Bytes raw(8, 0);
    raw[0] = kind;
    raw[1] = usagePage;
    std::memcpy(raw.data() + 2, &code, 2);
    std::memcpy(raw.data() + 4, &value, 4);
    return raw;
}

inline Bytes U32Bytes(uint32_t value) {
    Bytes out(4);
    std::memcpy(out.data(), &value, 4);
    return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A macro payload: trigger, count, events (the count need not match the events).
inline Bytes MacroPayload(const Bytes& trigger, uint32_t count, const std::vector<Bytes>& events) {
    Bytes out = Concat({trigger, U32Bytes(count)});
    for (const Bytes& event : events) out.insert(out.end(), event.begin(), event.end());
    return out;
}

}  // namespace kvetest
