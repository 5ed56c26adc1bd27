#include "HidInfoList.h"

#include <algorithm>

#include "HidInfo.h"
#include "devicelib/DeviceLib.h"

HidInfoList::HidInfoList() = default;

HidInfoList::~HidInfoList() = default;

void HidInfoList::Insert(HidInfo& record) {
    std::shared_ptr<HidInfo> owned(&record);
    std::lock_guard<std::mutex> hold(lock);
    records.push_back(std::move(owned));
}

bool HidInfoList::Remove(const std::u16string& path) {
    std::shared_ptr<HidInfo> removed;  // released after the lock, so a file closes outside it
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = std::find_if(records.begin(), records.end(),
                               [&](const auto& r) { return r->devicePath == path; });
        if (it == records.end()) return false;
        removed = std::move(*it);
        records.erase(it);
    }
    return true;
}

bool HidInfoList::Find(unsigned vendorId, unsigned productId, unsigned short usage,
                       unsigned short usagePage, HidInfo*& result) {
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& r : records) {
        if (r->info.vendorId == vendorId && r->info.productId == productId &&
            r->info.usage == static_cast<uint32_t>(usage) &&
            r->info.usagePage == static_cast<uint32_t>(usagePage)) {
            result = r.get();
            return true;
        }
    }
    return false;
}

bool HidInfoList::FindByDevicePath(const std::u16string& path, HidInfo*& result) {
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& r : records) {
        if (r->devicePath == path) {
            result = r.get();
            return true;
        }
    }
    return false;
}

bool HidInfoList::FindByHandle(unsigned handle, HidInfo*& result) {
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& r : records) {
        if (r->info.handle == handle) {
            result = r.get();
            return true;
        }
    }
    return false;
}

std::shared_ptr<HidInfo> HidInfoList::Acquire(unsigned handle) {
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& r : records)
        if (r->info.handle == handle) return r;
    return nullptr;
}

std::shared_ptr<HidInfo> HidInfoList::AcquireByDevicePath(const std::u16string& path) {
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& r : records)
        if (r->devicePath == path) return r;
    return nullptr;
}

size_t HidInfoList::Count() {
    std::lock_guard<std::mutex> hold(lock);
    return records.size();
}

DeviceInfo* HidInfoList::GetDevices() {
    std::lock_guard<std::mutex> hold(lock);
    DeviceInfo* head = nullptr;
    DeviceInfo** link = &head;
    for (const auto& r : records) {
        *link = DeviceLib::CloneDeviceInfo(r->info);
        link = &(*link)->next;
    }
    return head;
}

void HidInfoList::FreeDevices(DeviceInfo* list) {
    while (list != nullptr) {
        DeviceInfo* next = list->next;
        delete list;
        list = next;
    }
}
