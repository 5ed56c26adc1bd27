/*
 * Gives each bench test a freshly reset bench and plugs virtual interfaces into it. Handle walks
 * the list from DeviceLib_GetDevices, takes the first command interface with the product id and
 * frees the list. CapturedOutput wraps gtest's stdout capture so that the capture is ended once,
 * either by Take or by the destructor.
 */
#include "support/BenchFixture.h"

#include <cstdio>

namespace kvetest {

std::string NameOf(const DeviceInfo& device) {
    std::string out;
    // Stops at the first zero or after 128 characters, so a name with no terminator still gives a
    // bounded string.
    for (size_t i = 0; i < 128 && device.name[i] != 0; ++i)
        out.push_back(static_cast<char>(device.name[i]));
    return out;
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The bench is reset both here and in TearDown, so state left by a failing test does not reach the
// next one.
void BenchTest::SetUp() { Bench::Instance().Reset(); }

void BenchTest::TearDown() { Bench::Instance().Reset(); }

std::shared_ptr<VirtualHid> BenchTest::Plug(const HidIdentity& identity) {
    auto device = std::make_shared<VirtualHid>(identity);
    bench.Plug(device);
    return device;
}

uint32_t BenchTest::Handle(uint16_t productId) {
    DeviceInfo* list = nullptr;
    DeviceLib_GetDevices(&list);
    uint32_t handle = 0;
    for (DeviceInfo* d = list; d != nullptr; d = d->next) {
        if (d->productId == productId && d->usage == 1 && d->usagePage == 0xFFC0) {
            handle = d->handle;
            break;
        }
    }
    // The list is freed even when nothing matched. A null list leaves the handle at 0.
    DeviceLib_FreeDevices(list);
    return handle;
}

bool BenchTest::WaitForMessageThread() {
    return Bench::Instance().WaitForListener();
}

void BenchTest::Settle() {
    EXPECT_TRUE(Bench::Instance().WaitForDelivery());
}

CapturedOutput::CapturedOutput() {
    // Flushing first keeps output buffered before construction out of the capture.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
}

CapturedOutput::~CapturedOutput() {
    // Ends a capture that Take never collected.
    if (active) ::testing::internal::GetCapturedStdout();
}

std::string CapturedOutput::Take() {
    std::fflush(stdout);
    active = false;
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace kvetest
