// Report I/O of the HID layer: every outcome of an interrupt transfer, control-pipe reports, the
// length checks, the lazy open, one transfer at a time per interface, and records that leave while
// a transfer runs on them.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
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

constexpr TransferKind kRead = TransferKind::InterruptRead;
constexpr TransferKind kWrite = TransferKind::InterruptWrite;

TransferOutcome Of(Outcome kind, uint32_t ms = 0, uint32_t polls = 0) {
    return TransferOutcome::Of(kind, ms, polls);
}

// One request of the HID layer: its direction and report type.
struct Request {
    bool write;
    HID_REPORT_TYPE type;
};

std::string Name(Request request) {
    return std::string(request.write ? "write" : "read") + " type " + std::to_string(request.type);
}

Report Pattern(size_t length, uint8_t first) {
    Report report(length);
    for (size_t i = 0; i < length; ++i) report[i] = static_cast<uint8_t>(first + i);
    return report;
}

// Each kind of transfer, the request that makes it and the status of its failure.
struct KindCase {
    TransferKind kind;
    Request request;
    unsigned failure;
};
const KindCase kKinds[] = {
    {kRead, {false, HID_REPORT_IO}, HID_STATUS_READ_FAILED},
    {kWrite, {true, HID_REPORT_IO}, HID_STATUS_WRITE_FAILED},
    {TransferKind::GetFeature, {false, HID_REPORT_FEATURE}, HID_STATUS_READ_FAILED},
    {TransferKind::SetFeature, {true, HID_REPORT_FEATURE}, HID_STATUS_WRITE_FAILED},
    {TransferKind::GetInputReport, {false, HID_REPORT_IO_NOW}, HID_STATUS_READ_FAILED},
};

class ReportIoTest : public BenchTest {
protected:
    void SetUp() override {
        BenchTest::SetUp();
        bench.UseVirtualTime(true);
    }

    // Plugs an interface, lets the HID layer find it and returns its handle.
    unsigned Interface(const std::shared_ptr<VirtualHid>& device) {
        bench.Plug(device);
        hid->Initialize();
        if (!WaitForMessageThread()) ADD_FAILURE() << "no message thread";
        Settle();
        for (unsigned handle = 1; handle < 64; ++handle) {
            std::shared_ptr<HidInfo> r = hid->InterfaceList().Acquire(handle);
            if (r && r->devicePath == CanonicalPath(device->Identity().path)) return handle;
        }
        ADD_FAILURE() << "interface not listed";
        return 0;
    }
    unsigned Interface(std::shared_ptr<VirtualHid>* out, unsigned instance = 1, uint16_t input = 33,
                       uint16_t output = 33, uint16_t feature = 33) {
        *out = std::make_shared<VirtualHid>(
            MakeIdentity(0x1038, 0x1414, instance, 1, 0xFFC0, input, output, feature));
        return Interface(*out);
    }

    // The five-argument forms with a poll count, the four-argument forms without.
    unsigned Transfer(unsigned handle, Request request, uint8_t* data, unsigned length,
                      std::optional<unsigned> polls = std::nullopt) {
        if (request.write)
            return polls ? hid->Write(handle, request.type, data, length, *polls)
                         : hid->Write(handle, request.type, data, length);
        return polls ? hid->Read(handle, request.type, data, length, *polls)
                     : hid->Read(handle, request.type, data, length);
    }

    static std::u16string CanonicalPath(std::u16string path) {
        UpperCasePath(path);
        return path;
    }

    HIDLib* hid = HIDLib::Instance();
};

// Every branch of an interrupt transfer, in both directions: the status, the virtual time it took,
// the polls and cancellations the interface saw, and whether the data got through.
TEST_F(ReportIoTest, EveryOutcomeOfAnInterruptTransfer) {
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
            const kve::sim::TransferStats before = device->Stats(kind);
            Report buffer = Pattern(33, 0x01);
            const Report sent = buffer;
            const uint32_t start = bench.Now();
            // The four-argument forms are the five-argument ones with 0 polls.
            const unsigned status = Transfer(handle, {!reading, HID_REPORT_IO}, buffer.data(), 33,
                                             c.polls == 0 ? std::nullopt : std::optional(c.polls));
            const kve::sim::TransferStats after = device->Stats(kind);

            EXPECT_EQ(status, reading ? c.readStatus : c.writeStatus);
            EXPECT_EQ(bench.Now() - start, c.elapsedMs);
            EXPECT_EQ(after.started - before.started, 1u);
            EXPECT_EQ(after.polls - before.polls, c.pollsSeen);
            EXPECT_EQ(after.cancelled - before.cancelled, c.cancels);
            if (reading) {
                EXPECT_EQ(buffer == answer, status == 0);
                EXPECT_EQ(device->PendingInput(), status == 0 ? 0u : 1u);
            } else {
                EXPECT_EQ(device->OutputReports(),
                          status == 0 ? std::vector<Report>{sent} : std::vector<Report>{});
            }
            device->ClearInput();
        }
    }
    EXPECT_EQ(device->MaxConcurrent(), 1u);
}

