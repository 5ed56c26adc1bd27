// Image files on a POSIX system. The path is looked at before it is opened, so a device node is
// never opened at all, and the opened file is looked at again, so a path replaced in between by
// something else is still refused. The open itself does not wait (O_NONBLOCK): a FIFO put in place
// after the first look opens at once and is then refused.
#include "platform/ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/common/SystemFailureRecord.h"

namespace kve::platform {

namespace {

void RecordErrno(const char* call) {
    const int error = errno;
    RecordSystemFailure(call, error, std::strerror(error));
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

bool Regular(const char* call, const struct stat& status) {
    if (S_ISREG(status.st_mode)) return true;
    RecordSystemFailure(call, 0, std::string("not a regular file: ") + KindOf(status.st_mode));
    return false;
}

class Descriptor {
public:
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int Get() const { return fd; }

private:
    int fd;
};

ImageFileRead TooLarge(uint64_t maxBytes) {
    RecordSystemFailure("read", 0, "larger than " + std::to_string(maxBytes) + " bytes");
    return ImageFileRead::TooLarge;
}

// Reads to the end of the file, one byte past the bound at most: a file that grew after fstat is
// still held to it.
ImageFileRead ReadAll(int fd, uint64_t expected, uint64_t maxBytes, std::vector<uint8_t>& bytes) {
    bytes.resize(static_cast<size_t>(expected) + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > maxBytes) return TooLarge(maxBytes);
            bytes.resize(static_cast<size_t>(std::min<uint64_t>(maxBytes + 1, uint64_t{filled} * 2 + 4096)));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            RecordErrno("read");
            return ImageFileRead::Refused;
        }
        if (got == 0) break;
        filled += static_cast<size_t>(got);
    }
    if (filled > maxBytes) return TooLarge(maxBytes);
    bytes.resize(filled);
    return ImageFileRead::Read;
}

}  // namespace

ImageFileRead ReadImageFile(std::string_view path, uint64_t maxBytes, std::vector<uint8_t>& bytes) {
    bytes.clear();
    // A path that stops early at a NUL would name another file.
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        RecordSystemFailure("open", ENOENT, "no file name");
        return ImageFileRead::Refused;
    }
    const std::string name(path);
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) {
        RecordErrno("stat");
        return ImageFileRead::Refused;
    }
    if (!Regular("stat", status)) return ImageFileRead::Refused;
    if (static_cast<uint64_t>(status.st_size) > maxBytes) return TooLarge(maxBytes);

    const Descriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0) {
        RecordErrno("open");
        return ImageFileRead::Refused;
    }
    if (::fstat(file.Get(), &status) != 0) {
        RecordErrno("fstat");
        return ImageFileRead::Refused;
    }
    if (!Regular("fstat", status)) return ImageFileRead::Refused;
    if (static_cast<uint64_t>(status.st_size) > maxBytes) return TooLarge(maxBytes);
    const ImageFileRead result = ReadAll(file.Get(), static_cast<uint64_t>(status.st_size), maxBytes, bytes);
    if (result != ImageFileRead::Read) bytes.clear();
    return result;
}

}  // namespace kve::platform
