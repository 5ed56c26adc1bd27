#pragma once
// Why an operation failed, kept beside its status: the step it was at and what went wrong there
// (a system failure's description where the system refused). The library's statuses say only
// which kind of failure it was; the cause says which of the ways to it was taken.
#include <string>
#include <string_view>
#include <utility>

#include "platform/Failure.h"

namespace kve {

struct FailureCause {
    std::string step;    // what the operation was doing ("reading the image file"); empty: no failure
    std::string detail;  // what went wrong there

    FailureCause() = default;
    FailureCause(std::string step_, std::string detail_) : step(std::move(step_)), detail(std::move(detail_)) {}
    // A seam call that failed: its recorded system failure is the detail.
    static FailureCause OfSystem(std::string step) {
        return FailureCause(std::move(step), platform::Describe(platform::LastSystemFailure()));
    }

    bool Failed() const { return !step.empty(); }
    // "step: detail", or the step alone.
    std::string Text() const { return detail.empty() ? step : step + ": " + detail; }
};

// The calling thread's last failure cause, which a host tool shows (include/kvetools/LastFailure.h).
// An operation that chooses a status clears it when it starts and records its cause when it fails.
void RecordLastFailure(const FailureCause& cause);
void ClearLastFailure();
// Where an operation has chosen a failed status: records the cause as the thread's last and names
// it in a diagnostic line of its own, "Failure cause: <cause>\n" (under the operation's signature
// when one is given). A failure without a known cause is recorded as none and writes nothing.
void ReportFailure(std::string_view signature, const FailureCause& cause);

}  // namespace kve
