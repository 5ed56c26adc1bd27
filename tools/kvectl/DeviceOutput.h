#pragma once
// How kvectl prints the library's interface records, as text lines and as JSON.
#include <kvedevice/DeviceLib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/Json.h"

namespace kve::kvectl {

// The product string as UTF-8.
std::string DeviceName(const DeviceInfo& device);
// One line: "<label> handle 1  1038:1414  usage FFC0/0001  in 33 out 33 feature 33  "name"".
void PrintDeviceLine(std::FILE* out, const char* label, const DeviceInfo& device);
// One JSON object with the record's fields.
cli::Json DeviceJson(const DeviceInfo& device);

// The library's connection reports, printed as they come (from the library's threads) and
// counted. Registering reports the interfaces already known at once.
namespace connections {
// Registers with the library; the reports go to `out` until Stop, as lines of text or, with
// `json`, one object per line: {"event": "connected" or "disconnected", "interface": {...}}.
void Start(std::FILE* out, bool json = false);
void Stop();
int Count();
// Waits until `count` reports have come in all; false when the time ran out first.
bool WaitFor(int count, std::chrono::milliseconds limit);
}  // namespace connections

}  // namespace kve::kvectl
