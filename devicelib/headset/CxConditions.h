#pragma once
// Consistency conditions of the headset code: a condition that does not hold is written as a
// diagnostic line with its text.
#include <string_view>

namespace kve::headset {

// Writes the condition's text under the operation's signature when it does not hold; returns it.
bool Check(bool holds, std::string_view signature, const char* text);

}  // namespace kve::headset