// A device that sends nothing: the read is cancelled after its 500 ms wait, or after the wait and
// five 250 ms polls.
TEST_F(ReportIoTest, AReadFromADeviceThatSendsNothingTimesOut) {
    std::shared_ptr<VirtualHid> device;
    const unsigned handle = Interface(&device);
    Report buffer(33);
    uint32_t start = bench.Now();
    EXPECT_EQ(hid->Read(handle, HID_REPORT_IO, buffer.data(), 33), HID_STATUS_READ_TIMEOUT);
    EXPECT_EQ(bench.Now() - start, 500u);
    start = bench.Now();
    EXPECT_EQ(hid->Read(handle, HID_REPORT_READ_ONLY, buffer.data(), 33, 5), HID_STATUS_READ_TIMEOUT);
    EXPECT_EQ(bench.Now() - start, 1750u);
    EXPECT_EQ(device->Stats(kRead).polls, 5u);
    EXPECT_EQ(device->Stats(kRead).cancelled, 2u);
}

// Each kind is checked against its own report length, before the interface's lock is taken and
// before its file is opened: the device sees nothing and no file is opened.
TEST_F(ReportIoTest, LengthsAreCheckedPerKindBeforeAnythingIsOpenedOrSent) {
    auto device = std::make_shared<VirtualHid>(
        MakeIdentity(0x1038, 0x1414, 1, 1, 0xFFC0, /*input*/ 21, /*output*/ 33, /*feature*/ 65));
    const unsigned handle = Interface(device);
    const unsigned opens = device->Opens();
    Report buffer(80, 0x5A);
    struct Case {
        Request request;
        unsigned wrong;
        unsigned right;
    } cases[] = {
        {{true, HID_REPORT_IO}, 32, 33},         {{true, HID_REPORT_IO_NOW}, 21, 33},
        {{true, HID_REPORT_FEATURE}, 33, 65},    {{false, HID_REPORT_IO}, 33, 21},
        {{false, HID_REPORT_READ_ONLY}, 65, 21}, {{false, HID_REPORT_IO_NOW}, 33, 21},
        {{false, HID_REPORT_FEATURE}, 21, 65},
    };
    CapturedOutput output;
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.request));
        EXPECT_EQ(Transfer(handle, c.request, buffer.data(), c.wrong), HID_STATUS_BAD_LENGTH);
    }
    EXPECT_EQ(output.Take(), "");  // no "Opened" line
    EXPECT_EQ(device->Opens(), opens);
    for (size_t kind = 0; kind < kve::sim::kTransferKinds; ++kind)
        EXPECT_EQ(device->Stats(static_cast<TransferKind>(kind)).started, 0u);
    EXPECT_TRUE(device->OutputReports().empty());
    EXPECT_TRUE(device->FeatureWrites().empty());

    // The right length of each kind goes through (reads find what the device has for them).
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.request));
        if (!c.request.write && c.request.type != HID_REPORT_FEATURE)
            device->QueueInput(Pattern(21, 0x30));
        buffer[0] = 0x02;
        EXPECT_EQ(Transfer(handle, c.request, buffer.data(), c.right), HID_STATUS_OK);
    }
    EXPECT_EQ(device->Opens(), opens + 1);  // opened once, then kept
}

