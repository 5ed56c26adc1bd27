#include "HidrawFile.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "HidrawNodes.h"
#include "platform/common/SystemFailureRecord.h"

namespace kve::platform::hidraw {

namespace {

template <typename Call>
auto RetryOnSignal(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

void ZeroTail(uint8_t* buffer, uint32_t length, ssize_t filled) {
    if (filled >= 0 && static_cast<uint32_t>(filled) < length)
        std::memset(buffer + filled, 0, length - static_cast<uint32_t>(filled));
}

// An interrupt transfer that could not complete when it was started. Nothing is queued in the
// system: the transfer reads or writes when the node is ready, so cancelling it only ends it here.
class HidrawTransfer : public Transfer {
public:
    HidrawTransfer(HidrawFile& file_, uint8_t* readBuffer_, const uint8_t* writeBuffer_,
                   uint32_t length_)
        : file(file_), readBuffer(readBuffer_), writeBuffer(writeBuffer_), length(length_),
          generation(file_.CancelGeneration()) {}
    ~HidrawTransfer() override { Cancel(); }

    TransferWait Wait(uint32_t timeoutMs) override { return WaitFor(timeoutMs); }

    bool Complete() override {
        if (state == State::Pending) WaitFor(-1);
        return state == State::Succeeded;
    }

    TransferPoll Poll() override {
        WaitFor(0);
        if (state == State::Pending) return TransferPoll::Incomplete;
        return state == State::Succeeded ? TransferPoll::Done : TransferPoll::Failed;
    }

    // Nothing of the transfer is queued in the system: ending it here is enough.
    void Cancel() override { state = state == State::Pending ? State::Failed : state; }

private:
    enum class State { Pending, Succeeded, Failed };

    // Waits up to timeoutMs (no limit when negative) for the node to complete the transfer.
    TransferWait WaitFor(int64_t timeoutMs) {
        using Clock = std::chrono::steady_clock;
        if (state != State::Pending) return TransferWait::Signalled;
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0));
        for (;;) {
            pollfd fds[2] = {{file.Descriptor(), static_cast<short>(readBuffer ? POLLIN : POLLOUT), 0},
                             {file.CancelDescriptor(), POLLIN, 0}};
            int wait = -1;
            if (timeoutMs >= 0) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                wait = static_cast<int>(std::max<int64_t>(left.count(), 0));
            }
            const int ready = poll(fds, 2, wait);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                state = State::Failed;
                return TransferWait::Failed;
            }
            if (ready == 0) return TransferWait::TimedOut;
            if (fds[1].revents != 0) {
                uint64_t count;
                [[maybe_unused]] ssize_t drained = read(file.CancelDescriptor(), &count, sizeof count);
                if (file.CancelGeneration() != generation) return End(State::Failed);
            }
            if (fds[0].revents != 0) {
                switch (readBuffer ? file.TryRead(readBuffer, length) : file.TryWrite(writeBuffer, length)) {
                    case HidrawFile::Step::Done: return End(State::Succeeded);
                    case HidrawFile::Step::Failed: return End(State::Failed);
                    case HidrawFile::Step::Again:
                        // A node that reports an error or a hang-up has gone away.
                        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return End(State::Failed);
                        break;
                }
            }
        }
    }

    TransferWait End(State end) {
        state = end;
        return TransferWait::Signalled;
    }

    HidrawFile& file;
    uint8_t* readBuffer;
    const uint8_t* writeBuffer;
    uint32_t length;
    uint32_t generation;
    State state = State::Pending;
};

// The outcome of a transfer's first step; one that has to wait gets its transfer, which can wait
// only once the file can be told to cancel.
StartedTransfer Start(HidrawFile& file, HidrawFile::Step step, uint8_t* readBuffer, const uint8_t* writeBuffer,
                      uint32_t length) {
    StartedTransfer started;
    switch (step) {
        case HidrawFile::Step::Done: started.outcome = TransferStart::Completed; break;
        case HidrawFile::Step::Failed: started.outcome = TransferStart::Failed; break;
        case HidrawFile::Step::Again:
            if (!file.PrepareToWait()) break;
            started.outcome = TransferStart::Pending;
            started.pending = std::make_unique<HidrawTransfer>(file, readBuffer, writeBuffer, length);
            break;
    }
    return started;
}

}  // namespace

namespace {
// A node whose report descriptor cannot be read or does not describe the collection asked for.
void RecordNoDescriptor(const std::string& devnode) {
    RecordSystemFailure("HIDIOCGRDESC " + devnode, 0, "no usable report descriptor");
}

// The failed call with errno and the system's text for it.
void RecordErrno(const std::string& call) {
    const int error = errno;
    RecordSystemFailure(call, error, std::generic_category().message(error));
}
}  // namespace

