#pragma once
// Why a call to the system failed, kept by the backend where it failed: the call, the system's
// error number (errno; on Windows the thread's last error) and the system's text for it. A seam
// call that fails records one for the calling thread; the core takes it right after the call and
// keeps it where a host tool can show it.
#include <string>

namespace kve::platform {

struct SystemFailure {
    std::string call;  // the system call or request that failed ("open", "CreateFileW", ...)
    int error = 0;     // errno or the last error; 0 when the system gave none
    std::string text;  // the system's text for the error, or what went wrong otherwise
};

// The failure last recorded on this thread; empty (no call) when none was.
[[nodiscard]] SystemFailure LastSystemFailure();

// "call: text (error n)", or "call: text" without an error number.
[[nodiscard]] inline std::string Describe(const SystemFailure& failure) {
    std::string out = failure.call.empty() ? std::string("unknown failure") : failure.call;
    if (!failure.text.empty()) out += ": " + failure.text;
    if (failure.error != 0) out += " (error " + std::to_string(failure.error) + ")";
    return out;
}

}  // namespace kve::platform
