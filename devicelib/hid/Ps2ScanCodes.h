#pragma once
// Translation of USB HID keyboard usages (usage page 0x07) back to PS/2 scan code set 1, used to
// build keyboard input for the engine driver. The tables are compiled in and never change, so they
// may be read from any thread at any time.
#include <array>
#include <cstdint>
#include <map>

struct Ps2TableEntry {
    uint16_t usage;
    uint16_t value;
};

// Usage to set-1 make code; for E0-prefixed keys the value is the byte after E0. Sorted by usage.
extern const std::array<Ps2TableEntry, 94> HidToPs2ScanCode;
// Usage to the extended-key flag (2) of the system's keyboard input record, for the usages whose
// make code is E0-prefixed. Sorted by usage.
extern const std::array<Ps2TableEntry, 9> HidToPs2Flags;

// True and `makeCode` written when the usage has a make code; false and `makeCode` untouched
// otherwise.
bool FindPs2ScanCode(uint16_t usage, uint16_t& makeCode);
// The usage's flags, 0 when it has none.
uint16_t GetPs2Flags(uint16_t usage);

// The reverse translation that raw keyboard input uses: set-1 make code to usage. Its entries are
// the unprefixed make codes of the table above (keypad = left out) and three keys that have no
// unprefixed make code of their own there.
using Ps2ToHidMap = std::map<uint8_t, uint8_t>;
void FillPs2ToHidMap(Ps2ToHidMap& map);
// The usage of a make code (`extended` 1 for E0-prefixed), 0 for none: E0 5B and E0 5C are the GUI
// keys and E0 turns the left Control, Shift and Alt into the right ones.
uint8_t HidUsageOfMakeCode(const Ps2ToHidMap& map, uint8_t makeCode, uint8_t extended);
