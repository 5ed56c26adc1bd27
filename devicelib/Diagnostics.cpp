#include "Diagnostics.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace kve {

namespace {
std::mutex& OutputLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

std::string Diagnostics::FormatV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), static_cast<size_t>(n));
}

std::string Diagnostics::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return text;
}

std::string Diagnostics::Header(std::string_view signature) {
    std::string text = "*DEVICELIB* - ";
    text.append(signature);
    text.append("\n\t");
    return text;
}

void Diagnostics::Write(std::string_view text) {
    std::lock_guard<std::mutex> hold(OutputLock());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void Diagnostics::Report(std::string_view signature, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Header(signature) + FormatV(format, args);
    va_end(args);
    Write(text);
}

void Diagnostics::Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    Write(text);
}

std::string Diagnostics::HexBytes(const unsigned char* data, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 3 + 1);
    for (size_t i = 0; i < length; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0xF]);
        text.push_back(' ');
    }
    text.push_back('\n');
    return text;
}

}  // namespace kve
