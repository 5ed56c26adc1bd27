// The platform layer on the bench: every call the library makes of the system is answered by the
// bench's virtual interfaces, clock and message loops.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "Bench.h"
#include "platform/Clock.h"
#include "platform/Enumeration.h"
#include "platform/HidFile.h"
#include "platform/MessageLoop.h"
#include "platform/Thread.h"
#include "platform/common/StdThread.h"
#include "platform/common/SystemFailureRecord.h"

namespace kve::platform {

namespace {

using sim::Bench;
using sim::Report;
using sim::VirtualHid;

using sim::TransferKind;
using sim::TransferOutcome;
using Outcome = TransferOutcome::Kind;

// The whole destination is zeroed first, so a short report leaves trailing zeros and an empty one
// leaves all zeros, while a long one is cut to `length`. For example, a 3-byte report copied into
// 8 bytes gives those 3 bytes followed by 5 zeros.
void CopyOut(const Report& from, uint8_t* to, uint32_t length) {
    std::memset(to, 0, length);
    if (!from.empty()) std::memcpy(to, from.data(), std::min<size_t>(from.size(), length));
}

// Clock arithmetic that survives the 32-bit wrap of the tick count.
bool Reached(uint32_t at) { return static_cast<int32_t>(Bench::Instance().Now() - at) >= 0; }
// Gives the milliseconds left until `at`, or 0 once it is reached. The signed difference keeps
// this right across the wrap: now 0xFFFFFFF0 and at 0x00000010 give 32.
uint32_t Until(uint32_t at) {
    const int32_t left = static_cast<int32_t>(at - Bench::Instance().Now());
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// The interface leaves while a transfer runs on it: the removal is announced as the system would,
// and every message loop has handled it before the transfer goes on.
void UnplugUnderTransfer(VirtualHid& device) {
    // WaitForDelivery blocks until the loops have handled the removal. Its result is discarded
    // because both callers then fail the request.
    Bench& bench = Bench::Instance();
    bench.Unplug(device.Identity().path);
    (void)bench.WaitForDelivery();
}

// One interrupt transfer, run as its script (or the device) says. Times are on the bench clock: on
// virtual time a wait moves the clock to the moment something happens instead of blocking; only a
// held transfer blocks, in real time, until it is released.
class BenchTransfer : public Transfer {
public:
    // A read fills `readBuffer`; a write carries `report`.
    BenchTransfer(std::shared_ptr<VirtualHid> device_, TransferKind kind_, TransferOutcome outcome_,
                  uint32_t delayMs, uint8_t* readBuffer_, uint32_t length_, Report report_)
        : device(std::move(device_)),
          kind(kind_),
          outcome(outcome_),
          readBuffer(readBuffer_),
          length(length_),
          report(std::move(report_)) {
        // A Device outcome waits the interface's interrupt latency, and every other outcome waits
        // its scripted `ms`. For example, now 1000 and ms 50 give readyAt 1050.
        const uint32_t after = outcome.kind == Outcome::Device ? delayMs : outcome.ms;
        readyAt = Bench::Instance().Now() + after;
        // A held transfer stays counted on the device until Ended, so HeldWaiting shows how many
        // are blocked.
        if (outcome.kind == Outcome::Held) this->device->NoteHeld(+1);
    }
    // A transfer dropped while still pending is cancelled, which gives back its in-flight and held
    // counts.
    ~BenchTransfer() override {
        if (state == State::Pending) Cancel();
    }

    // What the transfer does when it is started.
    TransferStart Start() {
        // Complete and Fail end at once. A Device transfer whose latency is already over can
        // finish now if input is queued. Every other outcome stays pending for Wait, Complete or
        // Poll.
        switch (outcome.kind) {
            case Outcome::Complete: End(Deliver()); break;
            case Outcome::Fail: End(false); break;
            case Outcome::Device:
                if (Reached(readyAt)) TryFinish();
                break;
            default: break;
        }
        switch (state) {
            case State::Pending: return TransferStart::Pending;
            case State::Succeeded: return TransferStart::Completed;
            default: return TransferStart::Failed;
        }
    }

    // WaitFails fails only a pending transfer. A held transfer ignores `timeoutMs` and blocks
    // until it is released. Every other transfer times out at the deadline.
    TransferWait Wait(uint32_t timeoutMs) override {
        if (state == State::Pending && outcome.kind == Outcome::WaitFails)
            return TransferWait::Failed;
        const uint32_t deadline = Bench::Instance().Now() + timeoutMs;
        for (;;) {
            // The count is taken before TryFinish, so a release, input or unplug that lands after
            // the check makes the wait below return at once.
            const uint64_t seen = device->Changes();
            if (TryFinish()) return TransferWait::Signalled;
            if (outcome.kind == Outcome::Held) {  // stands for a transfer that ends in time
                device->WaitForChange(seen, VirtualHid::kForever);
                continue;
            }
            if (Reached(deadline)) return TransferWait::TimedOut;
            // Time passes only up to the transfer's own moment when that moment falls at or before
            // the deadline. With now 0 and timeout 100, a readyAt of 30 advances 30 and the next
            // pass finishes; a readyAt of 150 advances 100 and times out.
            const bool eventFirst =
                ScheduledEvent() && static_cast<int32_t>(deadline - readyAt) >= 0;
            PassTime(Until(eventFirst ? readyAt : deadline), seen);
        }
    }

    // This works like Wait without a timeout. It returns only once the transfer has ended, and the
    // result is whether it succeeded.
    bool Complete() override {
        for (;;) {
            const uint64_t seen = device->Changes();
            if (TryFinish()) break;
            if (ScheduledEvent())
                PassTime(Until(readyAt), seen);
            else
                device->WaitForChange(seen, VirtualHid::kForever);
        }
        return state == State::Succeeded;
    }

    // Only a pending transfer counts a poll. DoneAfterPolls and FailAtPoll end on the poll that
    // reaches outcome.polls; with polls 3, that is the third call. DoneAfterPolls succeeds only if
    // Deliver does. Once the interface has left, these outcomes go through TryFinish instead,
    // which fails them.
    TransferPoll Poll() override {
        if (state == State::Pending) {
            device->NotePoll(kind);
            const bool counted =
                outcome.kind == Outcome::DoneAfterPolls || outcome.kind == Outcome::FailAtPoll;
            if (counted && device->Plugged()) {
                if (++polls >= outcome.polls) End(outcome.kind == Outcome::DoneAfterPolls && Deliver());
            } else {
                TryFinish();
            }
        }
        switch (state) {
            case State::Pending: return TransferPoll::Incomplete;
            case State::Succeeded: return TransferPoll::Done;
            default: return TransferPoll::Failed;
        }
    }

    // The cancel is counted, which also wakes threads waiting on the device. A scripted cancelMs
    // is then slept on the bench clock before the counts are given back.
    void Cancel() override {
        if (state != State::Pending) return;
        state = State::Cancelled;
        device->NoteCancel(kind);
        if (outcome.cancelMs > 0) Bench::Instance().SleepFor(outcome.cancelMs);
        Ended();
    }

private:
    // A transfer is Pending until End or Cancel, and every other state is final, so Ended runs
    // once per transfer.
    enum class State { Pending, Succeeded, Failed, Cancelled };

    // True while the transfer waits for a moment on the clock: its latency, its signal or the
    // interface's departure.
    bool ScheduledEvent() const {
        // Other outcomes have no moment on the clock: they end by a release, by polls, at once, or
        // by the interface leaving.
        const bool timed = outcome.kind == Outcome::Device || outcome.kind == Outcome::SignalAfter ||
                           outcome.kind == Outcome::Unplug;
        return timed && !Reached(readyAt);
    }

    // Ends the transfer if it can end now; true once it has ended.
    bool TryFinish() {
        if (state != State::Pending) return true;
        // A held transfer ignores the clock and unplugging until it takes a release. After that it
        // fails if the interface has left.
        if (outcome.kind == Outcome::Held) {
            if (!device->TakeRelease()) return false;
            End(device->Plugged() && Deliver());
            return true;
        }
        // For every other outcome, an unplugged interface fails the transfer at once, even before
        // its moment.
        if (!device->Plugged()) {
            End(false);
            return true;
        }
        switch (outcome.kind) {
            case Outcome::Device:
                if (!Reached(readyAt)) return false;
                // A Device read also needs queued input after its latency; without it, the read
                // stays pending until QueueInput bumps the change count. A write's result is the
                // device's answer.
                if (kind == TransferKind::InterruptRead) {
                    Report input;
                    if (!device->TakeInput(input)) return false;
                    CopyOut(input, readBuffer, length);
                    End(true);
                } else {
                    End(device->OnOutputReport(report));
                }
                return true;
            case Outcome::SignalAfter:
                if (!Reached(readyAt)) return false;
                End(Deliver());
                return true;
            // The default case covers WaitFails, DoneAfterPolls and FailAtPoll. These never end
            // here; they end by polls, Cancel or unplugging.
            case Outcome::ResultFails: End(false); return true;
            case Outcome::Unplug:
                if (!Reached(readyAt)) return false;
                UnplugUnderTransfer(*device);
                End(false);
                return true;
            default: return false;
        }
    }

    // The transfer succeeds: a write hands its report to the device, a read takes the next input
    // report (zeros when none is queued).
    bool Deliver() {
        // TakeInput's result is ignored: with nothing queued, `input` stays empty and CopyOut
        // fills the buffer with zeros.
        if (kind == TransferKind::InterruptWrite) return device->OnOutputReport(report);
        Report input;
        device->TakeInput(input);
        CopyOut(input, readBuffer, length);
        return true;
    }

    void End(bool succeeded) {
        state = succeeded ? State::Succeeded : State::Failed;
        Ended();
    }

    // Gives back the held count taken in the constructor and the in-flight count taken by
    // BeginTransfer.
    void Ended() {
        if (outcome.kind == Outcome::Held) device->NoteHeld(-1);
        device->EndTransfer();
    }

    // Lets time pass on the bench clock; on real time a change of the device ends it early.
    void PassTime(uint32_t ms, uint64_t seen) {
        // On virtual time, Advance moves the clock for every thread and returns. On real time, a
        // device change ends the wait early so the caller's loop checks again.
        if (ms == 0) return;
        Bench& bench = Bench::Instance();
        if (bench.VirtualTime())
            bench.Advance(ms);
        else
            device->WaitForChange(seen, ms);
    }

    std::shared_ptr<VirtualHid> device;
    TransferKind kind;
    TransferOutcome outcome;
    // The read buffer belongs to the caller and is written when a read ends, so it must stay valid
    // while the transfer is pending.
    uint8_t* readBuffer;
    uint32_t length;
    Report report;
    uint32_t readyAt = 0;
    // Counted only for DoneAfterPolls and FailAtPoll, and only while the interface is plugged.
    uint32_t polls = 0;
    State state = State::Pending;
};

class BenchHidFile : public HidFile {
public:
    explicit BenchHidFile(std::shared_ptr<VirtualHid> device_) : device(std::move(device_)) {}

    // A request the interface refuses (its fault, or it left): recorded as the system would.
    bool Refused(const char* request) {
        // The reason names a fault while the interface is still plugged, and its departure
        // otherwise.
        RecordSystemFailure(request, 0,
                            Usable() ? "refused by the bench (fault)" : "the interface has left");
        return false;
    }

    bool GetAttributes(HidAttributes& attributes) override {
        if (!Usable() || device->faults.attributes) return Refused("attributes");
        const auto& id = device->Identity();
        attributes.vendorId = id.vendorId;
        attributes.productId = id.productId;
        attributes.versionNumber = 0x0100;
        return true;
    }

    bool GetCaps(HidCaps& caps) override {
        if (!Usable() || device->faults.caps) return Refused("caps");
        const auto& id = device->Identity();
        caps.usage = id.usage;
        caps.usagePage = id.usagePage;
        caps.inputReportByteLength = id.inputReportLength;
        caps.outputReportByteLength = id.outputReportLength;
        caps.featureReportByteLength = id.featureReportLength;
        return true;
    }

    // Copies at most bufferBytes/2 UTF-16 units and adds a 0 only when room is left. A 12-unit
    // name in 24 bytes gets no terminator, while 26 bytes get one. Unlike attributes and caps, a
    // refusal here is not recorded.
    bool GetProductString(char16_t* buffer, uint32_t bufferBytes) override {
        if (!Usable() || device->faults.productString || bufferBytes < 2) return false;
        const std::u16string& product = device->Identity().product;
        const size_t units = bufferBytes / 2;
        const size_t n = std::min(product.size(), units);
        std::memcpy(buffer, product.data(), n * 2);
        if (n < units) buffer[n] = 0;
        return true;
    }

    // The caller's buffer is sent as the request, so its first byte picks the report id. The
    // answer is copied back padded with zeros.
    bool GetFeature(uint8_t* buffer, uint32_t length) override {
        return Control(TransferKind::GetFeature, [&] {
            Report report(buffer, buffer + length);
            if (!device->OnGetFeature(report)) return false;
            CopyOut(report, buffer, length);
            return true;
        });
    }

    // Only a non-empty report of exactly the feature length is sent. Any other length fails before
    // BeginTransfer, so it is neither counted nor recorded.
    bool SetFeature(const uint8_t* buffer, uint32_t length) override {
        if (!Usable() || length != device->Identity().featureReportLength || length == 0)
            return false;
        return Control(TransferKind::SetFeature,
                       [&] { return device->OnSetFeature(Report(buffer, buffer + length)); });
    }

    // Takes the next report from the same queue that interrupt reads draw from.
    bool GetInputReport(uint8_t* buffer, uint32_t length) override {
        return Control(TransferKind::GetInputReport, [&] {
            Report report(buffer, buffer + length);
            if (!device->OnGetInputReport(report)) return false;
            CopyOut(report, buffer, length);
            return true;
        });
    }

    // A wrong length or a departed interface returns an empty StartedTransfer, and nothing is
    // started or counted.
    StartedTransfer StartRead(uint8_t* buffer, uint32_t length) override {
        if (!Usable() || length == 0 || length != device->Identity().inputReportLength) return {};
        return Interrupt(TransferKind::InterruptRead, buffer, length, {});
    }

    StartedTransfer StartWrite(const uint8_t* buffer, uint32_t length) override {
        if (!Usable() || length == 0 || length != device->Identity().outputReportLength) return {};
        // The report is copied before the transfer starts, so the caller's buffer need not outlive
        // the write.
        return Interrupt(TransferKind::InterruptWrite, nullptr, length, Report(buffer, buffer + length));
    }

    // This only bumps the device's change count, so threads blocked in WaitForChange check again.
    // It ends no transfer itself.
    void CancelIo() override { device->Wake(); }

private:
    bool Usable() const { return device->Plugged(); }

    // BeginTransfer takes the next scripted outcome and counts the request in flight. A transfer
    // that completes or fails in Start is destroyed here, and only a pending one is handed to the
    // caller.
    StartedTransfer Interrupt(TransferKind kind, uint8_t* readBuffer, uint32_t length, Report report) {
        const TransferOutcome outcome = device->BeginTransfer(kind);
        auto transfer = std::make_unique<BenchTransfer>(
            device, kind, outcome, device->GetLatency().interruptMs, readBuffer, length, std::move(report));
        StartedTransfer started;
        started.outcome = transfer->Start();
        if (started.outcome == TransferStart::Pending) started.pending = std::move(transfer);
        return started;
    }

    // A synchronous control-pipe request: the script may delay it, hold it, fail it or take the
    // interface away under it; otherwise `call` is the device's answer.
    template <typename Call>
    bool Control(TransferKind kind, Call call) {
        // A departed interface fails before BeginTransfer, so the request is not counted.
        // EndTransfer always follows RunControl.
        if (!Usable()) return false;
        const TransferOutcome outcome = device->BeginTransfer(kind);
        const bool done = RunControl(outcome, call);
        device->EndTransfer();
        return done;
    }

    template <typename Call>
    bool RunControl(const TransferOutcome& outcome, Call& call) {
        Bench& bench = Bench::Instance();
        // Device, SignalAfter and Held check Plugged again before calling the device, since the
        // interface may leave during the sleep or hold. Outcomes without a case, such as Fail,
        // fail without asking the device.
        switch (outcome.kind) {
            case Outcome::Device: {
                const uint32_t latency = device->GetLatency().controlMs;
                if (latency > 0) bench.SleepFor(latency);
                return Usable() && call();
            }
            case Outcome::Complete: return call();
            case Outcome::SignalAfter:
                bench.SleepFor(outcome.ms);
                return Usable() && call();
            case Outcome::Held: {
                device->NoteHeld(+1);
                for (;;) {
                    const uint64_t seen = device->Changes();
                    if (device->TakeRelease()) break;
                    device->WaitForChange(seen, VirtualHid::kForever);
                }
                device->NoteHeld(-1);
                return Usable() && call();
            }
            case Outcome::Unplug:
                bench.SleepFor(outcome.ms);
                UnplugUnderTransfer(*device);
                return false;
            default: return false;
        }
    }

    std::shared_ptr<VirtualHid> device;
};

}  // namespace

uint32_t TickCount() { return Bench::Instance().Now(); }

// Sleeps on the bench clock, which can advance virtual time.
void Sleep(uint32_t ms) { Bench::Instance().SleepFor(ms); }

// An unknown path or an open fault records a failure and returns null. A successful open is
// counted for Opens.
std::unique_ptr<HidFile> OpenHidPath(const std::u16string& path) {
    std::shared_ptr<VirtualHid> device = Bench::Instance().Find(path);
    if (!device || device->faults.open) {
        RecordSystemFailure("open", 0,
                            device ? "refused by the bench (open fault)" : "no such interface");
        return nullptr;
    }
    device->NoteOpen();
    return std::make_unique<BenchHidFile>(std::move(device));
}

std::vector<std::u16string> EnumerateHidPaths() {
    std::vector<std::u16string> paths;
    for (const auto& device : Bench::Instance().Devices()) paths.push_back(device->Identity().path);
    return paths;
}

// The argument is ignored, and the interfaces are built from the enumerated paths only.
std::vector<HidInterface> EnumerateHidInterfaces(uint16_t) { return UndescribedInterfaces(EnumerateHidPaths()); }

void CanonicalizePath(std::u16string& path) {
    // Only ASCII a to z are upper-cased, so paths that differ only in that case match after this;
    // other characters are left as they are.
    for (char16_t& c : path)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
}

std::unique_ptr<MessageLoop> CreateMessageLoop() { return std::make_unique<sim::BenchMessageLoop>(); }

bool StartThread(std::thread& thread, std::function<void()> body) {
    // The bench's createThread fault fails the call without starting a thread.
    if (Bench::Instance().faults.createThread) return false;
    return StartStdThread(thread, std::move(body));
}

}  // namespace kve::platform
