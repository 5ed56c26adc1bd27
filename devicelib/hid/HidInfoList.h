#pragma once
// The HID layer's interface records, in insertion order. The list owns its records; a record that is
// taken out while a transfer runs on it lives on until the transfer has ended. Records are found by
// handle and by path in constant time, through an index beside the ordered list; with two records
// of one path (or one handle) the earlier one is found and removed first.
#include <kvedevice/DeviceLib.h>

#include <cstddef>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "devicelib/Export.h"

class HidInfo;

namespace kve {

// An index of a list: for each key, the earliest of the list's positions that have it, and how many
// have it.
template <typename Key, typename Position>
class FirstByKey {
public:
    void Add(const Key& key, Position at) {
        ++entries.try_emplace(key, Entry{at, 0}).first->second.count;
    }

    Position Find(const Key& key, Position none) const {
        auto entry = entries.find(key);
        return entry == entries.end() ? none : entry->second.first;
    }

    // The element at `at` leaves the list. When another element has the key, it lies between `at`
    // and `end` (`keyOf` gives an element's key): only then is the list walked.
    template <typename KeyOf>
    void Drop(const Key& key, Position at, Position end, KeyOf keyOf) {
        auto entry = entries.find(key);
        if (entry == entries.end()) return;
        if (--entry->second.count == 0) {
            entries.erase(entry);
            return;
        }
        if (entry->second.first != at) return;
        for (Position next = std::next(at); next != end; ++next) {
            if (keyOf(*next) == key) {
                entry->second.first = next;
                return;
            }
        }
    }

private:
    struct Entry {
        Position first;
        size_t count;
    };
    std::unordered_map<Key, Entry> entries;
};

}  // namespace kve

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
    using Records = std::list<std::shared_ptr<HidInfo>>;
    using Position = Records::iterator;

    Position FindHandleLocked(unsigned handle);
    Position FindPathLocked(const std::u16string& path);

    std::mutex lock;
    Records records;
    kve::FirstByKey<unsigned, Position> byHandle;
    kve::FirstByKey<std::u16string, Position> byPath;
};
