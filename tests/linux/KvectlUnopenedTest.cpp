// kvectl list where a node of the maker's cannot be opened (here: its device file is gone while its
// records stay, as for a user without access): the node is named on standard error with the failed
// call and the system's error, and a listing left empty by such nodes fails instead of reporting
// "0 interface(s)" as a success.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/Descriptors.h"
#include "support/HidrawTestbed.h"
#include "support/KvectlRun.h"

namespace {

using Outcome = kvetest::KvectlOutcome;

Outcome KvectlList() { return kvetest::RunKvectl("list"); }

void RemoveDeviceFile(const char* name) {
    ASSERT_EQ(unlink((std::string(std::getenv("UMOCKDEV_DIR")) + "/dev/" + name).c_str()), 0) << name;
}

TEST(KvectlOnLinux, NamesTheNodesItCannotOpenAndFailsWhenNothingIsLeft) {
    kvetest::HidrawTestbed bed;
    kvetest::EmulatedIdentity pad;
    pad.descriptor = kvetest::descriptors::VendorCommand();
    bed.Plug(pad);
    bed.Plug(pad);

    RemoveDeviceFile("hidraw1");
    Outcome run = KvectlList();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("1 interface(s)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("hidraw1: open /dev/hidraw1: No such file or directory (error 2)\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("hidraw0"), std::string::npos) << run.err;

    RemoveDeviceFile("hidraw0");
    run = KvectlList();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("0 interface(s)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("hidraw0: open /dev/hidraw0: No such file or directory"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no interface could be listed"), std::string::npos) << run.err;
}

}  // namespace
