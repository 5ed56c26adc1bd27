#include "Diagnostics.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>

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

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

// Formats at the end of `text` with the C library, in one pass when the result fits the room of a
// first try; a format the C library refuses adds nothing.
void AppendLibraryFormatV(std::string& text, const char* format, va_list args) {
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

// Text appended to a string through a small buffer of its own: a message's many short pieces
// reach the string in a few appends.
class StagedText {
public:
    explicit StagedText(std::string& target) : text(target) {}
    StagedText(const StagedText&) = delete;
    StagedText& operator=(const StagedText&) = delete;

    void Append(const char* piece, size_t length) {
        if (length > sizeof staged - used) {
            Flush();
            if (length > sizeof staged) {
                text.append(piece, length);
                return;
            }
        }
        std::memcpy(staged + used, piece, length);
        used += length;
    }
    void Fill(char c, size_t count) {
        while (count > 0) {
            if (used == sizeof staged) Flush();
            const size_t n = std::min(count, sizeof staged - used);
            std::memset(staged + used, c, n);
            used += n;
            count -= n;
        }
    }
    void Flush() {
        text.append(staged, used);
        used = 0;
    }

private:
    std::string& text;
    char staged[256];
    size_t used = 0;
};

// Digits of `value`, hexadecimal (from `table`) or decimal, written backwards so that they end at
// `end`; returns their start.
char* Digits(uintmax_t value, bool hex, const char* table, char* end) {
    do {
        if (hex) {
            *--end = table[value & 0xF];
            value >>= 4;
        } else {
            *--end = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    } while (value != 0);
    return end;
}

// One field of `length` characters (after `sign`, if any) padded to `width` as the flags ask.
void AppendField(StagedText& out, const char* sign, const char* field, size_t length, size_t width,
                 bool left, bool zeros) {
    const size_t signLength = sign != nullptr ? 1 : 0;
    const size_t pad = width > length + signLength ? width - length - signLength : 0;
    if (!left && !zeros) out.Fill(' ', pad);
    if (sign != nullptr) out.Append(sign, 1);
    if (!left && zeros) out.Fill('0', pad);  // '-' overrides '0'
    out.Append(field, length);
    if (left) out.Fill(' ', pad);
}

// The length modifiers of an integer conversion.
enum class ArgSize { Int, Char, Short, Long, LongLong, SizeT, Max, Diff };

// The next argument of an integer conversion (d i u x X; false for any other): its magnitude, and
// "-" in `sign` when it is negative.
bool ReadInteger(char conversion, ArgSize size, va_list* args, uintmax_t& magnitude,
                 const char*& sign) {
    using Size = ArgSize;
    if (conversion == 'd' || conversion == 'i') {
        intmax_t value = 0;
        switch (size) {
            case Size::Int: value = va_arg(*args, int); break;
            case Size::Char: value = static_cast<signed char>(va_arg(*args, int)); break;
            case Size::Short: value = static_cast<short>(va_arg(*args, int)); break;
            case Size::Long: value = va_arg(*args, long); break;
            case Size::LongLong: value = va_arg(*args, long long); break;
            case Size::SizeT: value = va_arg(*args, std::make_signed_t<size_t>); break;
            case Size::Max: value = va_arg(*args, intmax_t); break;
            case Size::Diff: value = va_arg(*args, ptrdiff_t); break;
        }
        sign = value < 0 ? "-" : nullptr;
        magnitude = value < 0 ? 0 - static_cast<uintmax_t>(value) : static_cast<uintmax_t>(value);
        return true;
    }
    if (conversion != 'u' && conversion != 'x' && conversion != 'X') return false;
    switch (size) {
        case Size::Int: magnitude = va_arg(*args, unsigned); break;
        case Size::Char: magnitude = static_cast<unsigned char>(va_arg(*args, unsigned)); break;
        case Size::Short: magnitude = static_cast<unsigned short>(va_arg(*args, unsigned)); break;
        case Size::Long: magnitude = va_arg(*args, unsigned long); break;
        case Size::LongLong: magnitude = va_arg(*args, unsigned long long); break;
        case Size::SizeT: magnitude = va_arg(*args, size_t); break;
        case Size::Max: magnitude = va_arg(*args, uintmax_t); break;
        case Size::Diff: magnitude = va_arg(*args, std::make_unsigned_t<ptrdiff_t>); break;
    }
    sign = nullptr;
    return true;
}

// The conversions the library's messages use, formatted here as the C library formats them, with
// no formatting pass of the C library: d i u x X c s and %, the flags '-' and '0', a field width
// and the length modifiers hh h l ll z j t. Returns false at anything else (a precision, '*', any
// other flag or conversion, a null string), with `text` partly appended to: the caller then has
// the C library format the whole message.
bool AppendPlainFormat(std::string& text, const char* format, va_list* args) {
    using Size = ArgSize;
    constexpr size_t kWidestField = 4096;
    StagedText out(text);
    for (const char* p = format;;) {
        const size_t literal = std::strcspn(p, "%");
        out.Append(p, literal);
        p += literal;
        if (*p == '\0') {
            out.Flush();
            return true;
        }
        ++p;
        if (*p == '%') {
            out.Append(p, 1);
            ++p;
            continue;
        }
        bool left = false, zeros = false;
        for (;; ++p) {
            if (*p == '-') left = true;
            else if (*p == '0') zeros = true;
            else break;
        }
        size_t width = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            width = width * 10 + static_cast<size_t>(*p - '0');
            if (width > kWidestField) return false;
        }
        Size size = Size::Int;
        switch (*p) {
            case 'h': size = p[1] == 'h' ? (++p, Size::Char) : Size::Short; break;
            case 'l': size = p[1] == 'l' ? (++p, Size::LongLong) : Size::Long; break;
            case 'z': size = Size::SizeT; break;
            case 'j': size = Size::Max; break;
            case 't': size = Size::Diff; break;
            default: --p; break;
        }
        ++p;
        const char conversion = *p;
        if (conversion == '\0') return false;
        ++p;

        if (conversion == 's' || conversion == 'c') {
            if (zeros || size != Size::Int) return false;
            if (conversion == 'c') {
                const char c = static_cast<char>(va_arg(*args, int));
                AppendField(out, nullptr, &c, 1, width, left, false);
                continue;
            }
            const char* string = va_arg(*args, const char*);
            if (string == nullptr) return false;
            AppendField(out, nullptr, string, std::strlen(string), width, left, false);
            continue;
        }

        uintmax_t magnitude = 0;
        const char* sign = nullptr;
        if (!ReadInteger(conversion, size, args, magnitude, sign)) return false;
        char digits[3 * sizeof(uintmax_t)];
        char* const end = digits + sizeof digits;
        const bool hex = conversion == 'x' || conversion == 'X';
        const char* first = Digits(magnitude, hex, conversion == 'x' ? kLowerHex : kUpperHex, end);
        AppendField(out, sign, first, static_cast<size_t>(end - first), width, left, zeros);
    }
}

// Formats at the end of `text`: the plain conversions here, anything else by the C library. The
// text is the same either way.
void AppendFormatV(std::string& text, const char* format, va_list args) {
    const size_t start = text.size();
    va_list copy;
    va_copy(copy, args);
    const bool done = AppendPlainFormat(text, format, &copy);
    va_end(copy);
    if (done) return;
    text.resize(start);
    AppendLibraryFormatV(text, format, args);
}

// "00 " to "FF ": each byte's text in a dump.
constexpr std::array<char, 256 * 3> kByteTexts = [] {
    std::array<char, 256 * 3> texts{};
    for (size_t byte = 0; byte < 256; ++byte) {
        texts[byte * 3] = kUpperHex[byte >> 4];
        texts[byte * 3 + 1] = kUpperHex[byte & 0xF];
        texts[byte * 3 + 2] = ' ';
    }
    return texts;
}();

void AppendHex(std::string& text, const unsigned char* data, size_t length) {
    const size_t start = text.size();
    text.resize(start + length * 3 + 1);
    char* out = text.data() + start;
    for (size_t i = 0; i < length; ++i, out += 3) std::memcpy(out, &kByteTexts[data[i] * 3u], 3);
    *out = '\n';
}

// Writes one message and hands it to the system; the caller holds the output lock. A message the
// system refuses is lost: there is nowhere else to tell of it.
void WriteLocked(std::string_view text) { (void)platform::WriteStandardOutput(text.data(), text.size()); }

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