std::unique_ptr<HidrawFile> HidrawFile::Open(const std::u16string& path) {
    std::string devnode;
    unsigned collection = 0;
    if (!HidrawNodes::Split(path, devnode, collection)) {
        RecordSystemFailure("open", 0, "not a hidraw interface path");
        return nullptr;
    }
    const int fd = RetryOnSignal([&] { return open(devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        RecordErrno("open " + devnode);
        return nullptr;
    }
    std::unique_ptr<HidrawFile> file(new HidrawFile(fd, std::move(devnode), collection));
    // Every node has a first collection; a further one is looked for now.
    if (collection > 0 && !file->Layout()) {
        RecordNoDescriptor(file->devnode);
        return nullptr;
    }
    return file;
}

HidrawFile::HidrawFile(int fd_, std::string devnode_, unsigned collection_)
    : fd(fd_), devnode(std::move(devnode_)), collection(collection_) {}

const ReportDescriptor* HidrawFile::Layout() {
    std::call_once(descriptorRead, [this] {
        int size = 0;
        hidraw_report_descriptor raw{};
        if (ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE) {
            raw.size = static_cast<uint32_t>(size);
            if (ioctl(fd, HIDIOCGRDESC, &raw) == 0) descriptor = ReportDescriptor::Parse(raw.value, raw.size);
        }
    });
    return descriptor && collection < descriptor->Collections().size() ? &*descriptor : nullptr;
}

HidrawFile::~HidrawFile() {
    if (const int cancel = cancelFd.load(); cancel >= 0) close(cancel);
    close(fd);
}

bool HidrawFile::PrepareToWait() {
    int current = cancelFd.load();
    if (current >= 0) return true;
    const int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0) {
        RecordErrno("eventfd");
        return false;
    }
    if (!cancelFd.compare_exchange_strong(current, made)) close(made);  // another thread made it first
    return true;
}

bool HidrawFile::GetAttributes(HidAttributes& attributes) {
    hidraw_devinfo info{};
    if (ioctl(fd, HIDIOCGRAWINFO, &info) != 0) {
        RecordErrno("HIDIOCGRAWINFO " + devnode);
        return false;
    }
    attributes.vendorId = static_cast<uint16_t>(info.vendor);
    attributes.productId = static_cast<uint16_t>(info.product);
    attributes.versionNumber = 0;  // hidraw does not tell the device's release number
    return true;
}

bool HidrawFile::GetCaps(HidCaps& caps) {
    const ReportDescriptor* layout = Layout();
    if (layout == nullptr) {
        RecordNoDescriptor(devnode);
        return false;
    }
    caps = layout->Collections()[collection].caps;
    return true;
}

bool HidrawFile::GetProductString(char16_t* buffer, uint32_t bufferBytes) {
    return CopyProductString(HidrawNodes::ProductString(devnode), buffer, bufferBytes);
}

bool HidrawFile::ControlRequest(unsigned long request, uint8_t* buffer, uint32_t length, bool fillsBuffer) {
    const int n = RetryOnSignal([&] { return ioctl(fd, request, buffer); });
    if (n < 0) return false;
    if (fillsBuffer) ZeroTail(buffer, length, n);
    return true;
}

// The request numbers carry the length in 14 bits: a longer report cannot be asked for.
bool HidrawFile::GetFeature(uint8_t* buffer, uint32_t length) {
    return length > 0 && length <= _IOC_SIZEMASK &&
           ControlRequest(HIDIOCGFEATURE(length), buffer, length, true);
}

bool HidrawFile::SetFeature(const uint8_t* buffer, uint32_t length) {
    return length > 0 && length <= _IOC_SIZEMASK &&
           ControlRequest(HIDIOCSFEATURE(length), const_cast<uint8_t*>(buffer), length, false);
}

bool HidrawFile::GetInputReport(uint8_t* buffer, uint32_t length) {
    return length > 0 && length <= _IOC_SIZEMASK &&
           ControlRequest(HIDIOCGINPUT(length), buffer, length, true);
}

HidrawFile::Step HidrawFile::TryRead(uint8_t* buffer, uint32_t length) {
    const ReportDescriptor* layout = Layout();
    if (length == 0 || layout == nullptr) return Step::Failed;
    const bool numbered = layout->UsesReportIds();
    uint8_t* const into = numbered ? buffer : buffer + 1;
    const uint32_t room = numbered ? length : length - 1;
    for (;;) {
        const ssize_t n = RetryOnSignal([&] { return read(fd, into, room); });
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Step::Again : Step::Failed;
        if (n == 0 && room > 0) return Step::Failed;
        if (TakeInputReport(*layout, collection, buffer, length, static_cast<size_t>(n))) return Step::Done;
    }
}

bool HidrawFile::TakeInputReport(const ReportDescriptor& descriptor, unsigned collection,
                                 uint8_t* buffer, uint32_t length, size_t n) {
    const bool numbered = descriptor.UsesReportIds();
    // On a node with report ids, a read that brought nothing holds no report and no id to judge.
    // Without ids, a one-byte buffer reads nothing but its report: the report id 0.
    if (n == 0 && numbered) return false;
    if (numbered && descriptor.Collections().size() > 1) {
        // Each collection of the node reads its own reports; unknown ids go to the first.
        const int owner = std::max(descriptor.CollectionOfInputReport(buffer[0]), 0);
        if (static_cast<unsigned>(owner) != collection) return false;
    }
    if (!numbered) buffer[0] = 0;
    ZeroTail(buffer, length, static_cast<ssize_t>(numbered ? n : n + 1));
    return true;
}

HidrawFile::Step HidrawFile::TryWrite(const uint8_t* buffer, uint32_t length) {
    if (length == 0) return Step::Failed;
    const ssize_t n = RetryOnSignal([&] { return write(fd, buffer, length); });
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Step::Again : Step::Failed;
    return static_cast<uint32_t>(n) == length ? Step::Done : Step::Failed;
}

StartedTransfer HidrawFile::StartRead(uint8_t* buffer, uint32_t length) {
    return Start(*this, TryRead(buffer, length), buffer, nullptr, length);
}

StartedTransfer HidrawFile::StartWrite(const uint8_t* buffer, uint32_t length) {
    return Start(*this, TryWrite(buffer, length), nullptr, buffer, length);
}

void HidrawFile::CancelIo() {
    // The generation first: a transfer that starts waiting after this does not take the wake-up
    // for itself, and one that waits already finds the descriptor made.
    cancelGeneration.fetch_add(1);
    const int cancel = cancelFd.load();
    if (cancel < 0) return;  // no transfer of this file has waited yet
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(cancel, &one, sizeof one);
}

}  // namespace kve::platform::hidraw
