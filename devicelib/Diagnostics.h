#pragma once
// The library's one diagnostics writer. Lines go to the process's standard output, each message is
// written whole (lines of different threads never mix) and standard output is flushed after it.
// When standard output is the null device or closed, nobody can read the lines: the messages are
// then neither formatted nor written.
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/TextConversion.h"  // the diagnostic lines' %s takes UTF-8 text

// The formats are checked as the C library that formats them reads them: on Windows the mingw
// runtime's standard formatting (%zu, %lld), not the system's own.
#if defined(__MINGW32__)
#define KVE_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define KVE_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#endif

namespace kve {

class Diagnostics {
public:
    // Whether a message written now can be read (standard output is neither the null device nor
    // closed). Messages check it themselves; a caller asks only to spare work of its own, such as
    // an argument that takes a conversion.
    static bool Wanted();

    // "*DEVICELIB* - <signature>\n\t" followed by the formatted message.
    static void Report(std::string_view signature, const char* format, ...)
        KVE_PRINTF_FORMAT(2, 3);
    // The formatted message alone.
    static void Print(const char* format, ...) KVE_PRINTF_FORMAT(1, 2);
    // Text written as it is.
    static void Write(std::string_view text);
    // One message: "*DEVICELIB* - <signature>\n\t", the formatted title, then the bytes, "%02X "
    // each, and "\n".
    static void Dump(std::string_view signature, const unsigned char* data, size_t length,
                     const char* format, ...) KVE_PRINTF_FORMAT(4, 5);

    // The texts of a message, for those that compare with it.
    static std::string Header(std::string_view signature);
    static std::string Format(const char* format, ...) KVE_PRINTF_FORMAT(1, 2);
};

}  // namespace kve
