/*
 * Runs the daemon's single poll loop over a stop descriptor, the listening socket, each client
 * connection and the descriptors registered with Watch. Clients of the daemon's own user send
 * framed requests: code, input length and output length in the header, then the input. Each
 * request is answered by EngineCore, and the reply carries the accepted flag, the returned length
 * twice and that many output bytes. A RegisterBindingEvent request must bring an eventfd, which
 * Signal and Fire later write to when ids wait. Accepted store changes are reported through the
 * OnStoreChanged callback after the reply is sent.
 */
#include "Server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/linux/EngineSocket.h"

namespace kve::engined {

namespace {

using platform::GetLe32;
using platform::kEngineSocketHeader;
using platform::kEngineSocketMaxBuffer;
using platform::PutLe32;

// Whether a descriptor a client passed is an eventfd, the only thing the daemon writes to.
bool IsEventFd(int fd) {
    // Zeroed, and readlink gets one byte less than its size, so the link text always ends in a NUL
    // for strcmp; readlink itself never appends one.
    char link[64] = {};
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(self.c_str(), link, sizeof link - 1);
    return n > 0 && std::strcmp(link, "anon_inode:[eventfd]") == 0;
}

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating NUL in sun_path.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

}  // namespace

struct Server::Client {
    uint64_t id = 0;
    int fd = -1;
    int passedFd = -1;  // the last descriptor that came with a request, not yet taken
    int signalFd = -1;  // the listening client's eventfd
    std::vector<uint8_t> in;

    ~Client() {
        for (int owned : {fd, passedFd, signalFd})
            if (owned >= 0) close(owned);
    }
};

Server::Server(EngineCore& core_) : core(core_) {}

Server::~Server() {
    clients.clear();
    if (listener >= 0) close(listener);
    if (!socketPath.empty()) unlink(socketPath.c_str());
}

bool Server::Listen(const std::string& path, std::string& error) {
    sockaddr_un address;
    if (!MakeAddress(path, address)) {
        error = "socket path empty or too long: " + path;
        return false;
    }
    struct stat existing {};
    if (lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A connect succeeds only if another process still listens; a socket file that nobody
        // answers on is stale and is unlinked.
        const bool answered = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address),
                                                    sizeof address) == 0;
        if (probe >= 0) close(probe);
        if (answered) {
            error = "a daemon already listens on " + path;
            return false;
        }
        unlink(path.c_str());
    }
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Made 0600 from the start: no moment in which another user could connect.
    const mode_t previous = umask(0177);
    const bool bound = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Kept for the message, since the calls after bind may change errno.
    const int bindErrno = errno;
    umask(previous);
    if (!bound || chmod(path.c_str(), 0600) != 0 || ::listen(listener, 16) != 0) {
        error = path + ": " + std::strerror(bound ? errno : bindErrno);
        close(listener);
        listener = -1;
        // Only a socket file that this call bound is removed.
        if (bound) unlink(path.c_str());
        return false;
    }
    // Recorded only for a socket bound here, so the destructor never unlinks the path of an
    // adopted socket.
    socketPath = path;
    return true;
}

void Server::Adopt(int listeningSocket) {
    listener = listeningSocket;
    // Accepting goes on until nobody waits, which a blocking socket would not tell.
    fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
    fcntl(listener, F_SETFD, FD_CLOEXEC);
}

// One callback per descriptor; watching it again replaces the callback.
void Server::Watch(int fd, std::function<void()> readable) { watched[fd] = std::move(readable); }

void Server::Unwatch(int fd) { watched.erase(fd); }

void Server::OnStoreChanged(std::function<void()> changed) { storeChanged = std::move(changed); }

void Server::Run(int stopFd) {
    for (;;) {
        // Rebuilt every turn, because callbacks add and drop clients and watches. Layout: index 0
        // stop, 1 listener, then clients in `order`, then watched descriptors in `watchOrder`.
        std::vector<pollfd> fds;
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({listener, POLLIN, 0});
        std::vector<uint64_t> order;
        for (auto& [id, client] : clients) {
            fds.push_back({client->fd, POLLIN, 0});
            order.push_back(id);
        }
        std::vector<int> watchOrder;
        for (auto& entry : watched) {
            fds.push_back({entry.first, POLLIN, 0});
            watchOrder.push_back(entry.first);
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the stop descriptor, hangup included, ends the loop.
        if (fds[0].revents != 0) return;
        if (fds[1].revents & POLLIN) Accept();
        for (size_t i = 0; i < order.size(); ++i) {
            // Hangups and errors also reach Serve, whose read then fails and drops the client.
            if (fds[2 + i].revents == 0) continue;
            auto it = clients.find(order[i]);
            // Looked up again by id, since a watch callback or an earlier client in this turn may
            // have dropped it.
            if (it != clients.end()) Serve(*it->second);
        }
        for (size_t i = 0; i < watchOrder.size(); ++i) {
            if (fds[2 + order.size() + i].revents == 0) continue;
            auto it = watched.find(watchOrder[i]);
            if (it != watched.end()) {
                auto readable = it->second;  // the callback may unwatch itself
                readable();
            }
        }
    }
}

void Server::Accept() {
    for (;;) {
        // Blocking, for sending answers whole within a time limit; reads never wait (MSG_DONTWAIT).
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // On the non-blocking listener this ends once nobody waits.
        if (fd < 0) return;
        const timeval limit{1, 0};
        // One second: a client that takes no answer within it is dropped by Answer.
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
            close(fd);  // only the daemon's own user
            continue;
        }
        auto client = std::make_unique<Client>();
        // Ids count up from nextClient, so a new client never takes the id of a dropped one.
        client->id = nextClient++;
        client->fd = fd;
        clients[client->id] = std::move(client);
    }
}

