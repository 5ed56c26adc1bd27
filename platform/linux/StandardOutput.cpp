// Standard output on a POSIX system, for the Linux backend and for the bench (whose standard output
// is the process's own): discarded when descriptor 1 is closed or is the character device that
// /dev/null is (any node of it: the device number decides, not the path).
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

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

}  // namespace kve::platform
