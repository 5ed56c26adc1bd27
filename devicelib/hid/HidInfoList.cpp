/*
 * Keeps the HID records in a std::list of shared_ptr, with two FirstByKey indexes from handle and
 * from path to list positions. List iterators stay valid when other elements are inserted or
 * erased, so the indexes can keep them across changes. Every operation runs under `lock`. The
 * Acquire forms hand out shared ownership so a record outlives its removal, while the Find forms
 * return raw pointers.
 */
#include "HidInfoList.h"

#include "HidInfo.h"
#include "devicelib/DeviceLib.h"

namespace {

// Key functions passed to FirstByKey::Drop when it looks further down the list for another record
// with the same key.
unsigned HandleOf(const std::shared_ptr<HidInfo>& record) { return record->info.handle; }
const std::u16string& PathOf(const std::shared_ptr<HidInfo>& record) { return record->devicePath; }

}  // namespace

HidInfoList::HidInfoList() = default;

HidInfoList::~HidInfoList() = default;

HidInfoList::Position HidInfoList::FindHandleLocked(unsigned handle) {
    return byHandle.Find(handle, records.end());
}

HidInfoList::Position HidInfoList::FindPathLocked(const std::u16string& path) {
    return byPath.Find(path, records.end());
}

void HidInfoList::Insert(HidInfo& record) {
    // The shared_ptr will delete the record, so it must come from new, as HidInfo::Create's
    // records do.
    std::shared_ptr<HidInfo> owned(&record);
    std::lock_guard<std::mutex> hold(lock);
    const Position at = records.insert(records.end(), std::move(owned));
    // With a duplicate key, Add keeps the earlier position and only raises the count.
    byHandle.Add(HandleOf(*at), at);
    byPath.Add(PathOf(*at), at);
}

bool HidInfoList::Remove(const std::u16string& path) {
    std::shared_ptr<HidInfo> removed;  // released after the lock, so a file closes outside it
    {
        std::lock_guard<std::mutex> hold(lock);
        const Position at = FindPathLocked(path);
        if (at == records.end()) return false;
        // Both indexes are updated while `at` is still in the list, because Drop compares with it
        // and walks on from it.
        byHandle.Drop(HandleOf(*at), at, records.end(), HandleOf);
        byPath.Drop(path, at, records.end(), PathOf);
        // Moving the record out delays its destruction, and with it Close, until the lock is
        // released. An Acquire holder may keep it alive even longer.
        removed = std::move(*at);
        records.erase(at);
    }
    return true;
}

// A linear scan in insertion order: the first record whose four fields all match wins. `usage` and
// `usagePage` are widened before comparing.
bool HidInfoList::Find(unsigned vendorId, unsigned productId, unsigned short usage,
                       unsigned short usagePage, HidInfo*& result) {
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& r : records) {
        if (r->info.vendorId == vendorId && r->info.productId == productId &&
            r->info.usage == static_cast<uint32_t>(usage) &&
            r->info.usagePage == static_cast<uint32_t>(usagePage)) {
            // The raw pointer does not keep the record alive. Once Remove drops it and no Acquire
            // holder remains, the record is deleted.
            result = r.get();
            return true;
        }
    }
    return false;
}

bool HidInfoList::FindByDevicePath(const std::u16string& path, HidInfo*& result) {
    std::lock_guard<std::mutex> hold(lock);
    const Position at = FindPathLocked(path);
    if (at == records.end()) return false;
    result = at->get();
    return true;
}

bool HidInfoList::FindByHandle(unsigned handle, HidInfo*& result) {
    std::lock_guard<std::mutex> hold(lock);
    const Position at = FindHandleLocked(handle);
    if (at == records.end()) return false;
    result = at->get();
    return true;
}

std::shared_ptr<HidInfo> HidInfoList::Acquire(unsigned handle) {
    std::lock_guard<std::mutex> hold(lock);
    const Position at = FindHandleLocked(handle);
    // A copy of the list's shared_ptr, so a later Remove cannot destroy the record while the
    // caller holds it.
    return at == records.end() ? nullptr : *at;
}

std::shared_ptr<HidInfo> HidInfoList::AcquireByDevicePath(const std::u16string& path) {
    std::lock_guard<std::mutex> hold(lock);
    const Position at = FindPathLocked(path);
    return at == records.end() ? nullptr : *at;
}

size_t HidInfoList::Count() {
    std::lock_guard<std::mutex> hold(lock);
    return records.size();
}

DeviceInfo* HidInfoList::GetDevices() {
    std::lock_guard<std::mutex> hold(lock);
    DeviceInfo* head = nullptr;
    // `link` always points at the slot for the next clone, so the copies stay in list order. An
    // empty list returns null.
    DeviceInfo** link = &head;
    for (const auto& r : records) {
        *link = DeviceLib::CloneDeviceInfo(r->info);
        link = &(*link)->next;
    }
    return head;
}

void HidInfoList::FreeDevices(DeviceInfo* list) {
    // Walks through `next`, reading each link before deleting its element.
    while (list != nullptr) {
        DeviceInfo* next = list->next;
        delete list;
        list = next;
    }
}
