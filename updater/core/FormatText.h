#pragma once
#include <string>

namespace kve::updater {

// printf-style formatting into a string.
std::string FormatText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace kve::updater
