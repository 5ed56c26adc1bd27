#pragma once
// Command-line helpers shared by the host programs (kvectl, the terminal updater, the bench demos).
#include <cstdint>
#include <optional>
#include <string>

namespace kve::cli {

// A decimal number of plain digits between `min` and `max`: no sign, no blanks, no other base,
// nothing after the digits. Returns nullopt, with `error` saying why, otherwise.
std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t min, uint64_t max,
                                    std::string& error);

}  // namespace kve::cli
