// The daemon's socket server, run on a thread of the test on a socket in a temporary directory,
// spoken to as the library speaks to it: frames of the driver's requests, an eventfd passed with
// the binding registration and signalled when bindings fire.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "daemon/kvengined/ServerThread.h"
#include "platform/linux/EngineSocket.h"

namespace {

using namespace kve::engined;
using kve::platform::GetLe32;
using kve::platform::PutLe32;

struct Reply {
    bool received = false;
    bool accepted = false;
    uint32_t bytesReturned = 0;
    std::vector<uint8_t> output;
};

class ServerTest : public ::testing::Test {
protected:
    void TearDown() override { daemon.Stop(); }
    void Start() {
        std::string error;
        ASSERT_TRUE(daemon.Start(error)) << error;
    }
    int Connect() {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return fd;
    }
    // One exchange as the library makes it.
    static Reply Exchange(int fd, uint32_t code, const std::vector<uint8_t>& input,
                          uint32_t outputLength, int passFd = -1) {
        Reply reply;
        reply.output.resize(outputLength);
        bool broken = false;
        reply.accepted = kve::platform::EngineExchange(
            fd, code, input.data(), static_cast<uint32_t>(input.size()), reply.output.data(),
            outputLength, reply.bytesReturned, broken, passFd);
        reply.received = !broken;
        return reply;
    }
    static std::vector<uint8_t> Binding(uint32_t id) {
        std::vector<uint8_t> b(20, 0);
        b[0] = 0x38, b[1] = 0x10, b[2] = 0x12, b[3] = 0x16;  // 1038:1612
        b[6] = 1;                                            // usage page 1, kind 0
        b[8] = 1;                                            // first button
        b[12] = 1;                                           // pressed
        PutLe32(b.data() + 16, id);
        return b;
    }

    ServerThread daemon;
    EngineCore& core = daemon.core;
    Server& server = daemon.server;
    std::string path = daemon.Path();
};

TEST_F(ServerTest, RequestsAreAnsweredAndTheStoreKeepsThem) {
    Start();
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const int fd = Connect();
    EXPECT_TRUE(Exchange(fd, kRestoreDefaults, {}, 0).accepted);
    EXPECT_TRUE(Exchange(fd, kAddCommandBinding, Binding(31), 0).accepted);
    const Reply refused = Exchange(fd, kAddCommandBinding, std::vector<uint8_t>(19, 0), 0);
    EXPECT_TRUE(refused.received);
    EXPECT_FALSE(refused.accepted);
    EXPECT_FALSE(Exchange(fd, 0xC0DE0100, {}, 0).accepted);

    // What the daemon holds for the device, read back.
    const std::vector<uint8_t> device = {0x12, 0x16, 0x38, 0x10};
    const Reply held = Exchange(fd, kQueryDeviceSettings, device, 4096);
    ASSERT_TRUE(held.accepted);
    DriverSettings settings;
    ASSERT_TRUE(
        DecodeDeviceSettings(held.output.data(), held.bytesReturned, {0x1038, 0x1612}, settings));
    ASSERT_EQ(settings.bindings.size(), 1u);
    EXPECT_EQ(settings.bindings[0].commandId, 31u);
    EXPECT_FALSE(Exchange(fd, kQueryDeviceSettings, device, 8).accepted);  // no room for the answer
    close(fd);
    daemon.Stop();
    ASSERT_EQ(core.Store().Store(0x1038, 0x1612).bindings.size(), 1u);
    EXPECT_EQ(core.Store().Store(0x1038, 0x1612).bindings[0].commandId, 31u);
}

TEST_F(ServerTest, ListeningClientIsSignalledAndFetchesItsIds) {
    Start();
    const int listener = Connect();
    const int event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const std::vector<uint8_t> handle = {static_cast<uint8_t>(event), 0, 0, 0};
    // Without an eventfd, or with another kind of descriptor, listening is refused.
    EXPECT_FALSE(Exchange(listener, kRegisterBindingEvent, handle, 0).accepted);
    EXPECT_FALSE(Exchange(listener, kRegisterBindingEvent, handle, 0, listener).accepted);
    EXPECT_TRUE(Exchange(listener, kRegisterBindingEvent, handle, 0, event).accepted);

    const std::vector<uint32_t> toFire = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    daemon.Fire(toFire);
    // The first signal, then the answer that leaves one id waiting signals again.
    std::vector<uint32_t> ids;
    for (int round = 0; round < 2; ++round) {
        pollfd ready{event, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 5000), 1);
        uint64_t count;
        ASSERT_EQ(read(event, &count, sizeof count), 8);
        const Reply reply = Exchange(listener, kGetTriggeredCommands, {}, 44);
        ASSERT_TRUE(reply.accepted);
        EXPECT_EQ(reply.bytesReturned, 44u);
        for (uint32_t i = 0; i < GetLe32(reply.output.data()); ++i)
            ids.push_back(GetLe32(reply.output.data() + 4 + 4 * i));
    }
    EXPECT_EQ(ids, toFire);
    // Another connection does not listen: it gets nothing.
    const int other = Connect();
    EXPECT_EQ(GetLe32(Exchange(other, kGetTriggeredCommands, {}, 44).output.data()), 0u);
    close(other);
    close(listener);
    close(event);
}

TEST_F(ServerTest, OversizedFrameEndsThatClientOnly) {
    Start();
    const int bad = Connect();
    uint8_t header[12];
    PutLe32(header, kAddMacro);
    PutLe32(header + 4, kve::platform::kEngineSocketMaxBuffer + 1);
    PutLe32(header + 8, 0);
    ASSERT_TRUE(kve::platform::SendWhole(bad, header, sizeof header));
    uint8_t byte;
    EXPECT_EQ(recv(bad, &byte, 1, 0), 0);  // closed by the daemon
    close(bad);
    const int good = Connect();
    EXPECT_TRUE(Exchange(good, kMacroClientStart, {}, 0).accepted);
    close(good);
}

TEST_F(ServerTest, SocketPathIsTakenOnlyWhenNothingLivesThere) {
    // A regular file is never replaced.
    { std::ofstream(path) << "mine"; }
    std::string error;
    EXPECT_FALSE(server.Listen(path, error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    std::remove(path.c_str());

    // A stale socket (nobody listening) is replaced; a live one is not.
    {
        const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(stale);
    }
    Start();
    EngineCore otherCore;
    Server second(otherCore);
    EXPECT_FALSE(second.Listen(path, error));
    EXPECT_NE(error.find("already listens"), std::string::npos) << error;
    const int fd = Connect();
    EXPECT_TRUE(Exchange(fd, kMacroClientStart, {}, 0).accepted);
    close(fd);
}

}  // namespace
