// Standard output on a POSIX system, for the Linux backend and for the bench (whose standard output
// is the process's own): discarded when descriptor 1 is closed or is the character device that
// /dev/null is (any node of it: the device number decides, not the path).
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/StandardOutput.h"
#include "platform/common/StandardOutputWatch.h"

namespace kve::platform {

namespace {

struct NullDevice {
    bool known = false;
    dev_t number = 0;
};

bool AskSystem() {
    static const NullDevice null = [] {
        NullDevice device;
        struct stat node {};
        if (stat("/dev/null", &node) == 0 && S_ISCHR(node.st_mode)) {
            device.known = true;
            device.number = node.st_rdev;
        }
        return device;
    }();
    struct stat output {};
    if (fstat(1, &output) != 0) return errno == EBADF;
    return null.known && S_ISCHR(output.st_mode) && output.st_rdev == null.number;
}

constinit StandardOutputWatch g_watch(AskSystem);

}  // namespace

bool StandardOutputDiscarded() { return g_watch.Discarded(); }

bool WriteStandardOutput(const char* bytes, size_t length) {
    // The stream stays locked from its flush to the end of the write: text another thread writes
    // through it meanwhile follows the message.
    flockfile(stdout);
    const int descriptor = fileno(stdout);
    bool direct = descriptor >= 0 && std::fflush(stdout) == 0;
    bool lost = false;
    while (direct && length > 0) {
        const ssize_t n = write(descriptor, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            direct = false;
            lost = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        }
    }
    // What the descriptor would take later (a stream without one or holding text it could not
    // flush, a full pipe that does not block) waits in the stream behind that text, as text written
    // through the stream would; what the system refused (a closed descriptor, a pipe without a
    // reader) is lost.
    bool written = length == 0;
    if (!written && !lost) written = std::fwrite(bytes, 1, length, stdout) == length && std::fflush(stdout) == 0;
    funlockfile(stdout);
    return written;
}

}  // namespace kve::platform
