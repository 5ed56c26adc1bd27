#pragma once
// One HID interface (one top-level collection) that the HID layer could open and describe: its path,
// report lengths, the lazily opened file for report I/O with the lock that serialises that I/O, and
// the public description handed to hosts.
#include <kvedevice/DeviceLib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Enumeration.h"
#include "platform/HidFile.h"

class HidInfo {
public:
    explicit HidInfo(const std::u16string& path);
    HidInfo(const HidInfo&) = delete;
    HidInfo& operator=(const HidInfo&) = delete;
    ~HidInfo();

    // Probes the path and builds a record with the next handle number; null when the interface
    // cannot be opened or described (no handle number is taken then).
    static HidInfo* Create(const std::u16string& path);
    // The same for an interface as the system listed it: built from the listing's description when
    // it has one, without opening the interface.
    static HidInfo* Create(const kve::platform::HidInterface& listed);
    // Records of every present interface of the vendor's devices, in the system's order, each with
    // the next handle number. `unopened` hears of each listed interface that could not be opened or
    // identified, at once (the backend's failure record of the call is still this thread's last).
    static std::vector<HidInfo*> CreateAll(uint16_t vendorId,
                                           const std::function<void(const std::u16string&)>& unopened = {});

    // Opens `file` if it is not open. Called with `lock` held.
    void Open();
    // Cancels and closes `file` if it is open.
    void Close();

    // Report transfers under `lock`; each returns a HID status.
    unsigned GetFeature(unsigned char* buffer, unsigned length);
    unsigned SetFeature(unsigned char* buffer, unsigned length);
    unsigned GetInputReport(unsigned char* buffer, unsigned length);
    unsigned ReadReport(unsigned char* buffer, unsigned length, unsigned polls);
    unsigned WriteReport(unsigned char* buffer, unsigned length, unsigned polls);

    std::u16string devicePath;
    std::mutex lock;
    std::unique_ptr<kve::platform::HidFile> file;
    unsigned inputReportLength = 0;
    unsigned outputReportLength = 0;
    unsigned featureReportLength = 0;
    DeviceInfo info{};
    unsigned timeoutMs = 500;
};

// The process-wide handle counter: each call returns the next number, starting at 1.
unsigned NextHidHandle();

// Opens a device path for report I/O (read and write, shared, asynchronous transfers).
std::unique_ptr<kve::platform::HidFile> OpenHidPath(const std::u16string& path);

// Converts a path in place to the form in which the HID layer compares paths.
void UpperCasePath(std::u16string& path);
