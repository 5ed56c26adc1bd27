#pragma once
// The process's standard output, where the library writes its diagnostics: whether anyone can read
// it (when it is the null device or closed, formatting and writing them is wasted work), and one
// message written to it at once.
#include <cstddef>

namespace kve::platform {

// True when standard output is the null device or is closed. The system is asked again only once
// the answer kept is old enough (platform/common/StandardOutputWatch.h), so asking for every message
// costs no system call: a host that points standard output at a file later (dup2 onto descriptor
// 1, a new console handle) is noticed within a millisecond; one that sends it to the null device
// or closes it, within 50 ms, its lines written meanwhile without anyone reading them.
bool StandardOutputDiscarded();

// Writes `length` bytes to standard output and hands them to the system before returning, after
// whatever the C library's stdout stream holds (flushed first, so that text written through the
// stream and the messages keep their order). Where the system takes the bytes as they are, they
// go in one write unless it takes only part of them; bytes it would take later (a full pipe that
// does not block) wait in the stream, bytes it refuses (a closed descriptor) are lost. False when
// some of the bytes could not be written.
[[nodiscard]] bool WriteStandardOutput(const char* bytes, size_t length);

}  // namespace kve::platform
