#include "VirtualHid.h"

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

bool VirtualHid::OnGetFeature(Report& report) {
    if (identity.featureReportLength == 0 || report.empty()) return false;
    std::lock_guard<std::mutex> hold(mutex);
    auto it = features.find(report[0]);
    if (it == features.end()) return false;
    const size_t n = std::min(report.size(), it->second.size());
    std::copy(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(n), report.begin());
    return true;
}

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
    }
    inputArrived.notify_all();
}

size_t VirtualHid::PendingInput() const {
    std::lock_guard<std::mutex> hold(mutex);
    return input.size();
}

bool VirtualHid::TakeInput(Report& report) {
    std::lock_guard<std::mutex> hold(mutex);
    if (input.empty()) return false;
    report = std::move(input.front());
    input.pop_front();
    return true;
}

void VirtualHid::WaitForInput(std::unique_lock<std::mutex>& hold, uint32_t timeoutMs) {
    inputArrived.wait_for(hold, std::chrono::milliseconds(timeoutMs));
}

void VirtualHid::SetPlugged(bool value) {
    plugged = value;
    Wake();
}

void VirtualHid::Wake() {
    { std::lock_guard<std::mutex> hold(mutex); }
    inputArrived.notify_all();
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

void VirtualHid::RecordFeature(const Report& report) {
    std::lock_guard<std::mutex> hold(mutex);
    featureWrites.push_back(report);
    if (!report.empty()) features[report[0]] = report;
}

}  // namespace kve::sim
