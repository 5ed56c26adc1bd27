/*
 * Builds HidInfo records for HID interfaces and runs report transfers on them. A record's
 * description comes either from opening its path once (Create(path)) or from the system listing
 * when that listing described the interface (Create(listed), used by CreateAll). Each record then
 * opens its own file lazily, on the first transfer, under its `lock`. Interrupt reads and writes
 * go through RunTransfer: a bounded wait, then a number of extra polls, then cancellation.
 */
#include "HidInfo.h"

#include <algorithm>
#include <cstring>

#include "devicelib/Diagnostics.h"
#include "platform/Clock.h"
#include "platform/Enumeration.h"

using kve::Diagnostics;
namespace platform = kve::platform;

namespace {
// Atomic, so records built on different threads never share a number. NextHidHandle adds 1 to the
// previous value, so numbering starts at 1.
std::atomic<unsigned> g_handleCounter{0};
// Sleep between polls after a timed-out wait. For example, 4 polls can add up to about 1 s beyond
// `timeoutMs`.
constexpr uint32_t kPollIntervalMs = 250;
}  // namespace

// Example: the first call returns 1 (fetch_add gives 0, plus 1) and the second returns 2.
unsigned NextHidHandle() { return g_handleCounter.fetch_add(1) + 1; }

std::unique_ptr<platform::HidFile> OpenHidPath(const std::u16string& path) {
    return platform::OpenHidPath(path);
}

void UpperCasePath(std::u16string& path) { platform::CanonicalizePath(path); }

HidInfo::HidInfo(const std::u16string& path) : devicePath(path) {}

HidInfo::~HidInfo() { Close(); }

namespace {

// A record with the next handle number from what opening the interface told (name null when the
// interface told no product string).
HidInfo* MakeRecord(const std::u16string& path, const platform::HidAttributes& attributes,
                    const platform::HidCaps& caps, const char16_t* name, size_t nameBytes) {
    // Allocated with new and handed to the caller. HidInfoList::Insert takes such a pointer and
    // deletes it through its shared_ptr.
    auto* record = new HidInfo(path);
    record->inputReportLength = caps.inputReportByteLength;
    record->outputReportLength = caps.outputReportByteLength;
    record->featureReportLength = caps.featureReportByteLength;

    DeviceInfo& info = record->info;
    // Both callers pass 128 bytes, the size of their 64-unit buffer. When `name` is null,
    // `info.name` keeps the zeros from `info{}`.
    if (name != nullptr) std::memcpy(info.name, name, nameBytes);
    // The number is taken only here, after every probe has succeeded, so failed attempts use up no
    // handle.
    info.handle = NextHidHandle();
    info.productId = attributes.productId;
    info.vendorId = attributes.vendorId;
    info.usage = caps.usage;
    info.usagePage = caps.usagePage;
    info.inputReportLength = caps.inputReportByteLength;
    info.outputReportLength = caps.outputReportByteLength;
    info.featureReportLength = caps.featureReportByteLength;
    info.next = nullptr;

    // The guard skips the two UTF-8 conversions when diagnostics are not wanted.
    if (Diagnostics::Wanted())
        Diagnostics::Print(
            "Created HidInfo\n===============\nPath:      %s\nName:      %s\nVID:       0x%x\n"
            "PID:       0x%x\nUsage:     0x%x\nUsagePage: 0x%x\n",
            kve::Utf8(path).c_str(), kve::Utf8(info.name, 128).c_str(), info.vendorId, info.productId,
            info.usage, info.usagePage);
    return record;
}

}  // namespace

HidInfo* HidInfo::Create(const std::u16string& path) {
    // The probe is only for describing the interface and closes when it goes out of scope. The
    // record opens its own file later, in Open.
    std::unique_ptr<platform::HidFile> probe = OpenHidPath(path);
    if (!probe) return nullptr;
    platform::HidAttributes attributes;
    if (!probe->GetAttributes(attributes)) return nullptr;
    platform::HidCaps caps;
    if (!probe->GetCaps(caps)) return nullptr;
    // The product string request gets 128 bytes; the name stays zero when it fails.
    char16_t name[64] = {};
    // On failure the zeroed buffer is not passed on, so the record's name stays all zeros.
    const bool named = probe->GetProductString(name, sizeof name);
    return MakeRecord(path, attributes, caps, named ? name : nullptr, sizeof name);
}

HidInfo* HidInfo::Create(const platform::HidInterface& listed) {
    // An undescribed listing entry has nothing to build from, so the path is opened as in the
    // other overload.
    if (!listed.described) return Create(listed.path);
    char16_t name[64] = {};
    const bool named = platform::CopyProductString(listed.product, name, sizeof name);
    return MakeRecord(listed.path, listed.attributes, listed.caps, named ? name : nullptr, sizeof name);
}

std::vector<HidInfo*> HidInfo::CreateAll(uint16_t vendorId) {
    // The vendor's interfaces first, then their records: the listing's description answers where it
    // has one, the interface is opened where it has none.
    std::vector<platform::HidInterface> kept;
    for (platform::HidInterface& listed : platform::EnumerateHidInterfaces(vendorId)) {
        // Starts from the listing's attributes. For an undescribed entry these are replaced by
        // what opening the path reports.
        platform::HidAttributes attributes = listed.attributes;
        if (!listed.described) {
            std::unique_ptr<platform::HidFile> probe = OpenHidPath(listed.path);
            // An interface that cannot be opened or answer its attributes gets no record.
            if (!probe || !probe->GetAttributes(attributes)) continue;
        }
        // Only interfaces whose attributes name this vendor are kept, whatever the enumeration
        // returned.
        if (attributes.vendorId != vendorId) continue;
        // The path is canonicalised before it is stored, so path lookups in HidInfoList compare
        // against the same form.
        UpperCasePath(listed.path);
        kept.push_back(std::move(listed));
    }
    std::vector<HidInfo*> records;
    for (const platform::HidInterface& listed : kept) {
        // Create may still return null, for example when an undescribed interface fails GetCaps;
        // such entries are dropped. Handles follow the order of `kept`.
        if (HidInfo* record = Create(listed)) records.push_back(record);
    }
    return records;
}

