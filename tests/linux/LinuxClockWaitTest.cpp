// Clock waits of the Linux build: deadlines on the system tick and wakes that are never lost.
#include <gtest/gtest.h>

#include <thread>

#include "platform/Clock.h"
#include "platform/ClockWait.h"

namespace {

using kve::platform::CreateClockWait;
using kve::platform::TickCount;

TEST(LinuxClockWaitTest, DeadlinesAndWakes) {
    auto wait = CreateClockWait();
    // A deadline already reached, also across the wrap of the tick.
    EXPECT_TRUE(wait->WaitUntil(TickCount()));
    EXPECT_TRUE(wait->WaitUntil(TickCount() - 0x7FFFFFFF));
    // A short deadline runs out.
    const uint32_t deadline = TickCount() + 20;
    EXPECT_TRUE(wait->WaitUntil(deadline));
    EXPECT_GE(static_cast<int32_t>(TickCount() - deadline), 0);

    // A wake given before the wait ends it at once, once.
    wait->Wake();
    wait->Wake();
    EXPECT_FALSE(wait->WaitUntil(TickCount() + 3600000));
    EXPECT_TRUE(wait->WaitUntil(TickCount()));

    // A wake from another thread ends a wait without a time limit.
    std::thread waker([&] { wait->Wake(); });
    wait->Wait();
    waker.join();
}

}  // namespace
