#pragma once
// Where the fields of the hosts' engine command payloads lie (little-endian words), read by the
// payload check (EngineChunkFits), the chunk decoding (EngineCommandChunks) and the library
// (KVECmdLib).
#include <cstdint>

namespace kve::engine {

// A raw event: kind, usage page, code (u16), value (u32).
constexpr uint32_t kRawEventSize = 8;

// A macro: trigger event, event count, the events.
constexpr uint32_t kMacroCountOffset = kRawEventSize;
constexpr uint32_t kMacroEventsOffset = kMacroCountOffset + 4;

// A command binding: trigger event, command id.
constexpr uint32_t kCommandIdOffset = kRawEventSize;
constexpr uint32_t kCommandBindingSize = kCommandIdOffset + 4;

// A pointer curve: maxFactor, maxIPS, isAccel (byte), level (byte).
constexpr uint32_t kCurveMaxIpsOffset = 4;
constexpr uint32_t kCurveIsAccelOffset = 8;
constexpr uint32_t kCurveLevelOffset = 9;
constexpr uint32_t kCurveSize = 10;

// Smoothing: two words; CPI values and the active CPI: one word.
constexpr uint32_t kSmoothingSize = 8;
constexpr uint32_t kWordSize = 4;

// A driver command: command code, value count n, n values, one skipped word, byte count m, m bytes.
constexpr uint32_t kDriverCommandCountOffset = 4;
constexpr uint32_t kDriverCommandValuesOffset = 8;

}  // namespace kve::engine