void HidInfo::Open() {
    if (file) return;
    // When opening fails, `file` stays null. Callers check for that, and the next transfer tries
    // to open again.
    file = OpenHidPath(devicePath);
    Diagnostics::Print("Opened %s\n", kve::Utf8(info.name, 128).c_str());
}

void HidInfo::Close() {
    if (!file) return;
    // Pending transfers are cancelled before the file is destroyed. The destructor also reaches
    // this point.
    file->CancelIo();
    file.reset();
    Diagnostics::Print("Closed %s\n", kve::Utf8(info.name, 128).c_str());
}

unsigned HidInfo::GetFeature(unsigned char* buffer, unsigned length) {
    // The length must equal the feature report length exactly and is checked before the lock is
    // taken. Example: a 64-byte buffer against a length of 65 returns HID_STATUS_BAD_LENGTH
    // without opening anything.
    if (length != featureReportLength) return HID_STATUS_BAD_LENGTH;
    std::lock_guard<std::mutex> hold(lock);
    Open();
    // A file that could not be opened is reported as a read failure.
    return file && file->GetFeature(buffer, length) ? HID_STATUS_OK : HID_STATUS_READ_FAILED;
}

unsigned HidInfo::SetFeature(unsigned char* buffer, unsigned length) {
    if (length != featureReportLength) return HID_STATUS_BAD_LENGTH;
    std::lock_guard<std::mutex> hold(lock);
    Open();
    return file && file->SetFeature(buffer, length) ? HID_STATUS_OK : HID_STATUS_WRITE_FAILED;
}

unsigned HidInfo::GetInputReport(unsigned char* buffer, unsigned length) {
    if (length != inputReportLength) return HID_STATUS_BAD_LENGTH;
    std::lock_guard<std::mutex> hold(lock);
    Open();
    return file && file->GetInputReport(buffer, length) ? HID_STATUS_OK : HID_STATUS_READ_FAILED;
}

namespace {

// Further polls after the wait ran out: true as soon as one finds the transfer done.
bool WaitMoreForOverlapped(platform::Transfer& transfer, unsigned polls) {
    // With `polls` 0 this returns false at once. A Failed poll ends the loop early instead of
    // using up the remaining polls.
    for (unsigned i = 0; i < polls; ++i) {
        switch (transfer.Poll()) {
            case platform::TransferPoll::Done: return true;
            case platform::TransferPoll::Failed: return false;
            case platform::TransferPoll::Incomplete: platform::Sleep(kPollIntervalMs); break;
        }
    }
    return false;
}

// Runs one interrupt transfer through its outcomes; `failed` is the kind's failure status and
// `timedOut` its status for a time-out that the polls did not resolve.
unsigned RunTransfer(platform::StartedTransfer started, unsigned timeoutMs, unsigned polls,
                     unsigned failed, unsigned timedOut) {
    // A transfer that completes or fails as it starts needs no waiting. Only Pending goes on to
    // use `started.pending`.
    switch (started.outcome) {
        case platform::TransferStart::Completed: return HID_STATUS_OK;
        case platform::TransferStart::Failed: return failed;
        case platform::TransferStart::Pending: break;
    }
    platform::Transfer& transfer = *started.pending;
    // Example with the default `timeoutMs` of 500 and `polls` 4: up to 500 ms of waiting, then up
    // to four polls with 250 ms sleeps, about 1.5 s in the worst case.
    switch (transfer.Wait(timeoutMs)) {
        case platform::TransferWait::Signalled:
            return transfer.Complete() ? HID_STATUS_OK : failed;
        case platform::TransferWait::TimedOut:
            if (WaitMoreForOverlapped(transfer, polls)) return HID_STATUS_OK;
            // The polls did not see completion, so the transfer is cancelled before the caller
            // gets its buffer back with the timeout status.
            transfer.Cancel();
            return timedOut;
        case platform::TransferWait::Failed:
            transfer.Cancel();
            return failed;
    }
    // Reached only for a wait result outside the three handled cases.
    return failed;
}

}  // namespace

unsigned HidInfo::ReadReport(unsigned char* buffer, unsigned length, unsigned polls) {
    // Reads must match the input report length, as GetInputReport's must.
    if (length != inputReportLength) return HID_STATUS_BAD_LENGTH;
    std::lock_guard<std::mutex> hold(lock);
    Open();
    if (!file) return HID_STATUS_READ_FAILED;
    return RunTransfer(file->StartRead(buffer, length), timeoutMs, polls, HID_STATUS_READ_FAILED,
                       HID_STATUS_READ_TIMEOUT);
}

unsigned HidInfo::WriteReport(unsigned char* buffer, unsigned length, unsigned polls) {
    if (length != outputReportLength) return HID_STATUS_BAD_LENGTH;
    std::lock_guard<std::mutex> hold(lock);
    Open();
    if (!file) return HID_STATUS_WRITE_FAILED;
    // A write that times out returns the same status as a failed write; only reads have a separate
    // timeout status.
    return RunTransfer(file->StartWrite(buffer, length), timeoutMs, polls, HID_STATUS_WRITE_FAILED,
                       HID_STATUS_WRITE_FAILED);
}
