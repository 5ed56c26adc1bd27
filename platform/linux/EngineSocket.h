#pragma once
// How the library and the user's engine daemon (kvengined) speak over a Unix stream socket: one
// request is a 12-byte header (control code, input length, output length; little-endian u32) and
// the input buffer byte for byte; its answer a 12-byte header (1 accepted / 0 refused, bytes
// returned, length of what follows) and the bytes returned into the output buffer, as the driver
// writes them (the rest of the caller's buffer is left as it was). Input buffers are at most
// kEngineSocketMaxBuffer bytes, output buffers kEngineSocketMaxOutput.
// A RegisterBindingEvent request carries the event's eventfd as ancillary data (SCM_RIGHTS): the
// daemon signals that descriptor while the connection it came on stays open.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kve::platform {

constexpr uint32_t kEngineSocketMaxBuffer = 4096;         // input buffers
constexpr uint32_t kEngineSocketMaxOutput = 1024 * 1024;  // output buffers (what a device holds)
constexpr size_t kEngineSocketHeader = 12;
constexpr uint32_t kEngineSocketTimeoutMs = 5000;  // a daemon that does not answer in time fails

// The socket's path: $KVENGINE_SOCKET, else $XDG_RUNTIME_DIR/kvengine.sock; empty when neither is
// set (or the process runs with raised privileges, which ignores the environment).
std::string EngineSocketPath();

void PutLe32(uint8_t* to, uint32_t value);
uint32_t GetLe32(const uint8_t* from);

// Blocking whole transfers on a socket, retried on EINTR; false on error, end of stream or time-out
// (the socket's own send and receive time limits). `passFd` >= 0 goes with the first byte.
bool SendWhole(int socket, const void* data, size_t length, int passFd = -1);
bool ReceiveWhole(int socket, void* data, size_t length);

// A connection to the daemon at EngineSocketPath(), with the time limit on its transfers; -1 when
// there is no path or nothing accepts there.
int ConnectEngineSocket();
// One request and its answer on a connection: true when the daemon took it. `broken` tells that
// the exchange itself failed (the connection is no longer usable). Buffers above the limits are
// refused without a word sent.
bool EngineExchange(int socket, uint32_t code, const void* input, uint32_t inputLength,
                    void* output, uint32_t outputLength, uint32_t& bytesReturned, bool& broken,
                    int passFd = -1);

}  // namespace kve::platform
