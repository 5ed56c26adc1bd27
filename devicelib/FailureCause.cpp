/*
 * Keeps each thread's last failure cause as text for host tools to read; ReportFailure records a
 * cause first and writes a diagnostic line only when it is a failure.
 */
#include "FailureCause.h"

#include <kvetools/LastFailure.h>

#include "Diagnostics.h"

namespace kve {

namespace {
thread_local std::string g_lastFailure;
}  // namespace

void RecordLastFailure(const FailureCause& cause) { g_lastFailure = cause.Text(); }

void ClearLastFailure() { g_lastFailure.clear(); }

void ReportFailure(std::string_view signature, const FailureCause& cause) {
    RecordLastFailure(cause);
    // A cause with an empty step has still replaced the text above, so the thread's last cause is
    // now empty.
    if (!cause.Failed()) return;
    if (signature.empty())
        Diagnostics::Print("Failure cause: %s\n", g_lastFailure.c_str());
    else
        Diagnostics::Report(signature, "Failure cause: %s\n", g_lastFailure.c_str());
}

const char* LastFailureCause() { return g_lastFailure.c_str(); }

}  // namespace kve
