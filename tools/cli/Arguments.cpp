/*
 * Parses a string of decimal digits into a uint64_t within [min, max]. Each digit is checked
 * before it is added, so the running value never overflows. Every rejection fills `error` with
 * text that names the accepted range.
 */
#include "Arguments.h"

namespace kve::cli {

std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t min, uint64_t max,
                                    std::string& error) {
    const std::string range = "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    if (text.empty()) {
        error = "missing number: expected " + range;
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            error = "not a number: \"" + text + "\" (expected " + range + ")";
            return std::nullopt;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // With max 255, after "25" comes digit 6: (255 - 6) / 10 is 24, and 25 > 24, so the input
        // is rejected before 256 is formed. The digit > max test rejects a lone digit above a
        // small max and keeps max - digit from wrapping.
        if (digit > max || value > (max - digit) / 10) {  // value * 10 + digit would pass max
            error = "out of range: " + text + " (expected " + range + ")";
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    // The minimum is checked only after the last digit, because a prefix of a valid number can lie
    // below min.
    if (value < min) {
        error = "out of range: " + text + " (expected " + range + ")";
        return std::nullopt;
    }
    return value;
}

}  // namespace kve::cli
