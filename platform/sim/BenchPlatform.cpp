// The platform layer on the bench: every call the library makes of the system is answered by the
// bench's virtual interfaces, clock and message loops.
#include <algorithm>
#include <cstring>

#include "Bench.h"
#include "platform/Clock.h"
#include "platform/Enumeration.h"
#include "platform/HidFile.h"
#include "platform/MessageLoop.h"
#include "platform/Thread.h"

namespace kve::platform {

namespace {

using sim::Bench;
using sim::Report;
using sim::VirtualHid;

void CopyOut(const Report& from, uint8_t* to, uint32_t length) {
    std::memset(to, 0, length);
    std::memcpy(to, from.data(), std::min<size_t>(from.size(), length));
}

// An interrupt read that found no input waiting: it completes when the device queues a report and
// fails when the interface leaves.
class BenchReadTransfer : public Transfer {
public:
    BenchReadTransfer(std::shared_ptr<VirtualHid> device, uint8_t* buffer, uint32_t length)
        : device(std::move(device)), buffer(buffer), length(length) {}
    ~BenchReadTransfer() override {
        if (state == State::Pending) Cancel();
    }

    TransferWait Wait(uint32_t timeoutMs) override {
        Bench& bench = Bench::Instance();
        if (bench.VirtualTime()) {
            if (TryFinish()) return TransferWait::Signalled;
            bench.Advance(timeoutMs);
            return TryFinish() ? TransferWait::Signalled : TransferWait::TimedOut;
        }
        const uint32_t start = bench.Now();
        std::unique_lock<std::mutex> hold(device->Lock());
        for (;;) {
            hold.unlock();
            if (TryFinish()) return TransferWait::Signalled;
            hold.lock();
            const uint32_t elapsed = bench.Now() - start;
            if (elapsed >= timeoutMs) break;
            if (device->PendingInput() == 0 && device->Plugged())
                device->WaitForInput(hold, timeoutMs - elapsed);
        }
        hold.unlock();
        return TryFinish() ? TransferWait::Signalled : TransferWait::TimedOut;
    }

    bool Complete() override {
        while (state == State::Pending) {
            if (TryFinish()) break;
            std::unique_lock<std::mutex> hold(device->Lock());
            if (device->PendingInput() == 0 && device->Plugged()) device->WaitForInput(hold, 50);
        }
        return state == State::Succeeded;
    }

    TransferPoll Poll() override {
        if (state == State::Pending) TryFinish();
        switch (state) {
            case State::Pending: return TransferPoll::Incomplete;
            case State::Succeeded: return TransferPoll::Done;
            default: return TransferPoll::Failed;
        }
    }

    void Cancel() override {
        if (state == State::Pending) state = State::Cancelled;
    }

private:
    enum class State { Pending, Succeeded, Failed, Cancelled };

    // Completes the transfer when it can: input waiting, or the interface gone.
    bool TryFinish() {
        if (state != State::Pending) return true;
        if (!device->Plugged()) {
            state = State::Failed;
            return true;
        }
        Report report;
        if (!device->TakeInput(report)) return false;
        CopyOut(report, buffer, length);
        state = State::Succeeded;
        return true;
    }

    std::shared_ptr<VirtualHid> device;
    uint8_t* buffer;
    uint32_t length;
    State state = State::Pending;
};

class BenchHidFile : public HidFile {
public:
    explicit BenchHidFile(std::shared_ptr<VirtualHid> device) : device(std::move(device)) {}

    bool GetAttributes(HidAttributes& attributes) override {
        if (!Usable() || device->faults.attributes) return false;
        const auto& id = device->Identity();
        attributes.vendorId = id.vendorId;
        attributes.productId = id.productId;
        attributes.versionNumber = 0x0100;
        return true;
    }

    bool GetCaps(HidCaps& caps) override {
        if (!Usable() || device->faults.caps) return false;
        const auto& id = device->Identity();
        caps.usage = id.usage;
        caps.usagePage = id.usagePage;
        caps.inputReportByteLength = id.inputReportLength;
        caps.outputReportByteLength = id.outputReportLength;
        caps.featureReportByteLength = id.featureReportLength;
        return true;
    }

    bool GetProductString(char16_t* buffer, uint32_t bufferBytes) override {
        if (!Usable() || device->faults.productString || bufferBytes < 2) return false;
        const std::u16string& product = device->Identity().product;
        const size_t units = bufferBytes / 2;
        const size_t n = std::min(product.size(), units);
        std::memcpy(buffer, product.data(), n * 2);
        if (n < units) buffer[n] = 0;
        return true;
    }

    bool GetFeature(uint8_t* buffer, uint32_t length) override {
        if (!Usable()) return false;
        Report report(buffer, buffer + length);
        if (!device->OnGetFeature(report)) return false;
        CopyOut(report, buffer, length);
        return true;
    }

    bool SetFeature(const uint8_t* buffer, uint32_t length) override {
        if (!Usable() || length != device->Identity().featureReportLength || length == 0)
            return false;
        return device->OnSetFeature(Report(buffer, buffer + length));
    }

    bool GetInputReport(uint8_t* buffer, uint32_t length) override {
        if (!Usable()) return false;
        Report report(buffer, buffer + length);
        if (!device->OnGetInputReport(report)) return false;
        CopyOut(report, buffer, length);
        return true;
    }

    StartedTransfer StartRead(uint8_t* buffer, uint32_t length) override {
        StartedTransfer started;
        if (!Usable() || length == 0 || length != device->Identity().inputReportLength)
            return started;
        Report report;
        if (device->TakeInput(report)) {
            CopyOut(report, buffer, length);
            started.outcome = TransferStart::Completed;
            return started;
        }
        started.outcome = TransferStart::Pending;
        started.pending = std::make_unique<BenchReadTransfer>(device, buffer, length);
        return started;
    }

    StartedTransfer StartWrite(const uint8_t* buffer, uint32_t length) override {
        StartedTransfer started;
        if (!Usable() || length == 0 || length != device->Identity().outputReportLength)
            return started;
        if (device->OnOutputReport(Report(buffer, buffer + length)))
            started.outcome = TransferStart::Completed;
        return started;
    }

    void CancelIo() override { device->Wake(); }

private:
    bool Usable() const { return device->Plugged(); }
    std::shared_ptr<VirtualHid> device;
};

}  // namespace

uint32_t TickCount() { return Bench::Instance().Now(); }

void Sleep(uint32_t ms) { Bench::Instance().SleepFor(ms); }

std::unique_ptr<HidFile> OpenHidPath(const std::u16string& path) {
    std::shared_ptr<VirtualHid> device = Bench::Instance().Find(path);
    if (!device || device->faults.open) return nullptr;
    return std::make_unique<BenchHidFile>(std::move(device));
}

std::vector<std::u16string> EnumerateHidPaths() {
    std::vector<std::u16string> paths;
    for (const auto& device : Bench::Instance().Devices()) paths.push_back(device->Identity().path);
    return paths;
}

void CanonicalizePath(std::u16string& path) {
    for (char16_t& c : path)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
}

std::unique_ptr<MessageLoop> CreateMessageLoop() { return std::make_unique<sim::BenchMessageLoop>(); }

bool StartThread(std::thread& thread, std::function<void()> body) {
    if (Bench::Instance().faults.createThread) return false;
    try {
        thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace kve::platform
