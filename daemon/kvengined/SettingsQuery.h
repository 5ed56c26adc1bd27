#pragma once
// What the user's engine daemon holds for one device, asked over its socket: for host tools that
// show it (kvectl engine-show). The daemon's own request, outside the driver's control codes.
#include <cstdint>
#include <string>

#include "DriverStore.h"

namespace kve::engined {

enum class SettingsQueryResult {
    Answered,    // `settings` holds what the daemon keeps for the device
    NoDaemon,    // nothing answers at the socket (`socketPath` says where it was looked for)
    NoAnswer,    // the daemon did not say what it holds
};

SettingsQueryResult QueryDeviceSettings(uint16_t vendorId, uint16_t productId, DriverSettings& settings,
                                        std::string& socketPath);

}  // namespace kve::engined
