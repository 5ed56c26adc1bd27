#pragma once
// A keyboard on the bench. It sends PS/2 scan code set 1 bytes (make code, make code | 0x80 on
// release, E0 before the extended keys, E1 before Pause's first code), and the bench turns them
// into raw keyboard records as the system does: one record per code with the break and prefix
// flags. A key held down repeats its make code as the system's typematic repeat does.
#include <cstdint>
#include <cstddef>
#include <vector>

namespace kve::sim {

class VirtualKeyboard {
public:
    struct Key {
        uint8_t makeCode;
        bool extended = false;  // E0-prefixed
    };

    // Raw keyboard record fields as the system fills them.
    static constexpr uint32_t kKeyDown = 0x0100;  // message of a make code
    static constexpr uint32_t kKeyUp = 0x0101;    // message of a break code

    // Sends the bytes as the keyboard would put them on the wire. Returns how many records the
    // windows registered for keyboard input were given in all.
    size_t Send(const std::vector<uint8_t>& bytes);
    size_t Press(Key key);
    size_t Release(Key key);
    // The make code once and then `repeats` more times, as a held key.
    size_t Hold(Key key, unsigned repeats);
    size_t Tap(Key key);

private:
    std::vector<uint8_t> Bytes(Key key, bool released) const;
};

}  // namespace kve::sim