// Handles that no interface has, types that are not valid for the direction, and the read-only
// type, which reads like an interrupt read and cannot be written.
TEST_F(ReportIoTest, UnknownHandlesAndTypesAreRefusedAndReadOnlyOnlyReads) {
    std::shared_ptr<VirtualHid> device;
    const unsigned handle = Interface(&device);
    Report buffer(33, 0x11);
    EXPECT_EQ(hid->Write(handle + 100, HID_REPORT_IO, buffer.data(), 33), HID_STATUS_BAD_HANDLE);
    EXPECT_EQ(hid->Read(handle + 100, HID_REPORT_IO, buffer.data(), 33), HID_STATUS_BAD_HANDLE);
    EXPECT_EQ(hid->Write(handle, HID_REPORT_READ_ONLY, buffer.data(), 33), HID_STATUS_BAD_HANDLE);
    EXPECT_EQ(hid->Write(handle, HID_REPORT_READ_ONLY, buffer.data(), 33, 5), HID_STATUS_BAD_HANDLE);
    for (size_t kind = 0; kind < kve::sim::kTransferKinds; ++kind)
        EXPECT_EQ(device->Stats(static_cast<TransferKind>(kind)).started, 0u);

    const Report answer = Pattern(33, 0x70);
    device->QueueInput(answer);
    EXPECT_EQ(hid->Read(handle, HID_REPORT_READ_ONLY, buffer.data(), 33), HID_STATUS_OK);
    EXPECT_EQ(buffer, answer);
    EXPECT_EQ(device->Stats(kRead).started, 1u);

    // An interface that has left takes its handle with it.
    bench.Unplug(device->Identity().path);
    Settle();
    EXPECT_EQ(hid->Read(handle, HID_REPORT_IO, buffer.data(), 33), HID_STATUS_BAD_HANDLE);
    EXPECT_EQ(hid->Write(handle, HID_REPORT_IO, buffer.data(), 33), HID_STATUS_BAD_HANDLE);
}

// Feature reports both ways and input reports over the control pipe; the poll count means nothing
// to them; their failures carry the direction's status.
TEST_F(ReportIoTest, ControlPipeReports) {
    std::shared_ptr<VirtualHid> device;
    const unsigned handle = Interface(&device);

    Report feature = Pattern(33, 0x10);
    feature[0] = 0x07;
    EXPECT_EQ(hid->Write(handle, HID_REPORT_FEATURE, feature.data(), 33), HID_STATUS_OK);
    EXPECT_EQ(device->FeatureWrites(), std::vector<Report>{feature});
    Report got(33, 0);
    got[0] = 0x07;
    EXPECT_EQ(hid->Read(handle, HID_REPORT_FEATURE, got.data(), 33), HID_STATUS_OK);
    EXPECT_EQ(got, feature);

    // Input report over the control pipe; a write of the same type goes over the interrupt pipe.
    const Report answer = Pattern(33, 0x90);
    device->QueueInput(answer);
    Report input(33, 0);
    EXPECT_EQ(hid->Read(handle, HID_REPORT_IO_NOW, input.data(), 33, 5), HID_STATUS_OK);
    EXPECT_EQ(input, answer);
    EXPECT_EQ(device->Stats(TransferKind::GetInputReport).started, 1u);
    EXPECT_EQ(device->Stats(kRead).started, 0u);
    EXPECT_EQ(hid->Write(handle, HID_REPORT_IO_NOW, feature.data(), 33), HID_STATUS_OK);
    EXPECT_EQ(device->OutputReports(), std::vector<Report>{feature});

    for (const KindCase& c : kKinds) {
        if (c.kind == kRead || c.kind == kWrite) continue;
        SCOPED_TRACE(Name(c.request));
        device->Script(c.kind, Of(Outcome::Fail));
        device->QueueInput(answer);
        const uint32_t start = bench.Now();
        EXPECT_EQ(Transfer(handle, c.request, got.data(), 33, 5), c.failure);
        EXPECT_EQ(bench.Now() - start, 0u);  // no wait, no polls
        EXPECT_EQ(device->Stats(c.kind).polls, 0u);
    }

    // An interface without feature reports: a feature read of the right length (0) fails.
    std::shared_ptr<VirtualHid> plain;
    const unsigned plainHandle = Interface(&plain, 2, 33, 33, 0);
    EXPECT_EQ(hid->Read(plainHandle, HID_REPORT_FEATURE, got.data(), 0), HID_STATUS_READ_FAILED);
    EXPECT_EQ(hid->Write(plainHandle, HID_REPORT_FEATURE, got.data(), 0), HID_STATUS_WRITE_FAILED);
}

