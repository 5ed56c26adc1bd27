// kvectl's engine commands on the Linux build against the user's engine daemon (run in the test's
// process on a socket named by KVENGINE_SOCKET, which kvectl inherits), and without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "daemon/kvengined/ServerThread.h"
#include "support/Descriptors.h"
#include "support/HidrawTestbed.h"
#include "support/KvectlRun.h"

namespace {

using kvetest::RunKvectl;

TEST(KvectlEngineDaemon, CommandsReachTheDaemonAndEngineShowReportsThem) {
    kvetest::HidrawTestbed bed;
    kvetest::EmulatedIdentity mouse;
    mouse.productId = 0x1702;
    mouse.descriptor = kvetest::descriptors::BootMouse();
    bed.Plug(mouse);

    kve::engined::ServerThread daemon;
    // kvectl runs as a child of this process and inherits its environment, so the socket path is
    // set before any command runs; the 1 replaces any value already set.
    setenv("KVENGINE_SOCKET", daemon.Path().c_str(), 1);
    std::string error;
    ASSERT_TRUE(daemon.Start(error)) << error;

    auto run = RunKvectl("engine-restore");
    EXPECT_EQ(run.status, 0) << run.err;
    // Macro 1 fires on button:16 and replays key 4 down, then up; engine-show must list it as one
    // macro with the two scan steps.
    run = RunKvectl("engine-macro 1 button:16 key:4 key:4:up");
    EXPECT_EQ(run.status, 0) << run.err;
    run = RunKvectl("engine-bind 1 button:8 77");
    EXPECT_EQ(run.status, 0) << run.err;

    run = RunKvectl("engine-show 1");
    EXPECT_EQ(run.status, 0) << run.err;
    // Each expected line is searched for anywhere in the output, so only its presence is checked,
    // not the order of the lines.
    for (const char* line :
         {"device 1: 1038:1702\n", "macros: 1\n", "  button:16 -> [scan 1E down] [scan 1E up]\n",
          "bindings: 1\n", "  button:8 -> command 77\n", "acceleration: not set\n",
          "note: curves, smoothing and CPI steps are stored and reported but not applied to "
          "pointer motion\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    run = RunKvectl("engine-show 1 --json");
    EXPECT_EQ(run.status, 0) << run.err;
    // In JSON the button:8 trigger becomes kind 0, usage page 1, code 8, value 1, bound to command
    // id 77.
    EXPECT_NE(run.out.find("{\"trigger\": {\"kind\": 0, \"usagePage\": 1, \"code\": 8, \"value\": "
                           "1}, \"id\": 77}"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"appliedToMotion\": false"), std::string::npos) << run.out;

    // Without the daemon: the engine driver's absence, in words.
    daemon.Stop();
    unlink(daemon.Path().c_str());  // as a daemon that ended leaves it
    run = RunKvectl("engine-restore");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the engine driver is not there or refused (status 0xCA11FA11)"),
              std::string::npos)
        << run.err;
    run = RunKvectl("engine-bind 1 button:8 77");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("0xCA11FA11"), std::string::npos) << run.err;
    // Unlike restore and bind, which report the driver status, show says the daemon is not
    // running; all three exit with 1.
    run = RunKvectl("engine-show 1");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the engine daemon is not running"), std::string::npos) << run.err;
}

}  // namespace
