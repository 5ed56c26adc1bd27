/*
 * A scriptable virtual HID interface. Tests queue input reports, script how each kind of transfer
 * ends and read back what the host wrote. The bench's transfers call BeginTransfer and EndTransfer
 * around each request and draw input through TakeInput. One mutex guards all of this state. A
 * change counter is bumped on queued input, Wake, releases and cancels, so a waiter that read
 * Changes before checking its condition cannot miss a change in WaitForChange. Feature writes are
 * kept by report id so that a later GetFeature can read them back.
 */
#include "VirtualHid.h"

#include <algorithm>
#include <chrono>

namespace kve::sim {

VirtualHid::VirtualHid(HidIdentity id) : identity(std::move(id)) {}

VirtualHid::~VirtualHid() = default;

bool VirtualHid::OnOutputReport(const Report& report) {
    RecordOutput(report);
    return true;
}

bool VirtualHid::OnSetFeature(const Report& report) {
    RecordFeature(report);
    return true;
}

// The first byte of the request picks the report id. Only an id written earlier through
// OnSetFeature is answered, copied up to the shorter of the two lengths. An interface without
// feature reports refuses every request.
bool VirtualHid::OnGetFeature(Report& report) {
    if (identity.featureReportLength == 0 || report.empty()) return false;
    std::lock_guard<std::mutex> hold(mutex);
    auto it = features.find(report[0]);
    if (it == features.end()) return false;
    const size_t n = std::min(report.size(), it->second.size());
    std::copy(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(n), report.begin());
    return true;
}

// This drains the same queue as interrupt reads, and fails when nothing is queued.
bool VirtualHid::OnGetInputReport(Report& report) {
    if (identity.inputReportLength == 0) return false;
    Report next;
    if (!TakeInput(next)) return false;
    const size_t n = std::min(report.size(), next.size());
    std::copy(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n), report.begin());
    return true;
}

void VirtualHid::QueueInput(Report report) {
    {
        std::lock_guard<std::mutex> hold(mutex);
        input.push_back(std::move(report));
        ++changes;
    }
    inputArrived.notify_all();
}

size_t VirtualHid::PendingInput() const {
    std::lock_guard<std::mutex> hold(mutex);
    return input.size();
}

// Clearing does not bump the change counter, so no waiter is woken.
void VirtualHid::ClearInput() {
    std::lock_guard<std::mutex> hold(mutex);
    input.clear();
}

bool VirtualHid::TakeInput(Report& report) {
    std::lock_guard<std::mutex> hold(mutex);
    if (input.empty()) return false;
    report = std::move(input.front());
    input.pop_front();
    return true;
}

// The caller must already hold `hold` on this interface's mutex. Without a predicate, the wait may
// return on any notify or spuriously.
void VirtualHid::WaitForInput(std::unique_lock<std::mutex>& hold, uint32_t timeoutMs) {
    inputArrived.wait_for(hold, std::chrono::milliseconds(timeoutMs));
}

// Waking after the change makes every waiting transfer look at Plugged again.
void VirtualHid::SetPlugged(bool value) {
    plugged = value;
    Wake();
}

void VirtualHid::Wake() {
    {
        std::lock_guard<std::mutex> hold(mutex);
        ++changes;
    }
    inputArrived.notify_all();
}

// This appends `times` copies, and each BeginTransfer uses one before the standing outcome
// applies. A `times` of 0 adds nothing.
void VirtualHid::Script(TransferKind kind, TransferOutcome outcome, unsigned times) {
    std::lock_guard<std::mutex> hold(mutex);
    auto& script = kinds[static_cast<size_t>(kind)].script;
    script.insert(script.end(), times, outcome);
}

void VirtualHid::ScriptFromNowOn(TransferKind kind, TransferOutcome outcome) {
    std::lock_guard<std::mutex> hold(mutex);
    kinds[static_cast<size_t>(kind)].standing = outcome;
}

void VirtualHid::ClearScripts() {
    std::lock_guard<std::mutex> hold(mutex);
    for (KindState& state : kinds) {
        state.script.clear();
        state.standing = TransferOutcome{};
    }
}

void VirtualHid::SetLatency(Latency value) {
    std::lock_guard<std::mutex> hold(mutex);
    latency = value;
}