// The bus model: zero unless chosen; at full speed an interrupt transfer takes a 1 ms frame and a
// control transfer 2 ms, on the bench clock.
TEST_F(ReportIoTest, LatencyModelTimesEachTransferKind) {
    std::shared_ptr<VirtualHid> device;
    const unsigned handle = Interface(&device);
    Report buffer = Pattern(33, 0x01);
    ASSERT_EQ(hid->Write(handle, HID_REPORT_FEATURE, buffer.data(), 33), HID_STATUS_OK);
    for (const bool bus : {false, true}) {
        device->UseBusLatency(bus);
        for (const KindCase& c : kKinds) {
            SCOPED_TRACE(Name(c.request) + (bus ? " at full speed" : " zero latency"));
            buffer = Pattern(33, 0x01);
            device->QueueInput(Pattern(33, 0x20));
            const uint32_t start = bench.Now();
            EXPECT_EQ(Transfer(handle, c.request, buffer.data(), 33), HID_STATUS_OK);
            const bool control = c.kind != kRead && c.kind != kWrite;
            EXPECT_EQ(bench.Now() - start, bus ? (control ? 2u : 1u) : 0u);
            device->ClearInput();
        }
    }
    device->SetLatency({3, 7});
    const uint32_t start = bench.Now();
    EXPECT_EQ(hid->Write(handle, HID_REPORT_IO, buffer.data(), 33), HID_STATUS_OK);
    EXPECT_EQ(hid->Write(handle, HID_REPORT_FEATURE, buffer.data(), 33), HID_STATUS_OK);
    EXPECT_EQ(bench.Now() - start, 10u);
}

// A file that cannot be opened fails the transfer with its kind's status (after the "Opened" line);
// the next transfer tries again and the file then stays open.
TEST_F(ReportIoTest, AFailedOpenIsRetriedByTheNextTransfer) {
    std::shared_ptr<VirtualHid> device;
    const unsigned handle = Interface(&device);
    const unsigned opens = device->Opens();
    device->faults.open = true;
    Report buffer = Pattern(33, 0x01);
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(Name(c.request));
        device->QueueInput(Pattern(33, 0x20));
        CapturedOutput output;
        EXPECT_EQ(Transfer(handle, c.request, buffer.data(), 33, 5), c.failure);
        EXPECT_EQ(output.Take(), "Opened Bench Device\n");
    }
    EXPECT_EQ(device->Opens(), opens);
    for (size_t kind = 0; kind < kve::sim::kTransferKinds; ++kind)
        EXPECT_EQ(device->Stats(static_cast<TransferKind>(kind)).started, 0u);

    device->faults.open = false;
    CapturedOutput output;
    EXPECT_EQ(hid->Write(handle, HID_REPORT_IO, buffer.data(), 33), HID_STATUS_OK);
    EXPECT_EQ(hid->Write(handle, HID_REPORT_IO, buffer.data(), 33), HID_STATUS_OK);
    EXPECT_EQ(output.Take(), "Opened Bench Device\n");
    EXPECT_EQ(device->Opens(), opens + 1);
    EXPECT_EQ(device->OutputReports().size(), 2u);
}

// Runs `call` on its own thread; true when it has returned within the (real) time limit.
class Background {
public:
    explicit Background(std::function<unsigned()> call)
        : thread([this, call = std::move(call)] {
              status = call();
              done = true;
          }) {}
    ~Background() { Join(); }
    bool Finishes(int timeoutMs = 3000) { return Eventually([this] { return done.load(); }, timeoutMs); }
    bool Running() const { return !done; }
    unsigned Join() {
        if (thread.joinable()) thread.join();
        return status;
    }

private:
    std::atomic<bool> done{false};
    unsigned status = 0xFFFFFFFF;
    std::thread thread;
};

// One transfer at a time per interface, held for the whole of it (waits included): a second
// transfer on the same interface waits, a wrong length is still refused at once, and another
// interface is not held up.
TEST_F(ReportIoTest, OneInterfaceOneTransferAtATimeOtherInterfacesInParallel) {
    std::shared_ptr<VirtualHid> device;
    std::shared_ptr<VirtualHid> other;
    const unsigned handle = Interface(&device, 1);
    const unsigned otherHandle = Interface(&other, 2);
    for (const KindCase& h : {kKinds[0], kKinds[3]}) {  // an interrupt read, a set feature
        SCOPED_TRACE(Name(h.request));
        device->Script(h.kind, Of(Outcome::Held));
        Report heldBuffer = Pattern(33, 0x01);
        Background first([&] { return Transfer(handle, h.request, heldBuffer.data(), 33, 5); });
        ASSERT_TRUE(Eventually([&] { return device->HeldWaiting() == 1; }));

        const unsigned writesBefore = device->Stats(kWrite).started;
        Report second = Pattern(33, 0x02);
        Background waiting([&] { return hid->Write(handle, HID_REPORT_IO, second.data(), 33); });
        Report wrong(32);
        Background refused([&] { return hid->Write(handle, HID_REPORT_IO, wrong.data(), 32); });
        Report elsewhere = Pattern(33, 0x03);
        Background parallel([&] { return hid->Write(otherHandle, HID_REPORT_IO, elsewhere.data(), 33); });

        EXPECT_TRUE(refused.Finishes());
        EXPECT_TRUE(parallel.Finishes());
        EXPECT_TRUE(first.Running());
        EXPECT_TRUE(waiting.Running());
        EXPECT_EQ(device->Stats(kWrite).started, writesBefore);  // never reached the interface

        device->ReleaseHeld();
        EXPECT_EQ(refused.Join(), HID_STATUS_BAD_LENGTH);
        EXPECT_EQ(parallel.Join(), HID_STATUS_OK);
        EXPECT_EQ(first.Join(), HID_STATUS_OK);
        EXPECT_EQ(waiting.Join(), HID_STATUS_OK);
        EXPECT_EQ(device->Stats(kWrite).started, writesBefore + 1);
    }
    EXPECT_EQ(device->MaxConcurrent(), 1u);
}

