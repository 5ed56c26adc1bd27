// Interfaces the HID layer sees but cannot open or identify: the cause the backend kept is there
// for a host tool to show, until the interface is identified or leaves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "devicelib/hid/HIDLib.h"
#include "platform/Enumeration.h"
#include "platform/common/SystemFailureRecord.h"
#include "support/BenchFixture.h"

namespace kvetest {
namespace {

std::map<std::u16string, std::string> Unopened() {
    std::map<std::u16string, std::string> out;
    for (const auto& entry : HIDLib::Instance()->UnopenedInterfaces()) out[entry.path] = entry.cause;
    return out;
}

std::u16string Canonical(std::u16string path) {
    kve::platform::CanonicalizePath(path);
    return path;
}

class UnopenedInterfacesTest : public BenchTest {};

TEST_F(UnopenedInterfacesTest, TheCauseIsKeptUntilTheInterfaceIsIdentifiedOrLeaves) {
    struct Case {
        std::atomic<bool> kve::sim::HidFaults::*flag;
        const char* cause;
    } cases[] = {{&kve::sim::HidFaults::open, "open: refused by the bench (open fault)"},
                 {&kve::sim::HidFaults::attributes, "attributes: refused by the bench (fault)"},
                 {&kve::sim::HidFaults::caps, "caps: refused by the bench (fault)"}};
    std::vector<std::shared_ptr<VirtualHid>> devices;
    unsigned instance = 1;
    for (const Case& c : cases) {
        devices.push_back(std::make_shared<VirtualHid>(MakeIdentity(0x1038, 0x2000, instance++)));
        devices.back()->faults.*c.flag = true;
        bench.Plug(devices.back());
    }
    Plug(MakeIdentity(0x1038, 0x3000, instance++));  // opens: never listed as unopened
    CapturedOutput out;
    HIDLib::Instance()->Initialize();
    ASSERT_TRUE(WaitForMessageThread());
    auto unopened = Unopened();
    ASSERT_EQ(unopened.size(), 3u);
    for (size_t i = 0; i < devices.size(); ++i)
        EXPECT_EQ(unopened[Canonical(devices[i]->Identity().path)], cases[i].cause) << i;

    // The open fault mended, the interface comes back and is identified; the attributes one leaves.
    devices[0]->faults.open = false;
    bench.Unplug(devices[0]->Identity().path);
    bench.Plug(devices[0]);
    bench.Unplug(devices[1]->Identity().path);
    Settle();
    out.Take();
    unopened = Unopened();
    ASSERT_EQ(unopened.size(), 1u);
    EXPECT_EQ(unopened.begin()->first, Canonical(devices[2]->Identity().path));
}

// The library's objects released at exit may call the backend after the main thread's own objects
// are gone (on Linux its failure record among them): recording and reading a failure then leaves
// the process to end normally.
TEST(FailureRecordTest, AFailureRecordedAtProcessExitLetsTheProcessEnd) {
    EXPECT_EXIT(
        {
            kve::platform::RecordSystemFailure("open", 2, "No such file or directory");
            static struct ReleasedLast {
                ~ReleasedLast() {
                    kve::platform::RecordSystemFailure("open", 2, "No such file or directory");
                    (void)kve::platform::LastSystemFailure();
                }
            } releasedLast;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kvetest
