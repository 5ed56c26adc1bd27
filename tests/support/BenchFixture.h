#pragma once
// Shared test support: a clean bench per test, virtual interfaces made to order, waiting for the
// message thread, and capture of the library's diagnostic output.
#include <gtest/gtest.h>
#include <kvedevice/DeviceLib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/sim/Bench.h"
#include "platform/sim/VirtualHid.h"
#include "support/Eventually.h"

namespace kvetest {

using kve::sim::Bench;
using kve::sim::HidIdentity;
using kve::sim::Report;
using kve::sim::VirtualHid;

using kve::sim::MakeIdentity;

std::string NameOf(const DeviceInfo& device);

class BenchTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<VirtualHid> Plug(const HidIdentity& identity);
    // The handle of the first listed command interface (usage 1, usage page 0xFFC0) with this
    // product id; 0 when there is none.
    static uint32_t Handle(uint16_t productId);
    // Waits until the library's message thread receives device notifications.
    static bool WaitForMessageThread();
    // Waits until the message thread has handled everything posted so far.
    static void Settle();

    Bench& bench = Bench::Instance();
};

// Captures what the library writes to standard output while it lives.
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    std::string Take();

private:
    bool active = true;
};

// How often `part` occurs in `text` (occurrences may overlap).
size_t Occurrences(const std::string& text, const std::string& part);

}  // namespace kvetest
