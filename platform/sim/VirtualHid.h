#pragma once
// One virtual HID interface of the bench: its identity and its device-side behaviour. Subclasses
// are virtual devices written from their protocol tables; the base records what the host sent and
// answers from queues, so a plain VirtualHid is a useful scripted device on its own.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kve::sim {

using Report = std::vector<uint8_t>;

struct HidIdentity {
    std::u16string path;  // as the system would name it; unique on the bench
    uint16_t vendorId = 0x1038;
    uint16_t productId = 0;
    uint16_t usage = 0;
    uint16_t usagePage = 0;
    std::u16string product;
    uint16_t inputReportLength = 0;   // report id byte included; 0 when absent
    uint16_t outputReportLength = 0;
    uint16_t featureReportLength = 0;
};

// The kinds of report transfer a host makes on an interface.
enum class TransferKind : unsigned {
    InterruptRead,
    InterruptWrite,
    GetFeature,      // control pipe
    SetFeature,      // control pipe
    GetInputReport,  // control pipe
};
constexpr size_t kTransferKinds = 5;

// How one transfer goes, as a test scripts it. The script decides when and how a transfer ends; the
// device still decides the data: a write that succeeds hands its report to the device at that
// moment (and fails if the device refuses it), a read that succeeds takes the next queued input
// report (zeros when none is queued). A transfer whose interface leaves while it is pending fails.
struct TransferOutcome {
    enum class Kind {
        Device,          // the device's own behaviour after the interface's latency (default)
        Complete,        // completes at once
        Fail,            // fails at once; the device sees nothing
        SignalAfter,     // pending; completes `ms` after it started
        Silent,          // pending; never completes (a device that does not answer)
        DoneAfterPolls,  // pending; never signalled; the `polls`-th poll of its result finds it done
        FailAtPoll,      // pending; never signalled; the `polls`-th poll finds it failed
        WaitFails,       // pending; the wait for it fails
        ResultFails,     // pending; signalled at once, but its result reports a failure
        Held,            // pending until ReleaseHeld() (real time, on any clock), then completes,
                         // or fails if the interface left meanwhile (leaving does not end it)
        Unplug,          // pending; `ms` after the start the interface leaves (announced, and
                         // handled by every message loop), then the transfer fails
    };
    Kind kind = Kind::Device;
    uint32_t ms = 0;
    uint32_t polls = 0;
    uint32_t cancelMs = 0;  // time a cancellation of this transfer takes until it has ended

    static TransferOutcome Of(Kind kind, uint32_t ms = 0, uint32_t polls = 0) {
        TransferOutcome outcome;
        outcome.kind = kind;
        outcome.ms = ms;
        outcome.polls = polls;
        return outcome;
    }
    TransferOutcome WithCancelTime(uint32_t cancelTimeMs) const {
        TransferOutcome outcome = *this;
        outcome.cancelMs = cancelTimeMs;
        return outcome;
    }
};

// Bus time of each transfer, in milliseconds of the bench clock; zero unless chosen.
struct Latency {
    uint32_t interruptMs = 0;
    uint32_t controlMs = 0;
};
// A full-speed interface: one 1 ms frame per interrupt transfer (interval 1), and two frames for a
// control transfer (setup, data and status stages of a class request do not fit the frame in which
// the request was made once the system's scheduling is counted).
constexpr Latency kFullSpeedLatency{1, 2};

// What the bench saw of one kind of transfer.
struct TransferStats {
    unsigned started = 0;    // transfers that reached the interface
    unsigned polls = 0;      // looks at a pending transfer's result without waiting
    unsigned cancelled = 0;  // pending transfers cancelled
};

// Faults that make the host's calls on this interface fail.
struct HidFaults {
    std::atomic<bool> open{false};
    std::atomic<bool> attributes{false};
    std::atomic<bool> caps{false};
    std::atomic<bool> productString{false};
};

class VirtualHid {
public:
    explicit VirtualHid(HidIdentity identity);
    virtual ~VirtualHid();
    VirtualHid(const VirtualHid&) = delete;
    VirtualHid& operator=(const VirtualHid&) = delete;