Latency VirtualHid::GetLatency() const {
    std::lock_guard<std::mutex> hold(mutex);
    return latency;
}

void VirtualHid::ReleaseHeld(unsigned count) {
    {
        std::lock_guard<std::mutex> hold(mutex);
        releases += count;
        ++changes;
    }
    inputArrived.notify_all();
}

unsigned VirtualHid::HeldWaiting() const {
    std::lock_guard<std::mutex> hold(mutex);
    return held;
}

TransferStats VirtualHid::Stats(TransferKind kind) const {
    std::lock_guard<std::mutex> hold(mutex);
    return kinds[static_cast<size_t>(kind)].stats;
}

unsigned VirtualHid::Opens() const {
    std::lock_guard<std::mutex> hold(mutex);
    return opens;
}

unsigned VirtualHid::MaxConcurrent() const {
    std::lock_guard<std::mutex> hold(mutex);
    return maxInFlight;
}

// For example, Script(InterruptRead, Fail, 2) followed by ScriptFromNowOn(InterruptRead, Device)
// makes the next two reads fail and every later read use Device. maxInFlight keeps the peak count
// of requests in flight.
TransferOutcome VirtualHid::BeginTransfer(TransferKind kind) {
    std::lock_guard<std::mutex> hold(mutex);
    KindState& state = kinds[static_cast<size_t>(kind)];
    ++state.stats.started;
    maxInFlight = std::max(maxInFlight, ++inFlight);
    if (state.script.empty()) return state.standing;
    TransferOutcome next = state.script.front();
    state.script.pop_front();
    return next;
}

void VirtualHid::EndTransfer() {
    std::lock_guard<std::mutex> hold(mutex);
    --inFlight;
}

void VirtualHid::NoteOpen() {
    std::lock_guard<std::mutex> hold(mutex);
    ++opens;
}

void VirtualHid::NotePoll(TransferKind kind) {
    std::lock_guard<std::mutex> hold(mutex);
    ++kinds[static_cast<size_t>(kind)].stats.polls;
}

void VirtualHid::NoteCancel(TransferKind kind) {
    {
        std::lock_guard<std::mutex> hold(mutex);
        ++kinds[static_cast<size_t>(kind)].stats.cancelled;
        ++changes;
    }
    inputArrived.notify_all();
}

// The sum is taken as int so that a delta of -1 counts down.
void VirtualHid::NoteHeld(int delta) {
    std::lock_guard<std::mutex> hold(mutex);
    held = static_cast<unsigned>(static_cast<int>(held) + delta);
}

// Each release lets exactly one held request go. Releases made while nothing is held stay banked
// for later holds.
bool VirtualHid::TakeRelease() {
    std::lock_guard<std::mutex> hold(mutex);
    if (releases == 0) return false;
    --releases;
    return true;
}

uint64_t VirtualHid::Changes() const {
    std::lock_guard<std::mutex> hold(mutex);
    return changes;
}

// The predicate compares against the caller's snapshot, so a change made before this call returns
// at once. kForever waits with no timeout.
void VirtualHid::WaitForChange(uint64_t seen, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex);
    auto moved = [&] { return changes != seen; };
    if (timeoutMs == kForever)
        inputArrived.wait(hold, moved);
    else
        inputArrived.wait_for(hold, std::chrono::milliseconds(timeoutMs), moved);
}

std::vector<Report> VirtualHid::OutputReports() const {
    std::lock_guard<std::mutex> hold(mutex);
    return outputs;
}

std::vector<Report> VirtualHid::FeatureWrites() const {
    std::lock_guard<std::mutex> hold(mutex);
    return featureWrites;
}

void VirtualHid::ClearRecords() {
    std::lock_guard<std::mutex> hold(mutex);
    outputs.clear();
    featureWrites.clear();
}

void VirtualHid::RecordOutput(const Report& report) {
    std::lock_guard<std::mutex> hold(mutex);
    outputs.push_back(report);
}

// Writes are kept by their first byte, so a later write of the same id replaces the earlier one.
// An empty report is recorded but not kept.
void VirtualHid::RecordFeature(const Report& report) {
    std::lock_guard<std::mutex> hold(mutex);
    featureWrites.push_back(report);
    if (!report.empty()) features[report[0]] = report;
}

}  // namespace kve::sim
