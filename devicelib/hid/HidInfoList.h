#pragma once
// The HID layer's interface records, in insertion order. The list owns its records; a record that is
// taken out while a transfer runs on it lives on until the transfer has ended.
#include <kvedevice/DeviceLib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devicelib/Export.h"

class HidInfo;

class KVE_EXPORT HidInfoList {
public:
    HidInfoList();
    HidInfoList(const HidInfoList&) = delete;
    HidInfoList& operator=(const HidInfoList&) = delete;
    ~HidInfoList();

    // Appends the record and takes ownership of it.
    void Insert(HidInfo& record);
    // Unlinks and releases the first record with exactly this path; false when there is none.
    bool Remove(const std::u16string& path);
    bool Find(unsigned vendorId, unsigned productId, unsigned short usage, unsigned short usagePage,
              HidInfo*& result);
    bool FindByDevicePath(const std::u16string& path, HidInfo*& result);
    bool FindByHandle(unsigned handle, HidInfo*& result);
    // A new list of copies of every record's description, in list order; null when empty.
    DeviceInfo* GetDevices();
    // Frees every element of a list from GetDevices (or CloneDeviceInfo), following next.
    static void FreeDevices(DeviceInfo* list);

    // The record with this handle, kept alive for as long as the caller holds it.
    std::shared_ptr<HidInfo> Acquire(unsigned handle);
    // The record with this path, kept alive for as long as the caller holds it.
    std::shared_ptr<HidInfo> AcquireByDevicePath(const std::u16string& path);
    size_t Count();

private:
    std::mutex lock;
    std::vector<std::shared_ptr<HidInfo>> records;
};
