// The thread's last system failure, kept by whichever backend the library is built with.
#include "platform/common/SystemFailureRecord.h"

namespace kve::platform {

namespace {
thread_local SystemFailure g_lastFailure;
}  // namespace

void RecordSystemFailure(std::string call, int error, std::string text) {
    g_lastFailure.call = std::move(call);
    g_lastFailure.error = error;
    g_lastFailure.text = std::move(text);
}

SystemFailure LastSystemFailure() { return g_lastFailure; }

}  // namespace kve::platform
