#pragma once
// A bench interface that takes every output report without keeping it, and answers each with one
// input report when asked to.
#include <atomic>
#include <cstdint>

#include "platform/sim/VirtualHid.h"

namespace kvebench {

class ReportSink : public kve::sim::VirtualHid {
public:
    using VirtualHid::VirtualHid;
    bool OnOutputReport(const kve::sim::Report& report) override {
        received.fetch_add(1, std::memory_order_relaxed);
        if (answer) QueueInput(report);
        return true;
    }
    std::atomic<uint64_t> received{0};
    std::atomic<bool> answer{false};
};

}  // namespace kvebench