// Two threads writing to one interface: the device receives every report whole, each thread's in
// its order, and never two transfers at once.
TEST_F(ReportIoTest, ConcurrentWritersAreNeverInterleaved) {
    bench.UseVirtualTime(false);
    std::shared_ptr<VirtualHid> device;
    const unsigned handle = Interface(&device);
    device->ScriptFromNowOn(kWrite, Of(Outcome::SignalAfter, 1));
    constexpr int kReports = 20;
    auto writer = [&](uint8_t id) {
        for (int i = 0; i < kReports; ++i) {
            Report report(33, static_cast<uint8_t>(id * 0x40 + i));
            report[0] = 0x01;
            report[1] = id;
            EXPECT_EQ(hid->Write(handle, HID_REPORT_IO, report.data(), 33), HID_STATUS_OK);
        }
    };
    std::thread a(writer, 1);
    std::thread b(writer, 2);
    a.join();
    b.join();
    const std::vector<Report> seen = device->OutputReports();
    ASSERT_EQ(seen.size(), 2u * kReports);
    int next[3] = {0, 0, 0};
    for (const Report& report : seen) {
        const uint8_t id = report[1];
        ASSERT_TRUE(id == 1 || id == 2);
        const uint8_t fill = static_cast<uint8_t>(id * 0x40 + next[id]++);
        EXPECT_EQ(report, [&] {
            Report whole(33, fill);
            whole[0] = 0x01;
            whole[1] = id;
            return whole;
        }());
    }
    EXPECT_EQ(next[1], kReports);
    EXPECT_EQ(device->MaxConcurrent(), 1u);
}

// The interface leaves while a transfer waits on it: the removal takes the record out of the list,
// the record lives on until the transfer has ended, and the transfer fails with its kind's status.
TEST_F(ReportIoTest, ARecordRemovedUnderAWaitingTransferOutlivesIt) {
    unsigned instance = 1;
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(Name(c.request));
        // Taken away by the test while the transfer is held.
        {
            std::shared_ptr<VirtualHid> device;
            const unsigned handle = Interface(&device, instance++);
            device->Script(c.kind, Of(Outcome::Held));
            std::weak_ptr<HidInfo> record = hid->InterfaceList().Acquire(handle);
            Report buffer = Pattern(33, 0x01);
            Background transfer([&] { return Transfer(handle, c.request, buffer.data(), 33); });
            ASSERT_TRUE(Eventually([&] { return device->HeldWaiting() == 1; }));
            CapturedOutput output;
            bench.Unplug(device->Identity().path);
            Settle();
            EXPECT_EQ(hid->InterfaceList().Acquire(handle), nullptr);
            EXPECT_FALSE(record.expired());
            device->ReleaseHeld();
            EXPECT_EQ(transfer.Join(), c.failure);
            EXPECT_TRUE(record.expired());  // released by the transfer, which closed the file
            EXPECT_EQ(output.Take(), "Closed Bench Device\n");
        }
        // Leaving by itself 30 ms into the transfer, on virtual time.
        {
            std::shared_ptr<VirtualHid> device;
            const unsigned handle = Interface(&device, instance++);
            device->Script(c.kind, Of(Outcome::Unplug, 30));
            Report buffer = Pattern(33, 0x01);
            const uint32_t start = bench.Now();
            EXPECT_EQ(Transfer(handle, c.request, buffer.data(), 33, 5), c.failure);
            EXPECT_EQ(bench.Now() - start, 30u);
            EXPECT_EQ(hid->InterfaceList().Acquire(handle), nullptr);
            EXPECT_TRUE(device->OutputReports().empty());
            EXPECT_TRUE(device->FeatureWrites().empty());
        }
    }
}

}  // namespace
}  // namespace kvetest