    const HidIdentity& Identity() const { return identity; }
    HidFaults faults;

    // ---- device side: what the device does with what the host sends (any host thread) ----
    // An output report arrived over the interrupt pipe; false makes the transfer fail.
    virtual bool OnOutputReport(const Report& report);
    // Set feature report; false makes the request fail.
    virtual bool OnSetFeature(const Report& report);
    // Get feature report: fill `report` (its size is the requested length, byte 0 the report id).
    virtual bool OnGetFeature(Report& report);
    // Input report over the control pipe.
    virtual bool OnGetInputReport(Report& report);

    // Queues an input report for the host's interrupt reads; wakes a waiting read.
    void QueueInput(Report report);
    size_t PendingInput() const;
    void ClearInput();

    // What the host sent, in order.
    std::vector<Report> OutputReports() const;
    std::vector<Report> FeatureWrites() const;
    void ClearRecords();

    // ---- faults and timing of report transfers (any thread) ----
    // The next `times` transfers of the kind go as scripted, after those scripted before.
    void Script(TransferKind kind, TransferOutcome outcome, unsigned times = 1);
    // How transfers of the kind go once their script has run out (Device unless set).
    void ScriptFromNowOn(TransferKind kind, TransferOutcome outcome);
    void ClearScripts();
    void SetLatency(Latency latency);
    Latency GetLatency() const;
    // Full-speed bus timing on, or zero latency.
    void UseBusLatency(bool on) { SetLatency(on ? kFullSpeedLatency : Latency{}); }
    // Lets `count` held transfers go (those held now first, then the next ones to be held).
    void ReleaseHeld(unsigned count = 1);
    // Held transfers now waiting to be released.
    unsigned HeldWaiting() const;

    TransferStats Stats(TransferKind kind) const;
    // Files opened on this interface (probes included).
    unsigned Opens() const;
    // The most transfers of any kind that were in progress on this interface at one time.
    unsigned MaxConcurrent() const;

    // ---- used by the bench's file objects ----
    // Counts a transfer of the kind as started and in progress, and returns how it is to go.
    TransferOutcome BeginTransfer(TransferKind kind);
    void EndTransfer();
    void NoteOpen();
    void NotePoll(TransferKind kind);
    void NoteCancel(TransferKind kind);
    void NoteHeld(int delta);
    // Takes one release for a held transfer, if one was given.
    bool TakeRelease();
    // A counter that moves whenever something a pending transfer may wait for has happened (input
    // queued, the interface left, a release, a cancellation). WaitForChange blocks (real time)
    // while it still equals `seen`, at most timeoutMs (kForever: no limit).
    static constexpr uint32_t kForever = 0xFFFFFFFF;
    uint64_t Changes() const;
    void WaitForChange(uint64_t seen, uint32_t timeoutMs);

    // Takes the next queued input report, if any.
    bool TakeInput(Report& report);
    // Waits (real time) until input is queued, the interface leaves or the time runs out.
    void WaitForInput(std::unique_lock<std::mutex>& hold, uint32_t timeoutMs);
    std::mutex& Lock() const { return mutex; }
    bool Plugged() const { return plugged.load(); }
    void SetPlugged(bool value);
    // Wakes every waiting read (input arrived, the interface left, a transfer was cancelled).
    void Wake();

protected:
    // Records and feature memory of the default behaviour.
    void RecordOutput(const Report& report);
    void RecordFeature(const Report& report);

private:
    HidIdentity identity;
    mutable std::mutex mutex;
    std::condition_variable inputArrived;
    std::deque<Report> input;
    std::vector<Report> outputs;
    std::vector<Report> featureWrites;
    std::map<uint8_t, Report> features;  // last feature report set, by report id
    std::atomic<bool> plugged{false};

    struct KindState {
        std::deque<TransferOutcome> script;
        TransferOutcome standing;
        TransferStats stats;
    };
    KindState kinds[kTransferKinds];
    Latency latency;
    unsigned releases = 0;
    unsigned held = 0;
    unsigned opens = 0;
    unsigned inFlight = 0;
    unsigned maxInFlight = 0;
    uint64_t changes = 0;
};

}  // namespace kve::sim
