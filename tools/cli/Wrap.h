#pragma once
// Text cut to a width, for the host programs' displays and help texts.
#include <cstddef>
#include <string>
#include <vector>

namespace kve::cli {

// A line of text cut into lines of at most `width` characters (0: not cut), between words where
// there are any, the blanks at the cuts dropped.
std::vector<std::string> WrapLine(const std::string& line, size_t width);

}  // namespace kve::cli
