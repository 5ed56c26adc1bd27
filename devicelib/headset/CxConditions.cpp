/*
 * Checks whether a consistency condition holds and writes a diagnostic line when it does not.
 */
#include "CxConditions.h"

#include "devicelib/Diagnostics.h"

namespace kve::headset {

bool Check(bool holds, std::string_view signature, const char* text) {
    if (!holds) Diagnostics::Report(signature, "%s\n", text);
    return holds;
}

}  // namespace kve::headset
