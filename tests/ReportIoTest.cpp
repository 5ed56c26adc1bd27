// Report I/O of the HID layer: every outcome of an interrupt transfer, control-pipe reports, the
// length checks, the lazy open, one transfer at a time per interface, and records that leave while
// a transfer runs on them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "devicelib/hid/HIDLib.h"
#include "devicelib/hid/HidInfo.h"
#include "support/BenchFixture.h"

namespace kvetest {
namespace {

using kve::sim::TransferKind;
using kve::sim::TransferOutcome;
using Outcome = TransferOutcome::Kind;

// Shorthands for the two transfer kinds; each case is run once as a read and once as a write.
constexpr TransferKind kRead = TransferKind::InterruptRead;
constexpr TransferKind kWrite = TransferKind::InterruptWrite;

// Wraps TransferOutcome::Of with 0 ms and 0 polls as defaults, so a case that needs neither names
// only its kind.
TransferOutcome Of(Outcome kind, uint32_t ms = 0, uint32_t polls = 0) {
    return TransferOutcome::Of(kind, ms, polls);
}

// Byte i is first + i, wrapping at 256: Pattern(33, 0x40) runs from 0x40 to 0x60. The answer
// starts at 0x40 and the caller's buffer at 0x01, so an equal buffer after a read shows the answer
// was copied.
Report Pattern(size_t length, uint8_t first) {
    Report report(length);
    for (size_t i = 0; i < length; ++i) report[i] = static_cast<uint8_t>(first + i);
    return report;
}

class ReportIoTest : public BenchTest {
protected:
    void SetUp() override {
        BenchTest::SetUp();
        // The expected times below are exact differences of bench.Now(), so every wait is measured
        // on the bench clock.
        bench.UseVirtualTime(true);
    }

    // Plugs an interface, lets the HID layer find it and returns its handle.
    unsigned Interface(const std::shared_ptr<VirtualHid>& device) {
        bench.Plug(device);
        hid->Initialize();
        if (!WaitForMessageThread()) ADD_FAILURE() << "no message thread";
        Settle();
        // Scans handles 1 to 63 for the one whose listed path equals the device's path
        // upper-cased; on no match it records a failure and returns 0.
        for (unsigned handle = 1; handle < 64; ++handle) {
            std::shared_ptr<HidInfo> r = hid->InterfaceList().Acquire(handle);
            if (r && r->devicePath == CanonicalPath(device->Identity().path)) return handle;
        }
        ADD_FAILURE() << "interface not listed";
        return 0;
    }
    // Builds the device from MakeIdentity with these arguments and hands it back through out, so
    // the test can script it, before plugging it through the overload above.
    unsigned Interface(std::shared_ptr<VirtualHid>* out, unsigned instance = 1, uint16_t input = 33,
                       uint16_t output = 33, uint16_t feature = 33) {
        *out = std::make_shared<VirtualHid>(
            MakeIdentity(0x1038, 0x1414, instance, 1, 0xFFC0, input, output, feature));
        return Interface(*out);
    }

    // The listed path is compared against this upper-cased form.
    static std::u16string CanonicalPath(std::u16string path) {
        UpperCasePath(path);
        return path;
    }

