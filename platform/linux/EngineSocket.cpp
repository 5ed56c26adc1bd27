/*
 * Opens connections to the engine daemon's Unix socket and runs one framed request and answer over
 * them. EngineSocketPath picks the address and ConnectEngineSocket connects with send and receive
 * time limits. EngineExchange builds the little-endian header with PutLe32, sends it with
 * SendWhole, then reads the answer header and the bytes that follow with ReceiveWhole. A failed
 * transfer sets `broken`, so the caller drops that connection.
 */
#include "EngineSocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kve::platform {

std::string EngineSocketPath() {
    // An empty variable counts as unset and falls through to the runtime directory.
    if (const char* path = secure_getenv("KVENGINE_SOCKET"); path != nullptr && *path != '\0')
        return path;
    if (const char* runtime = secure_getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime != '\0')
        return std::string(runtime) + "/kvengine.sock";
    return {};
}

void PutLe32(uint8_t* to, uint32_t value) {
    // Byte i holds bits 8i to 8i+7, so 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i) to[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe32(const uint8_t* from) {
    return uint32_t{from[0]} | (uint32_t{from[1]} << 8) | (uint32_t{from[2]} << 16) |
           (uint32_t{from[3]} << 24);
}

bool SendWhole(int socket, const void* data, size_t length, int passFd) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < length) {
        iovec part{const_cast<uint8_t*>(bytes + sent), length - sent};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // Only the first sendmsg carries the descriptor, so a retry after a partial send does not
        // pass it to the daemon a second time.
        if (passFd >= 0 && sent == 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &passFd, sizeof(int));
        }
        const ssize_t n = sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A send cut short by the send time limit fails here and does not retry.
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveWhole(int socket, void* data, size_t length) {
    auto* bytes = static_cast<uint8_t*>(data);
    size_t received = 0;
    while (received < length) {
        const ssize_t n = recv(socket, bytes + received, length - received, 0);
        if (n < 0 && errno == EINTR) continue;
        // A zero from recv means the peer closed before the whole length arrived.
        if (n <= 0) return false;
        received += static_cast<size_t>(n);
    }
    return true;
}

int ConnectEngineSocket() {
    const std::string path = EngineSocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address keeps a terminating zero, so a path that fills sun_path exactly is
    // refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Only whole seconds are kept: 5000 ms gives a limit of 5 s and 0 µs.
    const timeval limit{kEngineSocketTimeoutMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool EngineExchange(int socket, uint32_t code, const void* input, uint32_t inputLength,
                    void* output, uint32_t outputLength, uint32_t& bytesReturned, bool& broken,
                    int passFd) {
    bytesReturned = 0;
    broken = false;
    // `broken` stays false here, so the connection can still be used.
    if (inputLength > kEngineSocketMaxBuffer || outputLength > kEngineSocketMaxOutput) return false;
    std::vector<uint8_t> frame(kEngineSocketHeader + inputLength);
    PutLe32(frame.data(), code);
    PutLe32(frame.data() + 4, inputLength);
    PutLe32(frame.data() + 8, outputLength);
    if (inputLength != 0) std::memcpy(frame.data() + kEngineSocketHeader, input, inputLength);
    uint8_t header[kEngineSocketHeader];
    if (!SendWhole(socket, frame.data(), frame.size(), passFd) ||
        !ReceiveWhole(socket, header, sizeof header) || GetLe32(header + 8) > outputLength) {
        broken = true;
        return false;
    }
    // Straight into the caller's buffer, which holds what follows (checked above).
    const uint32_t following = GetLe32(header + 8);
    if (following != 0 && !ReceiveWhole(socket, output, following)) {
        broken = true;
        return false;
    }
    // The count is capped by what actually arrived, so an answer of 300 returned with 200
    // following gives 200.
    bytesReturned = std::min(GetLe32(header + 4), following);
    // Any status other than 1 counts as refused, even though the following bytes are already in
    // the caller's buffer.
    return GetLe32(header) == 1;
}

}  // namespace kve::platform
