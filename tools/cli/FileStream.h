#pragma once
// An output stream over a C stream, for a program that writes its output to a stream of its own
// (see platform/host/HostOutput.h) through code that takes a std::ostream.
#include <cstdio>
#include <ostream>
#include <streambuf>

namespace kve::cli {

class FileStreamBuffer : public std::streambuf {
public:
    explicit FileStreamBuffer(std::FILE* stream) : file(stream) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        return std::fputc(c, file) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        return static_cast<std::streamsize>(std::fwrite(data, 1, static_cast<size_t>(count), file));
    }
    int sync() override { return std::fflush(file) == 0 ? 0 : -1; }

private:
    std::FILE* file;
};

class FileOutputStream : public std::ostream {
public:
    explicit FileOutputStream(std::FILE* stream) : std::ostream(nullptr), buffer(stream) { rdbuf(&buffer); }

private:
    FileStreamBuffer buffer;
};

}  // namespace kve::cli
