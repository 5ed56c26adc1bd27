/*
 * Turns scan code set 1 bytes into raw keyboard records, one per non-prefix byte, and hands each
 * to the bench, adding up how many windows received them. Press, Release, Hold and Tap build their
 * bytes with Bytes and pass them through Send. An E0 or E1 byte only sets flags on the next code
 * byte and is then cleared.
 */
#include "VirtualKeyboard.h"

#include "platform/sim/Bench.h"

namespace kve::sim {

namespace {
constexpr uint8_t kPrefixE0 = 0xE0;
constexpr uint8_t kPrefixE1 = 0xE1;
constexpr uint8_t kBreakBit = 0x80;
}  // namespace

size_t VirtualKeyboard::Send(const std::vector<uint8_t>& bytes) {
    size_t delivered = 0;
    uint16_t prefix = 0;
    // A prefix stays until the next non-prefix byte, and a second prefix replaces the first; {E0,
    // 0x9D} gives one record with makeCode 0x1D, flags kKeyE0 plus kKeyBreak and message kKeyUp.
    for (uint8_t byte : bytes) {
        if (byte == kPrefixE0) {
            prefix = platform::kKeyE0;
            continue;
        }
        if (byte == kPrefixE1) {
            prefix = platform::kKeyE1;
            continue;
        }
        const bool released = (byte & kBreakBit) != 0;
        platform::RawInput record;
        record.kind = platform::RawInput::Kind::Keyboard;
        record.makeCode = byte & 0x7F;
        record.keyFlags = static_cast<uint16_t>(prefix | (released ? platform::kKeyBreak : 0));
        record.message = released ? kKeyUp : kKeyDown;
        delivered += Bench::Instance().DeliverRawInput(record);
        prefix = 0;
    }
    return delivered;
}

std::vector<uint8_t> VirtualKeyboard::Bytes(Key key, bool released) const {
    std::vector<uint8_t> bytes;
    if (key.extended) bytes.push_back(kPrefixE0);
    bytes.push_back(static_cast<uint8_t>(key.makeCode | (released ? kBreakBit : 0)));
    return bytes;
}

size_t VirtualKeyboard::Press(Key key) { return Send(Bytes(key, false)); }

size_t VirtualKeyboard::Release(Key key) { return Send(Bytes(key, true)); }

size_t VirtualKeyboard::Hold(Key key, unsigned repeats) {
    size_t delivered = 0;
    // `<=` sends repeats + 1 make codes and no break code: repeats 2 gives three presses.
    for (unsigned i = 0; i <= repeats; ++i) delivered += Press(key);
    return delivered;
}

// The press is counted before the release, so both records reach the windows in that order.
size_t VirtualKeyboard::Tap(Key key) { return Press(key) + Release(key); }

}  // namespace kve::sim