void Server::Serve(Client& client) {
    const uint64_t id = client.id;
    for (;;) {
        uint8_t chunk[8192];
        iovec part{chunk, sizeof chunk};
        // Room for four descriptors per message; more set MSG_CTRUNC and drop the client.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(client.fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // Descriptors that came along: the last one is kept for the request it came with.
        if (n >= 0) {
            for (cmsghdr* h = CMSG_FIRSTHDR(&message); h != nullptr; h = CMSG_NXTHDR(&message, h)) {
                if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
                // The number of descriptors in this control message, from its length past the
                // header.
                const size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
                    // An earlier descriptor not yet taken is closed, so at most one is held per
                    // client.
                    if (client.passedFd >= 0) close(client.passedFd);
                    client.passedFd = fd;
                }
            }
        }
        // n of 0 means the peer closed; a truncated control message also drops the client.
        if (n <= 0 || (message.msg_flags & MSG_CTRUNC)) {
            Drop(id);
            return;
        }
        client.in.insert(client.in.end(), chunk, chunk + n);
        // Answers every complete request already buffered; a partial one waits for more data.
        while (client.in.size() >= kEngineSocketHeader) {
            const uint32_t inputLength = GetLe32(client.in.data() + 4);
            const uint32_t outputLength = GetLe32(client.in.data() + 8);
            // Lengths are checked before waiting for the input, so a claimed length above the
            // limit cannot make the buffer grow toward it.
            if (inputLength > kEngineSocketMaxBuffer ||
                outputLength > platform::kEngineSocketMaxOutput) {
                Drop(id);
                return;
            }
            if (client.in.size() < kEngineSocketHeader + inputLength) break;
            if (!Answer(client)) {
                Drop(id);
                return;
            }
        }
    }
}

bool Server::Answer(Client& client) {
    const uint32_t code = GetLe32(client.in.data());
    const uint32_t inputLength = GetLe32(client.in.data() + 4);
    const uint32_t outputLength = GetLe32(client.in.data() + 8);
    const uint8_t* input = client.in.data() + kEngineSocketHeader;

    EngineCore::Answer answer;
    // Listening needs an eventfd to signal; without one the registration is refused.
    const bool listens = code == kRegisterBindingEvent;
    // Without an eventfd the registration never reaches the core and is refused with zeroed
    // output.
    if (listens && (client.passedFd < 0 || !IsEventFd(client.passedFd))) {
        answer.output.assign(outputLength, 0);
    } else {
        answer = core.Handle(client.id, code, input, inputLength, outputLength);
    }
    // The passed descriptor becomes the signal only once the core accepted; an older signal
    // descriptor is closed.
    if (listens && answer.accepted) {
        if (client.signalFd >= 0) close(client.signalFd);
        client.signalFd = std::exchange(client.passedFd, -1);
    }
    // The request leaves the buffer before sending, so the next loop turn starts at the following
    // header.
    client.in.erase(client.in.begin(), client.in.begin() + kEngineSocketHeader + inputLength);

    // What the request returned follows the header; the rest of the client's buffer stays its own.
    const uint32_t returned =
        answer.accepted
            ? std::min<uint32_t>(answer.bytesReturned, static_cast<uint32_t>(answer.output.size()))
            : 0;
    std::vector<uint8_t> reply(kEngineSocketHeader + returned);
    PutLe32(reply.data(), answer.accepted ? 1 : 0);
    PutLe32(reply.data() + 4, returned);
    PutLe32(reply.data() + 8, returned);
    std::copy_n(answer.output.begin(), returned, reply.begin() + kEngineSocketHeader);
    // A client that does not take its answer within the socket's send time limit is dropped.
    if (!platform::SendWhole(client.fd, reply.data(), reply.size())) return false;

    // The client is signalled only after its reply has been sent whole.
    if (answer.signalAgain) Signal(client.id);
    if (answer.storeChanged && storeChanged) storeChanged();
    return true;
}

void Server::Drop(uint64_t id) {
    // The queue goes first; erasing the Client closes its socket and any passed and signal
    // descriptors.
    core.DropClient(id);
    clients.erase(id);
}

void Server::Signal(uint64_t id) {
    auto it = clients.find(id);
    if (it == clients.end() || it->second->signalFd < 0) return;
    const uint64_t one = 1;
    // Adds 1 to the eventfd's counter; a failed write is ignored.
    [[maybe_unused]] const ssize_t n = write(it->second->signalFd, &one, sizeof one);
}

void Server::Fire(const std::vector<uint32_t>& ids) {
    std::vector<uint64_t> signalled;
    for (uint32_t commandId : ids)
        for (uint64_t client : core.QueueCommand(commandId)) signalled.push_back(client);
    // Signals go out after every id is queued, so a woken client finds all of them waiting.
    for (uint64_t client : signalled) Signal(client);
}

}  // namespace kve::engined
