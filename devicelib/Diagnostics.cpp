#include "Diagnostics.h"

#include <cstdio>
#include <mutex>

#include "platform/StandardOutput.h"

namespace kve {

namespace {

std::mutex& OutputLock() {
    static std::mutex lock;
    return lock;
}

// The text of the message being written, kept between messages (under the output lock) so that a
// message allocates nothing once the buffer has grown to the usual size. A buffer grown past
// kKeptCapacity by an unusually long message is let go after it. The buffer is never destroyed:
// objects destroyed at exit still write their lines.
constexpr size_t kKeptCapacity = 64 * 1024;
std::string& MessageBuffer() {
    static std::string& text = *new std::string;
    return text;
}

void AppendHeader(std::string& text, std::string_view signature) {
    text.append("*DEVICELIB* - ");
    text.append(signature);
    text.append("\n\t");
}

// Formats at the end of `text`, in one pass when the result fits the room of a first try; a format
// the C library refuses adds nothing.
void AppendFormatV(std::string& text, const char* format, va_list args) {
    constexpr size_t room = 512;
    const size_t start = text.size();
    text.resize(start + room);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(text.data() + start, room, format, copy);
    va_end(copy);
    if (n < 0) {
        text.resize(start);
        return;
    }
    const auto length = static_cast<size_t>(n);
    if (length >= room) {
        text.resize(start + length + 1);
        std::vsnprintf(text.data() + start, length + 1, format, args);
    }
    text.resize(start + length);
}

void AppendHex(std::string& text, const unsigned char* data, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    const size_t start = text.size();
    text.resize(start + length * 3 + 1);
    char* out = text.data() + start;
    for (size_t i = 0; i < length; ++i) {
        *out++ = digits[data[i] >> 4];
        *out++ = digits[data[i] & 0xF];
        *out++ = ' ';
    }
    *out = '\n';
}

// Writes and flushes one message; the caller holds the output lock.
void WriteLocked(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Composes a message into the kept buffer and writes it, unless nobody can read it.
template <typename Compose>
void Emit(Compose&& compose) {
    if (platform::StandardOutputDiscarded()) return;
    std::lock_guard<std::mutex> hold(OutputLock());
    std::string& text = MessageBuffer();
    text.clear();
    compose(text);
    WriteLocked(text);
    if (text.capacity() > kKeptCapacity) std::string().swap(text);
}

}  // namespace

bool Diagnostics::Wanted() { return !platform::StandardOutputDiscarded(); }

std::string Diagnostics::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    AppendFormatV(text, format, args);
    va_end(args);
    return text;
}

std::string Diagnostics::Header(std::string_view signature) {
    std::string text;
    AppendHeader(text, signature);
    return text;
}

void Diagnostics::Write(std::string_view text) {
    if (platform::StandardOutputDiscarded()) return;
    std::lock_guard<std::mutex> hold(OutputLock());
    WriteLocked(text);
}

void Diagnostics::Report(std::string_view signature, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit([&](std::string& text) {
        AppendHeader(text, signature);
        AppendFormatV(text, format, args);
    });
    va_end(args);
}

void Diagnostics::Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit([&](std::string& text) { AppendFormatV(text, format, args); });
    va_end(args);
}

void Diagnostics::Dump(std::string_view signature, const unsigned char* data, size_t length,
                       const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit([&](std::string& text) {
        AppendHeader(text, signature);
        AppendFormatV(text, format, args);
        AppendHex(text, data, length);
    });
    va_end(args);
}

}  // namespace kve
