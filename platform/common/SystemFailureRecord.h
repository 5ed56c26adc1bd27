#pragma once
// For backends: records why a system call failed, for platform::LastSystemFailure() on this thread.
#include <string>

#include "platform/Failure.h"

namespace kve::platform {

void RecordSystemFailure(std::string call, int error, std::string text);

}  // namespace kve::platform
