#include "support/BenchFixture.h"

#include <cstdio>

namespace kvetest {

std::string NameOf(const DeviceInfo& device) {
    std::string out;
    for (size_t i = 0; i < 128 && device.name[i] != 0; ++i)
        out.push_back(static_cast<char>(device.name[i]));
    return out;
}

void BenchTest::SetUp() { Bench::Instance().Reset(); }

void BenchTest::TearDown() { Bench::Instance().Reset(); }

std::shared_ptr<VirtualHid> BenchTest::Plug(const HidIdentity& identity) {
    auto device = std::make_shared<VirtualHid>(identity);
    bench.Plug(device);
    return device;
}

bool BenchTest::WaitForMessageThread() {
    return Bench::Instance().WaitForListener();
}

void BenchTest::Settle() {
    EXPECT_TRUE(Bench::Instance().WaitForDelivery());
}

CapturedOutput::CapturedOutput() {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
}

CapturedOutput::~CapturedOutput() {
    if (active) ::testing::internal::GetCapturedStdout();
}

std::string CapturedOutput::Take() {
    std::fflush(stdout);
    active = false;
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace kvetest
