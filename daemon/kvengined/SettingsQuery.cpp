/*
 * Asks the running daemon, over one short-lived connection, what it keeps for one vendor and
 * product pair, and decodes the answer into `settings`. `socketPath` is filled before connecting,
 * so a caller can say where it looked even when nothing answers.
 */
#include "SettingsQuery.h"

#include <unistd.h>

#include <vector>

#include "platform/linux/EngineSocket.h"

namespace kve::engined {

SettingsQueryResult QueryDeviceSettings(uint16_t vendorId, uint16_t productId, DriverSettings& settings,
                                        std::string& socketPath) {
    socketPath = platform::EngineSocketPath();
    const int socket = platform::ConnectEngineSocket();
    if (socket < 0) return SettingsQueryResult::NoDaemon;
    // The ids go out as one little-endian word with the vendor in the high half: vendor 0x1234 and
    // product 0x5678 give 0x12345678, sent as 78 56 34 12.
    const uint32_t word = (uint32_t{vendorId} << 16) | productId;
    const uint8_t input[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                              static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
    std::vector<uint8_t> answer(platform::kEngineSocketMaxOutput);
    uint32_t bytesReturned = 0;
    bool broken = false;
    const bool ok = platform::EngineExchange(socket, kQueryDeviceSettings, input, sizeof input,
                                             answer.data(), static_cast<uint32_t>(answer.size()),
                                             bytesReturned, broken);
    // Closed before decoding, so every path after the connect gives the descriptor back.
    close(socket);
    if (!ok || !DecodeDeviceSettings(answer.data(), bytesReturned, {vendorId, productId}, settings))
        return SettingsQueryResult::NoAnswer;
    return SettingsQueryResult::Answered;
}

}  // namespace kve::engined
