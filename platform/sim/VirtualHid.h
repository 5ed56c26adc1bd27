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

    // What the host sent, in order.
    std::vector<Report> OutputReports() const;
    std::vector<Report> FeatureWrites() const;
    void ClearRecords();

    // ---- used by the bench's file objects ----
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
};

}  // namespace kve::sim