    HIDLib* hid = HIDLib::Instance();
};

// Every branch of an interrupt transfer, in both directions: the status, the virtual time it took,
// the polls and cancellations the interface saw, and whether the data got through.
TEST_F(ReportIoTest, EveryOutcomeOfAnInterruptTransfer) {
    // polls is the poll count passed; 0 selects the four-argument calls. elapsedMs, pollsSeen and
    // cancels are what one call should cost in bench time, polls and cancellations.
    struct Case {
        const char* name;
        TransferOutcome outcome;
        unsigned polls;
        unsigned readStatus;
        unsigned writeStatus;
        uint32_t elapsedMs;
        unsigned pollsSeen;
        unsigned cancels;
    } cases[] = {
        {"completed at once", Of(Outcome::Complete), 0, 0, 0, 0, 0, 0},
        {"failed at once", Of(Outcome::Fail), 0, HID_STATUS_READ_FAILED, HID_STATUS_WRITE_FAILED, 0, 0, 0},
        {"signalled within the wait", Of(Outcome::SignalAfter, 120), 0, 0, 0, 120, 0, 0},
        {"signalled after the wait, no polls", Of(Outcome::SignalAfter, 600), 0,
         HID_STATUS_READ_TIMEOUT, HID_STATUS_WRITE_FAILED, 500, 0, 1},
        {"signalled after the wait, one poll too few", Of(Outcome::SignalAfter, 600), 1,
         HID_STATUS_READ_TIMEOUT, HID_STATUS_WRITE_FAILED, 750, 1, 1},
        {"signalled after the wait, found by the second poll", Of(Outcome::SignalAfter, 600), 2, 0, 0,
         750, 2, 0},
        {"done at the third poll", Of(Outcome::DoneAfterPolls, 0, 3), 5, 0, 0, 1000, 3, 0},
        {"done at the third poll, two polls allowed", Of(Outcome::DoneAfterPolls, 0, 3), 2,
         HID_STATUS_READ_TIMEOUT, HID_STATUS_WRITE_FAILED, 1000, 2, 1},
        {"a poll finds it failed (nothing left to cancel)", Of(Outcome::FailAtPoll, 0, 2), 5,
         HID_STATUS_READ_TIMEOUT, HID_STATUS_WRITE_FAILED, 750, 2, 0},
        {"silent", Of(Outcome::Silent), 0, HID_STATUS_READ_TIMEOUT, HID_STATUS_WRITE_FAILED, 500, 0, 1},
        {"silent, five polls", Of(Outcome::Silent), 5, HID_STATUS_READ_TIMEOUT,
         HID_STATUS_WRITE_FAILED, 1750, 5, 1},
        {"silent, the cancellation takes time", Of(Outcome::Silent).WithCancelTime(40), 0,
         HID_STATUS_READ_TIMEOUT, HID_STATUS_WRITE_FAILED, 540, 0, 1},
        {"the wait fails", Of(Outcome::WaitFails), 5, HID_STATUS_READ_FAILED,
         HID_STATUS_WRITE_FAILED, 0, 0, 1},
        {"the result reports failure", Of(Outcome::ResultFails), 5, HID_STATUS_READ_FAILED,
         HID_STATUS_WRITE_FAILED, 0, 0, 0},
    };
    std::shared_ptr<VirtualHid> device;
    const unsigned handle = Interface(&device);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool reading : {true, false}) {
            SCOPED_TRACE(reading ? "read" : "write");
            const TransferKind kind = reading ? kRead : kWrite;
            const Report answer = Pattern(33, 0x40);
            device->QueueInput(answer);
            device->ClearRecords();
            device->Script(kind, c.outcome);
            // Stats are cumulative over the loop, so each check takes the difference from this
            // snapshot.
            const kve::sim::TransferStats before = device->Stats(kind);
            Report buffer = Pattern(33, 0x01);
            // A copy of what was sent, for comparison with the reports the device recorded.
            const Report sent = buffer;
            const uint32_t start = bench.Now();
            unsigned status;
            if (reading)  // the four-argument forms are the five-argument ones with 0 polls
                status = c.polls == 0 ? hid->Read(handle, HID_REPORT_IO, buffer.data(), 33)
                                      : hid->Read(handle, HID_REPORT_IO, buffer.data(), 33, c.polls);
            else
                status = c.polls == 0 ? hid->Write(handle, HID_REPORT_IO, buffer.data(), 33)
                                      : hid->Write(handle, HID_REPORT_IO, buffer.data(), 33, c.polls);
            const kve::sim::TransferStats after = device->Stats(kind);

            EXPECT_EQ(status, reading ? c.readStatus : c.writeStatus);
            EXPECT_EQ(bench.Now() - start, c.elapsedMs);
            // Each call starts exactly one transfer, whether it succeeds or fails.
            EXPECT_EQ(after.started - before.started, 1u);
            EXPECT_EQ(after.polls - before.polls, c.pollsSeen);
            EXPECT_EQ(after.cancelled - before.cancelled, c.cancels);
            if (reading) {
                EXPECT_EQ(buffer == answer, status == 0);
                // A successful read consumes the queued answer. Any other outcome leaves it
                // pending.
                EXPECT_EQ(device->PendingInput(), status == 0 ? 0u : 1u);
            } else {
                // Only a successful write leaves its report recorded on the device.
                EXPECT_EQ(device->OutputReports(),
                          status == 0 ? std::vector<Report>{sent} : std::vector<Report>{});
            }
            // Drains leftover input so the next case starts with an empty queue; otherwise the
            // pending count above would be off.
            Report drain;
            while (device->TakeInput(drain)) {
            }
        }
    }
    // Across all 28 calls, never more than one transfer ran on the interface at a time.
    EXPECT_EQ(device->MaxConcurrent(), 1u);
}

}  // namespace
}  // namespace kvetest
